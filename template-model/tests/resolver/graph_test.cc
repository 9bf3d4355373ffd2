// The reference graph: indexes, cycles, F3004 findings and reachability.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/src/log.h"
#include "template-model/src/conditions/budget.h"
#include "template-model/src/resolver/graph.h"

namespace stackvet::template_model {
namespace {

using graph::ReferenceGraph;
using resolver::RefKind;
using resolver::ResolverEdge;

ResolverEdge edge(std::string from, std::string to, RefKind kind = RefKind::ref()) {
  return ResolverEdge{std::move(from), "Properties.X", std::move(to), std::move(kind), SourceSpan::unset(), std::nullopt};
}

std::vector<std::string> messages(const std::vector<diagnostic::ModelDiagnostic>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) out.push_back(d.message);
  return out;
}

TEST(ReferenceGraph, MutualReferencesGiveTwoFindings) {
  ir::SpanIndex spans;
  spans["Resources/A"] = SourceSpan{3, 5, 3, 6};
  ReferenceGraph g = ReferenceGraph::build({edge("A", "B"), edge("B", "A", RefKind::get_att("Arn"))}, {"A", "B"});
  EXPECT_EQ(g.cycles, (std::vector<std::vector<std::string>>{{"A", "B"}}));
  auto ds = g.cycle_diagnostics(spans);
  EXPECT_EQ(messages(ds), (std::vector<std::string>{
                              "Circular Dependencies for resource A. Circular dependency with [A -> B -> A]",
                              "Circular Dependencies for resource B. Circular dependency with [B -> A -> B]",
                          }));
  ASSERT_EQ(ds.size(), 2u);
  EXPECT_EQ(ds[0].rule_id, "F3004");
  EXPECT_EQ(ds[0].logical_id, "A");
  EXPECT_EQ(ds[0].path, "Resources/A");
  EXPECT_EQ(ds[0].span, (SourceSpan{3, 5, 3, 6}));
  EXPECT_EQ(ds[0].phase, diagnostic::ModelPhase::Lint);
  EXPECT_TRUE(ds[1].span.is_unset());
}

TEST(ReferenceGraph, CyclesAndTheirLogLines) {
  log::ScopedCapture capture;
  ReferenceGraph g = ReferenceGraph::build({edge("A", "B"), edge("B", "C"), edge("C", "A"), edge("C", "B")},
                                           {"C", "A", "B"});
  EXPECT_EQ(g.cycles, (std::vector<std::vector<std::string>>{{"A", "B", "C"}, {"B", "C"}}));
  auto records = capture.records("template_model::graph");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "2 circular dependencies: A -> B -> C; B -> C");
  EXPECT_EQ(records[1].message, "Reference graph: 3 resources, 4 edges (3 unique sources, 3 unique targets), 2 cycles");
}

TEST(ReferenceGraph, WithoutReferences) {
  log::ScopedCapture capture;
  ReferenceGraph g = ReferenceGraph::build({}, {"A", "B", "C"});
  EXPECT_TRUE(g.cycles.empty());
  EXPECT_TRUE(g.cycle_diagnostics({}).empty());
  auto records = capture.records("template_model::graph");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "Reference graph: 3 resources, 0 edges (0 unique sources, 0 unique targets), 0 cycles");
}

TEST(ReferenceGraph, SelfReferenceAndDependsOn) {
  ReferenceGraph self = ReferenceGraph::build({edge("X", "X")}, {"X"});
  EXPECT_EQ(self.cycles, (std::vector<std::vector<std::string>>{{"X"}}));
  EXPECT_EQ(messages(self.cycle_diagnostics({})),
            std::vector<std::string>{"Circular Dependencies for resource X. Circular dependency with [X -> X]"});

  // DependsOn and a Ref between the same pair make one adjacency entry.
  ReferenceGraph g = ReferenceGraph::build(
      {edge("A", "B", RefKind::depends_on()), edge("A", "B"), edge("B", "A", RefKind::depends_on())}, {"A", "B"});
  EXPECT_EQ(g.cycles, (std::vector<std::vector<std::string>>{{"A", "B"}}));
  EXPECT_EQ(g.cycle_diagnostics({}).size(), 2u);
}

TEST(ReferenceGraph, OnlyTheFirstCycleFromEachResourceIsReported) {
  ReferenceGraph g =
      ReferenceGraph::build({edge("A", "B"), edge("B", "A"), edge("B", "C"), edge("C", "B")}, {"A", "B", "C"});
  EXPECT_EQ(messages(g.cycle_diagnostics({})), (std::vector<std::string>{
                                                   "Circular Dependencies for resource A. Circular dependency with [A -> B -> A]",
                                                   "Circular Dependencies for resource B. Circular dependency with [B -> A -> B]",
                                               }));
}

TEST(ReferenceGraph, ReachedFromACycleWithoutLyingOnOne) {
  ReferenceGraph g = ReferenceGraph::build({edge("A", "B"), edge("B", "A"), edge("B", "Z")}, {"A", "B", "Z", "A"});
  EXPECT_EQ(g.cycles, (std::vector<std::vector<std::string>>{{"A", "B"}}));
  // A repeated id is reported once.
  EXPECT_EQ(g.cycle_diagnostics({}).size(), 2u);
}

TEST(ReferenceGraph, Queries) {
  ReferenceGraph g = ReferenceGraph::build(
      {edge("A", "B"), edge("A", "B"), edge("A", "Param"), edge("B", "C"), edge("__output__O", "C")}, {"A", "B", "C"});
  EXPECT_EQ(g.ref_targets("A"), (std::vector<std::string>{"B", "B", "Param"}));
  EXPECT_EQ(g.ref_sources("C"), (std::vector<std::string>{"B", "__output__O"}));
  EXPECT_EQ(g.ref_sources("Param"), std::vector<std::string>{"A"});
  EXPECT_EQ(g.edges_to("Param").size(), 1u);
  EXPECT_EQ(g.edges_from("Nobody").size(), 0u);
  EXPECT_TRUE(g.outgoing_edges("Nobody").empty());
  std::size_t n = 0;
  for (const ResolverEdge& e : g.outgoing_edges("A")) n += e.source == "A";
  EXPECT_EQ(n, 3u);

  EXPECT_TRUE(g.depends_on("A", "C"));
  EXPECT_TRUE(g.depends_on("A", "Param"));
  EXPECT_FALSE(g.depends_on("Param", "A"));
  EXPECT_FALSE(g.depends_on("A", "A"));
  EXPECT_FALSE(g.depends_on("Nobody", "A"));
  ReferenceGraph cyclic = ReferenceGraph::build({edge("A", "B"), edge("B", "A")}, {"A", "B"});
  EXPECT_TRUE(cyclic.depends_on("A", "A"));
  EXPECT_TRUE(g.cycle_diagnostics({}).empty());
}

TEST(ReferenceGraph, LongChainsDoNotRecurse) {
  // A ring of 100,000 resources: deep enough to overflow a recursive search.
  const int n = 100000;
  std::vector<std::string> ids;
  std::vector<ResolverEdge> edges;
  for (int i = 0; i < n; ++i) ids.push_back("R" + std::to_string(i));
  for (int i = 0; i + 1 < n; ++i) edges.push_back(edge(ids[i], ids[i + 1]));
  ReferenceGraph chain = ReferenceGraph::build(edges, ids);
  EXPECT_TRUE(chain.cycles.empty());
  EXPECT_TRUE(chain.cycle_diagnostics({}).empty());
  EXPECT_TRUE(chain.depends_on("R0", ids.back()));

  edges.push_back(edge(ids.back(), ids.front()));
  ReferenceGraph ring = ReferenceGraph::build(edges, ids);
  ASSERT_EQ(ring.cycles.size(), 1u);
  EXPECT_EQ(ring.cycles[0].size(), static_cast<std::size_t>(n));
}

// The F3004 messages as the stepwise searches give them: adjacency by edge
// kind, a search for the first cycle from each id with its own done set, then
// a search for each cycle edge's way back. Recursive, for small graphs only.
std::vector<std::string> stepwise_cycle_messages(const std::vector<ResolverEdge>& edges,
                                                 const std::vector<std::string>& ids) {
  const std::set<std::string> resources(ids.begin(), ids.end());
  std::map<std::string, std::vector<std::string>> adj;
  for (RefKind::Tag tag : {RefKind::Tag::DependsOn, RefKind::Tag::Ref, RefKind::Tag::GetAtt, RefKind::Tag::Sub}) {
    for (const ResolverEdge& e : edges) {
      if (e.kind.tag != tag || !resources.count(e.source) || !resources.count(e.target)) continue;
      auto& targets = adj[e.source];
      if (std::find(targets.begin(), targets.end(), e.target) == targets.end()) targets.push_back(e.target);
    }
  }
  std::vector<std::pair<std::string, std::string>> cycle_edges;
  for (const std::string& id : ids) {
    std::set<std::string> done, on_path;
    std::vector<std::string> path, walk;
    std::function<bool(const std::string&)> visit = [&](const std::string& n) {
      path.push_back(n);
      on_path.insert(n);
      for (const std::string& t : adj[n]) {
        if (done.count(t)) continue;
        if (on_path.count(t)) {
          walk.assign(std::find(path.begin(), path.end(), t), path.end());
          walk.push_back(t);
          return true;
        }
        if (visit(t)) return true;
      }
      on_path.erase(n);
      done.insert(n);
      path.pop_back();
      return false;
    };
    if (!visit(id)) continue;
    for (std::size_t i = 0; i + 1 < walk.size(); ++i) {
      std::pair<std::string, std::string> e{walk[i], walk[i + 1]};
      if (std::find(cycle_edges.begin(), cycle_edges.end(), e) == cycle_edges.end()) cycle_edges.push_back(e);
    }
  }
  std::vector<std::string> out;
  for (const auto& cycle_edge : cycle_edges) {
    // Plain variables: the lambda below captures them.
    const auto& from = cycle_edge.first;
    const auto& to = cycle_edge.second;
    std::set<std::string> visited;
    std::vector<std::string> path;
    std::function<bool(const std::string&)> enter = [&](const std::string& n) {
      path.push_back(n);
      visited.insert(n);
      if (n == from) return true;
      for (const std::string& t : adj[n]) {
        if (!visited.count(t) && enter(t)) return true;
      }
      path.pop_back();
      return false;
    };
    std::vector<std::string> members{from};
    if (enter(to)) {
      members.insert(members.end(), path.begin(), path.end());
    } else {
      members.insert(members.end(), {to, from});
    }
    std::string list;
    for (const std::string& m : members) list += (list.empty() ? "" : " -> ") + m;
    out.push_back("Circular Dependencies for resource " + from + ". Circular dependency with [" + list + "]");
  }
  return out;
}

TEST(ReferenceGraphFindings, AgreeWithTheStepwiseSearches) {
  std::mt19937 rng(20240601);
  const std::vector<std::string> names = {"A", "B", "C", "D", "E", "F", "Param"};
  const RefKind kinds[] = {RefKind::ref(), RefKind::get_att("Arn"), RefKind::sub("X"), RefKind::depends_on()};
  for (int round = 0; round < 20000; ++round) {
    const std::size_t n = 1 + rng() % 6;
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < n; ++i) ids.push_back(names[rng() % 6]);  // repeats allowed
    std::vector<ResolverEdge> edges;
    const std::size_t count = rng() % 12;
    for (std::size_t i = 0; i < count; ++i) {
      edges.push_back(edge(names[rng() % 7], names[rng() % 7], kinds[rng() % 4]));
    }
    ReferenceGraph g = ReferenceGraph::build(edges, ids);
    ASSERT_EQ(messages(g.cycle_diagnostics({})), stepwise_cycle_messages(edges, ids)) << "round " << round;
  }
}

TEST(ReferenceGraphFindings, LongCyclesAreCutWithoutFalseFindings) {
  // A ring of 10,000 resources whose findings would list 10,000 members
  // each, then a separate pair X <-> Y.
  const int n = 10000;
  std::vector<std::string> ids;
  std::vector<ResolverEdge> edges;
  for (int i = 0; i < n; ++i) ids.push_back("Ring" + std::to_string(i));
  for (int i = 0; i < n; ++i) edges.push_back(edge(ids[i], ids[(i + 1) % n]));
  ids.insert(ids.end(), {"X", "Y"});
  edges.insert(edges.end(), {edge("X", "Y"), edge("Y", "X")});
  ReferenceGraph g = ReferenceGraph::build(edges, ids);
  auto budgets = std::make_shared<ExhaustedBudgets>();
  auto ds = g.cycle_diagnostics({}, budgets.get());

  ASSERT_GT(ds.size(), 2u);
  ASSERT_LT(ds.size(), static_cast<std::size_t>(n));
  std::uint64_t bytes = 0;
  for (const auto& d : ds) bytes += d.message.size();
  EXPECT_LE(bytes, graph::kMaxCycleFindingBytes);
  // Every ring finding lists the whole ring from its own resource on.
  for (std::size_t k = 0; k + 2 < ds.size(); ++k) {
    const std::string& m = ds[k].message;
    const std::string head = "Circular Dependencies for resource " + ids[k] + ". Circular dependency with [" + ids[k] +
                             " -> " + ids[(k + 1) % n] + " -> ";
    ASSERT_EQ(m.substr(0, head.size()), head) << k;
    const std::string tail = " -> " + ids[(k + n - 1) % n] + " -> " + ids[k] + "]";
    ASSERT_EQ(m.substr(m.size() - tail.size()), tail) << k;
    ASSERT_EQ(std::count(m.begin(), m.end(), '>'), n) << k;
  }
  EXPECT_EQ(messages({ds.end() - 2, ds.end()}),
            (std::vector<std::string>{"Circular Dependencies for resource X. Circular dependency with [X -> Y -> X]",
                                      "Circular Dependencies for resource Y. Circular dependency with [Y -> X -> Y]"}));
  EXPECT_EQ(budgets->kinds(), std::vector<BudgetKind>{BudgetKind::ResolverDepth});

  // Within the budget nothing is recorded.
  auto none = std::make_shared<ExhaustedBudgets>();
  EXPECT_EQ(ReferenceGraph::build({edge("X", "Y"), edge("Y", "X")}, {"X", "Y"}).cycle_diagnostics({}, none.get()).size(),
            2u);
  EXPECT_TRUE(none->kinds().empty());
}

}  // namespace
}  // namespace stackvet::template_model
