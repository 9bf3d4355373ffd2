// The template builders shared by the JSON and the YAML reader.
//
// A reader parses its text into a source tree (a flat tape for JSON, with
// JsonData as the fallback source; the YAML tree for YAML), then:
//
//   builder::IrBuilder b;
//   ir::NodeRef root = builder::build_value(b, builder::JsonSource(&doc), "");
//   builder::SectionRefs refs = builder::locate_sections(b, root);
//   ... fill b.span_index from the reader's positions ...
//   parser::ParsedTemplate t = builder::finish_template(std::move(refs), std::move(b));
//
// build_value / build_object walk the source value, append nodes to the
// arena (children before parents), recognise intrinsic-function calls
// (one-member objects whose key names a function), check their syntax and
// record findings in b.diagnostics. A call whose argument has the wrong
// shape stays an ordinary one-member object.
//
// Source values. The builders are templates over a cheap-to-copy handle H
// for one source value. H must provide (JsonSource below is the JsonData one):
//
//   enum class H::Class { Null, Boolean, Number, Text, List, Object };
//   Class value_class() const;
//   bool as_bool() const;                          // Boolean
//   std::string_view as_text() const;              // Text
//   ir::IrValue number_value() const;              // Number: its Int or Float node value
//   std::optional<std::int64_t> integer_value() const;
//                                                  // a Number stored as an integer that
//                                                  // fits i64 (YAML: an Int node), else none
//   std::optional<std::string> scalar_text() const;  // Boolean/Number/Text as text
//   std::string render() const;                    // rendering for "got {}" messages
//   std::size_t size() const;  H element(std::size_t i) const;       // List
//   std::optional<std::vector<std::pair<K, H>>> object_entries() const;
//   std::optional<std::pair<K, H>> single_entry() const;
//                                                  // K: std::string or std::string_view;
//                                                  // keys distinct, in source order
//
// Null-class values (YAML MergeMarker, Null, Invalid) become Null nodes.
// Nesting depth is bounded by the source tree: the readers cap it (JSON 127,
// YAML 512) before building.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "template-model/src/reader/diagnostic.h"
#include "template-model/src/reader/ir.h"
#include "template-model/src/json/data.h"
#include "template-model/src/reader/parsed_template.h"

namespace stackvet::template_model::builder {

using diagnostic::ModelDiagnostic;
using ir::NodeRef;

// A member path waiting to be entered in the path index, with its hash in
// the indexes.
struct MemberPath {
  std::string_view path;
  NodeRef node;
  std::uint32_t hash;
};

// The state of one reading.
struct IrBuilder {
  ir::IrArena arena;
  // Findings recorded while reading, in order of recording.
  std::vector<ModelDiagnostic> diagnostics;
  // Path of every member of every ordinary object -> its node; left empty
  // when keep_path_index is off (a reader whose caller does not use it).
  ir::PathIndex path_index;
  bool keep_path_index = true;
  ir::SpanIndex span_index;
  // Inline Fn::If condition expressions being built (E1028 is reported only
  // at the outermost one).
  std::uint32_t condition_expression_depth = 0;
  // Set when span_index already holds an entry for every member path the
  // builder will produce; build_object then skips adding unset entries.
  bool member_spans_present = false;
  // Set when every key of span_index is text of arena (the JSON span pass
  // stores them there): build_object then takes a member's path from its
  // entry instead of storing the path again.
  bool span_keys_in_arena = false;
  // Scratch text for composing paths before they are stored.
  std::string scratch;
  // When set, build_object queues (member path, node) pairs here instead of
  // entering them in path_index; enter_deferred_member_paths enters them in
  // order (the same outcome, with fewer stalls on the index's memory).
  std::vector<MemberPath>* deferred_member_paths = nullptr;
};

// Enters the queued member paths into b.path_index and stops the queueing.
void enter_deferred_member_paths(IrBuilder& b);

// A JsonData value as a builder source.
class JsonSource {
 public:
  enum class Class : std::uint8_t { Null, Boolean, Number, Text, List, Object };

  explicit JsonSource(const JsonData* v) : v_(v) {}
  const JsonData& data() const { return *v_; }

  Class value_class() const;
  bool as_bool() const { return v_->as_bool(); }
  std::string_view as_text() const { return v_->as_string(); }
  // u64 up to i64 max and i64 give Int, larger u64 the nearest Float.
  ir::IrValue number_value() const;
  std::optional<std::int64_t> integer_value() const;
  // true/false, integers in decimal, floats in the library's float text.
  std::optional<std::string> scalar_text() const;
  std::string render() const;
  void render_into(std::string& out) const;
  std::size_t size() const { return v_->as_array().size(); }
  JsonSource element(std::size_t i) const { return JsonSource(&v_->as_array()[i]); }
  std::optional<std::vector<std::pair<std::string_view, JsonSource>>> object_entries() const;
  std::optional<std::pair<std::string_view, JsonSource>> single_entry() const;
  // Object members by position (Object class only).
  std::size_t object_size() const { return v_->as_object().size(); }
  std::pair<std::string_view, JsonSource> object_member(std::size_t i) const {
    const JsonMember& m = v_->as_object().members()[i];
    return {m.key, JsonSource(&m.value)};
  }

 private:
  const JsonData* v_;
};

// ---------------------------------------------------------------------------
// Reading source values (the same for every source type)

// Text of a boolean, number or string; nothing for null, lists and objects.
template <typename H>
std::optional<std::string> scalar_text(const H& value) { return value.scalar_text(); }
// Rendering for "got {}" parts of messages: {'a': [1, 'x'], 'b': null}.
template <typename H>
std::string render_source_value(const H& value) { return value.render(); }
// Members in source order; nothing when the value is not an object.
template <typename H>
auto object_entries(const H& value) { return value.object_entries(); }
// The one member of an object with exactly one member.
template <typename H>
auto single_entry(const H& value) { return value.single_entry(); }

// ---------------------------------------------------------------------------
// Value and object building (templates; definitions in builder_impl.h)

// Converts one source value at `path`, recursively, and returns its node.
// The path must be empty or text of b.arena (the stored_* helpers below):
// the nodes keep it without copying.
template <typename H>
NodeRef build_value(IrBuilder& b, const H& value, std::string_view path);
// Builds an object: an intrinsic call when it is one, else an Object node.
template <typename H>
NodeRef build_object(IrBuilder& b, const H& object, std::string_view path);

// ---------------------------------------------------------------------------
// Sections

struct SectionRefs {
  std::vector<std::string> transforms;
  std::vector<std::string> top_level_keys;
  std::optional<std::string> format_version;
  std::optional<std::string> description;
  NodeRef root = ir::NULL_REF;
  NodeRef parameters = ir::NULL_REF;
  NodeRef mappings = ir::NULL_REF;
  NodeRef conditions = ir::NULL_REF;
  NodeRef resources = ir::NULL_REF;
  NodeRef outputs = ir::NULL_REF;
  NodeRef rules = ir::NULL_REF;
  NodeRef metadata = ir::NULL_REF;
  NodeRef globals = ir::NULL_REF;
};

// Finds the top-level sections of the root object, the transform names, the
// format version and description texts and the root keys.
SectionRefs locate_sections(const IrBuilder& b, NodeRef root);
// Checks section shapes (E2001, E7001, E8001, E6003, F1004, F0002, E1005),
// appends those findings and moves everything into the result.
parser::ParsedTemplate finish_template(SectionRefs refs, IrBuilder&& b);
// Checks one {Name, Parameters} transform object (E1005 findings).
void read_transform_object(const ir::IrArena& arena, NodeRef object, const ir::SpanIndex& spans,
                           std::vector<ModelDiagnostic>& findings);
// A finding at `path` with the span the index holds for it (none if absent).
ModelDiagnostic section_finding(std::string_view rule_id, std::string message, std::string_view path,
                                const ir::SpanIndex& spans);
// An E1005 finding at path "Transform", positioned at `node_path` when the
// index has it, else at "Transform".
ModelDiagnostic transform_finding(std::string message, std::string_view node_path, const ir::SpanIndex& spans);
// The text of the root member `key` when it is a string.
std::optional<std::string> top_level_text(const IrBuilder& b, NodeRef root, std::string_view key);

// ---------------------------------------------------------------------------
// Intrinsic dispatch helpers

// The nearest intrinsic-function name within edit distance 2 (ASCII case
// folded), earliest candidate on ties; memoised per thread (1024 entries).
std::optional<std::string_view> suggest_intrinsic(std::string_view key);
// Edit distance when at most 2, else 3. The candidate has at most 20 bytes.
unsigned bounded_edit_distance(std::string_view key, std::string_view candidate);
// True for a path inside a resource's Properties or Metadata that does not
// pass through another intrinsic function.
bool in_resource_scope(std::string_view path);
// Whether a text is an acceptable Fn::Select index (an integer, or a float
// without fraction within 2^63, after trimming white space).
bool is_integer_index_text(std::string_view text);

// Reporters: each appends one finding with the unset span.
// F1101 "{name}: {detail}" at P/name (name alone at the root).
void report_invalid_syntax(IrBuilder& b, std::string_view name, std::string_view detail, std::string_view path);
// W1102, as F1101.
void report_invalid_usage(IrBuilder& b, std::string_view name, std::string_view detail, std::string_view path);
// E8003 (Fn::Equals), E8004 (Fn::And), E8005 (Fn::Not), E8006 (Fn::Or) at P/name.
void report_condition_arity(IrBuilder& b, std::string_view name, std::string_view detail, std::string_view path);
// F0013 "Fn::If: {detail}" at P/Fn::If.
void report_if_arity(IrBuilder& b, std::string_view detail, std::string_view path);
// F0010 at P/Fn::Sub/1.
void report_sub_variables(IrBuilder& b, std::string_view path);
// A finding with the unset span and exactly this message.
void report_direct(IrBuilder& b, std::string_view rule_id, std::string message, std::string_view path);

// "P/segment", or the segment alone when P is empty.
std::string child_path(std::string_view parent, std::string_view segment);
// The same paths as child_path, child_path2 and index_path, stored in
// b.arena. stored_index_path with an empty key gives "P/i".
std::string_view stored_child_path(IrBuilder& b, std::string_view parent, std::string_view segment);
std::string_view stored_child_path2(IrBuilder& b, std::string_view parent, std::string_view a, std::string_view c);
std::string_view stored_index_path(IrBuilder& b, std::string_view parent, std::string_view key, std::size_t i);
// Appends the member (key, node).
inline void add_member(ir::IrMembers& members, std::string_view key, NodeRef node) {
  members.push_back(ir::IrMember{std::string(key), node});
}
// Appends child_path(parent, segment) to out / sets out to it.
inline void append_child(std::string& out, std::string_view parent, std::string_view segment) {
  out += parent;
  if (!parent.empty()) out += '/';
  out += segment;
}
// Whether text is child_path(parent, segment).
inline bool is_child_path(std::string_view text, std::string_view parent, std::string_view segment) {
  if (parent.empty()) return text == segment;
  return text.size() == parent.size() + 1 + segment.size() && text[parent.size()] == '/' &&
         text.substr(0, parent.size()) == parent && text.substr(parent.size() + 1) == segment;
}
inline void compose_child_path(std::string& out, std::string_view parent, std::string_view segment) {
  out.clear();
  append_child(out, parent, segment);
}

}  // namespace stackvet::template_model::builder

#include "template-model/src/reader/builder_impl.h"  // IWYU pragma: export
