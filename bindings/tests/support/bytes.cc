#include "bindings/tests/support/bytes.h"

#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

namespace stackvet::bindings::hostlink::testing {

ByteVector hex(std::string_view text) {
  ByteVector out;
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == ' ') {
      ++i;
    } else if (c == '\'') {
      std::size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) throw std::invalid_argument("unclosed quote in hex text");
      for (std::size_t k = i + 1; k < end; ++k) out.push_back(static_cast<std::uint8_t>(text[k]));
      i = end + 1;
    } else {
      out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

std::string hex_of(const ByteVector& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) out += fmt::format("{}{:02x}", out.empty() ? "" : " ", b);
  return out;
}

ByteVector take(ByteBuffer buffer) {
  ByteVector out(buffer.data, buffer.data + buffer.length);
  std::free(buffer.data);
  return out;
}

ByteVector cat(std::initializer_list<ByteVector> parts) {
  ByteVector out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace stackvet::bindings::hostlink::testing
