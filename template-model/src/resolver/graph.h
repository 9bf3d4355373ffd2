// The reference graph: every reference edge of a template (Ref, Fn::GetAtt,
// Fn::Sub variables, DependsOn), indexed by source and by target, with the
// reference cycles among resources.
//
//   graph::ReferenceGraph g = graph::ReferenceGraph::build(std::move(resolver.edges), logical_ids);
//   for (const ResolverEdge& e : g.outgoing_edges("Bucket")) ...
//   g.depends_on("Function", "Role");           // reachable along edges?
//   auto findings = g.cycle_diagnostics(parsed.span_index);   // F3004, one per cycle edge
//
// Every search is iterative, so long reference chains cannot exhaust the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "template-model/src/conditions/budget.h"
#include "template-model/src/reader/diagnostic.h"
#include "template-model/src/reader/ir.h"
#include "template-model/src/resolver/resolver.h"

namespace stackvet::template_model::graph {

using resolver::ResolverEdge;

// Most cycle members (summed over all cycles) the build keeps; a template
// with more stops adding cycles there and logs a warning.
inline constexpr std::size_t kMaxCycleMembers = std::size_t{1} << 20;
// Bytes that the messages of cycle_diagnostics may hold together (each
// finding lists its whole cycle, so a long cycle's findings grow with its
// square). A finding that would pass it is left out.
inline constexpr std::uint64_t kMaxCycleFindingBytes = std::uint64_t{64} << 20;

// The edges at a list of positions, iterated without building a list.
class EdgeRange {
 public:
  class iterator {
   public:
    using value_type = ResolverEdge;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const std::vector<ResolverEdge>* edges, const std::uint32_t* pos) : edges_(edges), pos_(pos) {}
    const ResolverEdge& operator*() const { return (*edges_)[*pos_]; }
    const ResolverEdge* operator->() const { return &(*edges_)[*pos_]; }
    iterator& operator++() {
      ++pos_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++pos_;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.pos_ == b.pos_; }

   private:
    const std::vector<ResolverEdge>* edges_ = nullptr;
    const std::uint32_t* pos_ = nullptr;
  };

  EdgeRange() = default;
  EdgeRange(const std::vector<ResolverEdge>* edges, const std::vector<std::uint32_t>* positions)
      : edges_(edges), positions_(positions) {}
  iterator begin() const { return positions_ ? iterator(edges_, positions_->data()) : iterator(); }
  iterator end() const {
    return positions_ ? iterator(edges_, positions_->data() + positions_->size()) : iterator();
  }
  std::size_t size() const { return positions_ ? positions_->size() : 0; }
  bool empty() const { return size() == 0; }

 private:
  const std::vector<ResolverEdge>* edges_ = nullptr;
  const std::vector<std::uint32_t>* positions_ = nullptr;
};

class ReferenceGraph {
 public:
  using Index = absl::flat_hash_map<std::string, std::vector<std::uint32_t>>;

  // Every edge handed to the build, in order.
  std::vector<ResolverEdge> edges;
  // Cycles among resources, members in walk order (first not repeated).
  std::vector<std::vector<std::string>> cycles;
  // The logical ids handed to the build, in order, duplicates kept.
  std::vector<std::string> resource_ids;
  // Edge positions by source and by target, ascending.
  Index by_source;
  Index by_target;

  // Indexes the edges and finds the cycles among the given resources; logs a
  // Warn line per build with cycles and an Info summary on "template_model::graph".
  static ReferenceGraph build(std::vector<ResolverEdge> edges, const std::vector<std::string>& resource_ids);

  // One F3004 finding per edge that leaves a resource on the first cycle
  // reachable from it. Linear in the graph plus the findings' size; findings
  // past kMaxCycleFindingBytes are left out, with a warning and resolverDepth
  // recorded in `budgets` (when given): the references followed around such
  // long cycles go deeper than the analysis supports.
  std::vector<diagnostic::ModelDiagnostic> cycle_diagnostics(const ir::SpanIndex& spans,
                                                             BudgetRecorder* budgets = nullptr) const;

  std::vector<const ResolverEdge*> edges_from(std::string_view source) const;
  std::vector<const ResolverEdge*> edges_to(std::string_view target) const;
  EdgeRange outgoing_edges(std::string_view source) const;
  std::vector<std::string> ref_targets(std::string_view source) const;
  std::vector<std::string> ref_sources(std::string_view target) const;
  // Whether `target` is reachable from `source` along one or more edges.
  bool depends_on(std::string_view source, std::string_view target) const;
};

}  // namespace stackvet::template_model::graph
