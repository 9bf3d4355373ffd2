#include "template-model/src/values/format.h"

#include "support/src/number_text.h"

namespace stackvet::template_model::format {
namespace {

void append_scalar(std::string& out, const JsonData& v) {
  switch (v.kind()) {
    case JsonData::Kind::Null: out += "null"; break;
    case JsonData::Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case JsonData::Kind::UInt: support::append_integer(out, v.as_uint()); break;
    case JsonData::Kind::Int: support::append_integer(out, v.as_int()); break;
    case JsonData::Kind::Float: support::append_number_text(out, v.as_float()); break;
    case JsonData::Kind::String:
      out += '\'';
      out += v.as_string();
      out += '\'';
      break;
    case JsonData::Kind::Array:
    case JsonData::Kind::Object: break;
  }
}

// Renders with an explicit stack so that nesting depth costs heap, not
// call stack.
void append_value(std::string& out, const JsonData& root) {
  struct Frame {
    const JsonData* container;
    std::size_t next;
  };
  std::vector<Frame> stack;
  auto open = [&](const JsonData& v) {
    if (v.is_array()) {
      out += '[';
      stack.push_back({&v, 0});
    } else if (v.is_object()) {
      out += '{';
      stack.push_back({&v, 0});
    } else {
      append_scalar(out, v);
    }
  };
  open(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    const std::size_t i = f.next++;
    if (const JsonArray* a = f.container->if_array()) {
      if (i == a->size()) {
        out += ']';
        stack.pop_back();
        continue;
      }
      if (i > 0) out += ", ";
      open((*a)[i]);  // may invalidate f
    } else {
      const JsonObject& o = f.container->as_object();
      if (i == o.size()) {
        out += '}';
        stack.pop_back();
        continue;
      }
      if (i > 0) out += ", ";
      const JsonMember& m = o.members()[i];
      out += '\'';
      out += m.key;
      out += "': ";
      open(m.value);
    }
  }
}

template <typename Text>
std::string quoted(const std::vector<Text>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += '\'';
    out += texts[i];
    out += '\'';
  }
  out += ']';
  return out;
}

}  // namespace

std::string render_value(const JsonData& value) {
  std::string out;
  append_value(out, value);
  return out;
}

std::string render_list(const std::vector<JsonData>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    append_value(out, values[i]);
  }
  out += ']';
  return out;
}

std::string quoted_list(const std::vector<std::string>& texts) { return quoted(texts); }
std::string quoted_list(const std::vector<std::string_view>& texts) { return quoted(texts); }

}  // namespace stackvet::template_model::format
