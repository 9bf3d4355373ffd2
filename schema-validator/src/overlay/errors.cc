/*
 * Builds the errors for refused overlay schemas and turns them into text for the user. Each
 * factory takes its strings by value, moves them into a new error and fills just the fields that
 * its kind needs. The display function then switches on the kind and reads those same fields, so a
 * factory and its message must change together. A second error type wraps either plain text or an
 * overlay error, and puts a prefix before the overlay's own message.
 */
#include "schema-validator/src/overlay/errors.h"

#include "fmt/format.h"

namespace stackvet::schema_validator::overlay {

// Sets no kind, so it depends on the default member value being the one whose message speaks of a
// missing type name.
OverlayError OverlayError::missing_type_name() { return OverlayError{}; }

OverlayError OverlayError::not_an_object(std::string type_name) {
  OverlayError e;
  e.kind = Kind::NotAnObject;
  e.type_name = std::move(type_name);
  return e;
}

OverlayError OverlayError::too_deep(std::string type_name, std::uint64_t limit) {
  OverlayError e;
  e.kind = Kind::TooDeep;
  e.type_name = std::move(type_name);
  e.limit = limit;
  return e;
}

// The message is a clause without a full stop, because display() continues the sentence with the
// path. For a fault at the root the path is empty and prints as ''.
OverlayError OverlayError::weakens_validation(std::string type_name, std::string path, std::string message) {
  OverlayError e;
  e.kind = Kind::WeakensValidation;
  e.type_name = std::move(type_name);
  e.path = std::move(path);
  e.message = std::move(message);
  return e;
}

OverlayError OverlayError::no_effect(std::string type_name) {
  OverlayError e;
  e.kind = Kind::NoEffect;
  e.type_name = std::move(type_name);
  return e;
}

// The names are kept in the order they were visited, with the repeated one last; the display joins
// them as they stand.
OverlayError OverlayError::definition_cycle(std::string type_name, std::vector<std::string> cycle) {
  OverlayError e;
  e.kind = Kind::DefinitionCycle;
  e.type_name = std::move(type_name);
  e.cycle = std::move(cycle);
  return e;
}

// The definition is the one where the chain starts, not the one where the limit was reached.
OverlayError OverlayError::ref_chain_too_long(std::string type_name, std::string definition, std::uint64_t hops) {
  OverlayError e;
  e.kind = Kind::RefChainTooLong;
  e.type_name = std::move(type_name);
  e.definition = std::move(definition);
  e.hops = hops;
  return e;
}

OverlayError OverlayError::conflicting_enums(std::string type_name, std::string property) {
  OverlayError e;
  e.kind = Kind::ConflictingEnums;
  e.type_name = std::move(type_name);
  e.property = std::move(property);
  return e;
}

OverlayError OverlayError::unresolved_definition(std::string type_name, std::string path, std::string definition) {
  OverlayError e;
  e.kind = Kind::UnresolvedDefinition;
  e.type_name = std::move(type_name);
  e.path = std::move(path);
  e.definition = std::move(definition);
  return e;
}

// Reads only the fields that the factory for the kind has set; the others keep their defaults and
// are not printed.
std::string OverlayError::display() const {
  switch (kind) {
    case Kind::MissingTypeName:
      return "Additional schema is missing a resource type name (no explicit type name and none in the schema)";
    case Kind::NotAnObject:
      return fmt::format(
          "Invalid additional schema for '{}': expected a JSON object describing a CloudFormation "
          "resource provider schema",
          type_name);
    case Kind::TooDeep:
      return fmt::format("Invalid additional schema for '{}': nested deeper than the supported limit of {} levels",
                         type_name, limit);
    case Kind::WeakensValidation:
      return fmt::format(
          "Invalid additional schema for '{}': {} at '{}'. Applying it would validate less than the schema states",
          type_name, message, path);
    case Kind::NoEffect:
      return fmt::format(
          "Invalid additional schema for '{}': the schema states no properties, definitions or "
          "constraints, so applying it would have no effect",
          type_name);
    case Kind::DefinitionCycle:
      // The list A, B, A prints as 'A -> B -> A'.
      return fmt::format("Invalid additional schema for '{}': definitions reference each other in a cycle ({})",
                         type_name, fmt::join(cycle, " -> "));
    case Kind::RefChainTooLong:
      // The 63 is the longest chain check_compiled_schema accepts, one less than the 64 hops it
      // reports. If that limit changes, this number must change with it.
      return fmt::format(
          "Invalid additional schema for '{}': the '$ref' chain starting at definition '{}' is {} hops "
          "long, more than the {} that can be resolved, so the constraints at the end of it would not be "
          "enforced",
          type_name, definition, hops, 63);
    case Kind::ConflictingEnums:
      return fmt::format(
          "Invalid additional schema for '{}': property '{}' would carry both a case-sensitive and a "
          "case-insensitive list of allowed values",
          type_name, property);
    case Kind::UnresolvedDefinition:
      return fmt::format(
          "Invalid additional schema for '{}': after every overlay was applied, '{}' still references "
          "'#/definitions/{}', which no overlay defines, so nothing would constrain it",
          type_name, path, definition);
  }
  // Reached only when the kind holds a value outside the cases above. Without a default case,
  // compilers can warn when a new kind has no message.
  return {};
}

// Leaves the kind at its default, and display() returns this text only when that default is
// Source.
SchemaValidatorError SchemaValidatorError::from_source(std::string text) {
  SchemaValidatorError e;
  e.source = std::move(text);
  return e;
}

// The kind must be set together with the overlay, since display() chooses by kind alone and would
// otherwise print the source text.
SchemaValidatorError SchemaValidatorError::from_overlay(OverlayError error) {
  SchemaValidatorError e;
  e.kind = Kind::Overlay;
  e.overlay = std::move(error);
  return e;
}

std::string SchemaValidatorError::display() const {
  // Source text is returned unchanged, while an overlay error gets a prefix that says which step
  // failed.
  if (kind == Kind::Source) return source;
  return fmt::format("Failed to apply an additional schema: {}", overlay.display());
}

}  // namespace stackvet::schema_validator::overlay
