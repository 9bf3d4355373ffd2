// The reference graph: indexes, cycles, F3004 findings and reachability.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/src/log.h"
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

}  // namespace
}  // namespace stackvet::template_model
