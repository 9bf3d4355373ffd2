// Errors of applying caller-supplied schemas and of building a schema
// validator from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stackvet::schema_validator::overlay {

struct OverlayError {
  // In this order; the order is the variant's number.
  enum class Kind : std::uint8_t {
    MissingTypeName,
    NotAnObject,
    TooDeep,
    WeakensValidation,
    NoEffect,
    DefinitionCycle,
    RefChainTooLong,
    ConflictingEnums,
    UnresolvedDefinition,
  };
  Kind kind = Kind::MissingTypeName;
  std::string type_name;
  std::string path;              // WeakensValidation, UnresolvedDefinition
  std::string message;           // WeakensValidation
  std::uint64_t limit = 0;       // TooDeep
  std::vector<std::string> cycle;  // DefinitionCycle
  std::string definition;        // RefChainTooLong, UnresolvedDefinition
  std::uint64_t hops = 0;        // RefChainTooLong
  std::string property;          // ConflictingEnums

  static OverlayError missing_type_name();
  static OverlayError not_an_object(std::string type_name);
  static OverlayError too_deep(std::string type_name, std::uint64_t limit);
  static OverlayError weakens_validation(std::string type_name, std::string path, std::string message);
  static OverlayError no_effect(std::string type_name);
  static OverlayError definition_cycle(std::string type_name, std::vector<std::string> cycle);
  static OverlayError ref_chain_too_long(std::string type_name, std::string definition, std::uint64_t hops);
  static OverlayError conflicting_enums(std::string type_name, std::string property);
  static OverlayError unresolved_definition(std::string type_name, std::string path, std::string definition);

  std::string display() const;
};

struct SchemaValidatorError {
  enum class Kind : std::uint8_t { Source, Overlay };
  Kind kind = Kind::Source;
  std::string source;    // Source: the reading failure's text
  OverlayError overlay;  // Overlay

  static SchemaValidatorError from_source(std::string text);
  static SchemaValidatorError from_overlay(OverlayError error);

  // The source's text alone, or "Failed to apply an additional schema: {}".
  std::string display() const;
};

}  // namespace stackvet::schema_validator::overlay
