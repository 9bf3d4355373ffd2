// Build-time tool: compiles resource-provider schemas with the library's own
// schema compiler and writes the compiled-schema document.
//
//   stackvet_compile_schemas RAW.ndjson OUT.json
//
// RAW.ndjson holds one schema per line; each is compiled under its "typeName".
// OUT.json is one JSON object, type name -> compiled schema, keys in byte
// order. Every construct the compiler passed over is printed to standard
// output as "type<TAB>pointer<TAB>what".
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "schema-validator/src/store/schema_compiler.h"
#include "support/src/number_text.h"
#include "template-model/src/json/reader.h"
#include "template-model/src/json/writer.h"

namespace {

using namespace stackvet;
using schema_validator::store::schema_compiler::OrderedCompiledSchema;
using schema_validator::store::schema_compiler::OrderedConditionSchema;
using schema_validator::store::schema_compiler::OrderedIfThenElse;
using schema_validator::store::schema_compiler::OrderedPropSchema;
using schema_validator::store::OrderedMaps;
using schema_validator::store::PropType;
using template_model::write_json;
using template_model::write_json_string;

// Writes the members of one JSON object, inserting commas.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ~ObjectWriter() { out_.push_back('}'); }
  std::string& key(std::string_view k) {
    if (!first_) out_.push_back(',');
    first_ = false;
    write_json_string(out_, k);
    out_.push_back(':');
    return out_;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

void write_texts(std::string& out, const std::vector<std::string>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    write_json_string(out, list[i]);
  }
  out.push_back(']');
}

void write_values(std::string& out, const std::vector<template_model::JsonData>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    write_json(out, list[i]);
  }
  out.push_back(']');
}

void write_type(std::string& out, const PropType& t) {
  if (const auto* s = std::get_if<PropType::Single>(&t.value)) {
    write_json_string(out, s->name);
  } else {
    write_texts(out, std::get<PropType::Multiple>(t.value).names);
  }
}

void write_list_map(std::string& out, const OrderedMaps::Map<std::vector<std::string>>& m) {
  ObjectWriter w(out);
  for (const auto& [k, v] : m) write_texts(w.key(k), v);
}

void write_prop(std::string& out, const OrderedPropSchema& p);
void write_condition(std::string& out, const OrderedConditionSchema& c);

void write_prop_map(std::string& out, const OrderedMaps::Map<OrderedPropSchema>& m) {
  ObjectWriter w(out);
  for (const auto& [k, v] : m) write_prop(w.key(k), v);
}

void write_prop_list(std::string& out, const std::vector<OrderedPropSchema>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    write_prop(out, list[i]);
  }
  out.push_back(']');
}

void write_ite_list(std::string& out, const std::vector<OrderedIfThenElse>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    ObjectWriter w(out);
    write_condition(w.key("condition"), list[i].condition);
    if (list[i].then_schema) write_prop(w.key("then_schema"), *list[i].then_schema);
    if (list[i].else_schema) write_prop(w.key("else_schema"), *list[i].else_schema);
  }
  out.push_back(']');
}

void write_condition(std::string& out, const OrderedConditionSchema& c) {
  ObjectWriter w(out);
  if (!c.properties.empty()) write_prop_map(w.key("properties"), c.properties);
  if (!c.required.empty()) write_texts(w.key("required"), c.required);
  if (!c.absent.empty()) write_texts(w.key("absent"), c.absent);
  if (c.type) write_type(w.key("type"), *c.type);
  auto conditions = [&](std::string_view key, const std::vector<OrderedConditionSchema>& list) {
    if (list.empty()) return;
    std::string& o = w.key(key);
    o.push_back('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) o.push_back(',');
      write_condition(o, list[i]);
    }
    o.push_back(']');
  };
  conditions("any_of", c.any_of);
  conditions("one_of", c.one_of);
  if (c.not_condition) write_condition(w.key("not"), *c.not_condition);
}

void write_float(std::string& out, double v) { support::append_number_text(out, v); }

void write_prop(std::string& out, const OrderedPropSchema& p) {
  ObjectWriter w(out);
  if (p.ref_name) write_json_string(w.key("ref_name"), *p.ref_name);
  if (p.type) write_type(w.key("type"), *p.type);
  if (!p.enum_values.empty()) write_values(w.key("enum"), p.enum_values);
  if (!p.enum_case_insensitive.empty()) write_values(w.key("enum_case_insensitive"), p.enum_case_insensitive);
  if (!p.not_enum.empty()) write_values(w.key("not_enum"), p.not_enum);
  // A null constant cannot be stated in this form: it reads back as none.
  if (p.const_value && !p.const_value->is_null()) write_json(w.key("const"), *p.const_value);
  if (p.pattern) write_json_string(w.key("pattern"), *p.pattern);
  if (p.minimum) write_float(w.key("minimum"), *p.minimum);
  if (p.maximum) write_float(w.key("maximum"), *p.maximum);
  if (p.exclusive_minimum) write_float(w.key("exclusive_minimum"), *p.exclusive_minimum);
  if (p.exclusive_maximum) write_float(w.key("exclusive_maximum"), *p.exclusive_maximum);
  if (p.multiple_of) write_float(w.key("multiple_of"), *p.multiple_of);
  auto count = [&](std::string_view key, const std::optional<std::uint64_t>& v) {
    if (v) support::append_integer(w.key(key), *v);
  };
  count("min_length", p.min_length);
  count("max_length", p.max_length);
  count("min_items", p.min_items);
  count("max_items", p.max_items);
  if (p.unique_items) w.key("unique_items") += *p.unique_items ? "true" : "false";
  count("min_properties", p.min_properties);
  count("max_properties", p.max_properties);
  if (p.format) write_json_string(w.key("format"), *p.format);
  if (!p.properties.empty()) write_prop_map(w.key("properties"), p.properties);
  if (!p.required.empty()) write_texts(w.key("required"), p.required);
  if (p.additional_properties) w.key("additional_properties") += *p.additional_properties ? "true" : "false";
  if (!p.pattern_properties.empty()) write_prop_map(w.key("pattern_properties"), p.pattern_properties);
  if (p.items) write_prop(w.key("items"), *p.items);
  if (!p.all_of.empty()) write_prop_list(w.key("all_of"), p.all_of);
  if (!p.any_of.empty()) write_prop_list(w.key("any_of"), p.any_of);
  if (!p.one_of.empty()) write_prop_list(w.key("one_of"), p.one_of);
  if (!p.if_then_else.empty()) write_ite_list(w.key("if_then_else"), p.if_then_else);
  if (!p.dependent_required.empty()) write_list_map(w.key("dependent_required"), p.dependent_required);
  if (!p.dependent_excluded.empty()) write_list_map(w.key("dependent_excluded"), p.dependent_excluded);
  if (!p.required_or.empty()) write_texts(w.key("required_or"), p.required_or);
  if (!p.required_xor.empty()) write_texts(w.key("required_xor"), p.required_xor);
}

void write_schema(std::string& out, const OrderedCompiledSchema& s) {
  ObjectWriter w(out);
  write_json_string(w.key("type_name"), s.type_name);
  write_prop_map(w.key("properties"), s.properties);
  write_prop_map(w.key("definitions"), s.definitions);
  write_texts(w.key("required"), s.required);
  if (s.additional_properties) w.key("additional_properties") += *s.additional_properties ? "true" : "false";
  write_texts(w.key("read_only_properties"), s.read_only_properties);
  auto texts = [&](std::string_view key, const std::vector<std::string>& v) {
    if (!v.empty()) write_texts(w.key(key), v);
  };
  texts("write_only_properties", s.write_only_properties);
  texts("create_only_properties", s.create_only_properties);
  texts("deprecated_properties", s.deprecated_properties);
  texts("conditional_create_only_properties", s.conditional_create_only_properties);
  texts("primary_identifier", s.primary_identifier);
  if (s.replacement_strategy) write_json_string(w.key("replacement_strategy"), *s.replacement_strategy);
  if (s.documentation_url) write_json_string(w.key("documentation_url"), *s.documentation_url);
  if (s.source_url) write_json_string(w.key("source_url"), *s.source_url);
  if (!s.all_of.empty()) write_prop_list(w.key("all_of"), s.all_of);
  if (!s.any_of.empty()) write_prop_list(w.key("any_of"), s.any_of);
  if (!s.one_of.empty()) write_prop_list(w.key("one_of"), s.one_of);
  if (!s.if_then_else.empty()) write_ite_list(w.key("if_then_else"), s.if_then_else);
  if (!s.dependent_required.empty()) write_list_map(w.key("dependent_required"), s.dependent_required);
  if (!s.dependent_excluded.empty()) write_list_map(w.key("dependent_excluded"), s.dependent_excluded);
  texts("required_or", s.required_or);
  texts("required_xor", s.required_xor);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: stackvet_compile_schemas RAW.ndjson OUT.json\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  std::map<std::string, std::string> compiled;  // type name -> compiled JSON text
  std::string line;
  std::size_t line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    if (line.empty()) continue;
    auto parsed = template_model::json_reader::parse_json(line);
    if (!parsed.ok()) {
      std::cerr << argv[1] << ":" << line_no << ": " << parsed.error().to_string() << "\n";
      return 1;
    }
    const template_model::JsonData& schema = *parsed;
    const template_model::JsonData* name = schema.get("typeName");
    if (!name || !name->is_string()) {
      std::cerr << argv[1] << ":" << line_no << ": schema without typeName\n";
      return 1;
    }
    schema_validator::store::schema_compiler::DropReport report;
    OrderedCompiledSchema out =
        schema_validator::store::schema_compiler::compile_schema(name->as_string(), schema, &report);
    for (const auto& e : report.entries) {
      std::cout << name->as_string() << '\t' << e.pointer << '\t' << e.what << '\n';
    }
    std::string text;
    write_schema(text, out);
    compiled[name->as_string()] = std::move(text);
  }
  std::string doc = "{";
  bool first = true;
  for (const auto& [name, text] : compiled) {
    if (!first) doc.push_back(',');
    first = false;
    write_json_string(doc, name);
    doc.push_back(':');
    doc += text;
  }
  doc.push_back('}');
  std::ofstream out(argv[2], std::ios::binary);
  out << doc;
  return out ? 0 : 1;
}
