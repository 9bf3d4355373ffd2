// The calling contract through the shared library's exported symbols, looked
// up by name as a host does.
#include <dlfcn.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "bindings/src/hostlink/ffi.h"
#include "bindings/tests/support/bytes.h"

namespace stackvet::bindings::hostlink {
namespace {

using namespace testing;

const char* const kNamespaces[] = {"hostlink",    "validation_engine", "schema_validator", "data_source",
                                   "diagnostics", "rules",             "template_model"};
const char* const kFutureKinds[] = {"u8",  "i8",  "u16", "i16", "u32",         "i32",
                                    "u64", "i64", "f32", "f64", "byte_buffer", "void"};
const char* const kObjects[] = {"pycelengine", "pyregoengine", "pycompositeengine", "pyschemavalidator",
                                "pysemanticmodel"};

// The exported checksum of every operation, written out as hosts are built
// against them.
constexpr std::pair<std::string_view, std::uint16_t> kChecksums[] = {
    {"hostlink_checksum_constructor_pycelengine_new", 34416},
    {"hostlink_checksum_constructor_pycompositeengine_new", 62894},
    {"hostlink_checksum_constructor_pyregoengine_new", 24782},
    {"hostlink_checksum_constructor_pyschemavalidator_new", 16318},
    {"hostlink_checksum_constructor_pysemanticmodel_parse", 55400},
    {"hostlink_checksum_func_version", 16735},
    {"hostlink_checksum_method_pycelengine_engine_name", 49561},
    {"hostlink_checksum_method_pycelengine_list_rules", 23883},
    {"hostlink_checksum_method_pycelengine_validate_aws_cli_command", 9119},
    {"hostlink_checksum_method_pycelengine_validate_template", 32319},
    {"hostlink_checksum_method_pycompositeengine_engine_name", 775},
    {"hostlink_checksum_method_pycompositeengine_list_rules", 62711},
    {"hostlink_checksum_method_pycompositeengine_validate_aws_cli_command", 6904},
    {"hostlink_checksum_method_pycompositeengine_validate_template", 32327},
    {"hostlink_checksum_method_pyregoengine_engine_name", 60109},
    {"hostlink_checksum_method_pyregoengine_list_rules", 62135},
    {"hostlink_checksum_method_pyregoengine_validate_aws_cli_command", 35915},
    {"hostlink_checksum_method_pyregoengine_validate_template", 29549},
    {"hostlink_checksum_method_pyschemavalidator_list_rules", 9430},
    {"hostlink_checksum_method_pyschemavalidator_schema_count", 19798},
    {"hostlink_checksum_method_pyschemavalidator_validate", 20974},
    {"hostlink_checksum_method_pysemanticmodel_conditions", 2904},
    {"hostlink_checksum_method_pysemanticmodel_description", 64109},
    {"hostlink_checksum_method_pysemanticmodel_format_version", 24944},
    {"hostlink_checksum_method_pysemanticmodel_outputs", 43201},
    {"hostlink_checksum_method_pysemanticmodel_parameters", 56527},
    {"hostlink_checksum_method_pysemanticmodel_resources", 31458},
    {"hostlink_checksum_method_pysemanticmodel_source_location", 30947},
    {"hostlink_checksum_method_pysemanticmodel_to_diagnostic_model", 61137},
    {"hostlink_checksum_method_pysemanticmodel_transforms", 7437},
};

class Contract : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    library_ = dlopen(STACKVET_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
  }

  template <typename Fn>
  static Fn* fn(const std::string& name) {
    void* symbol = dlsym(library_, name.c_str());
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<Fn*>(symbol);
  }

  // The hostlink buffer functions.
  static ByteBuffer alloc(std::uint64_t size, CallStatus* s) {
    return fn<ByteBuffer(std::uint64_t, CallStatus*)>("ffi_hostlink_byte_buffer_alloc")(size, s);
  }
  static ByteBuffer from_bytes(HostBytes bytes, CallStatus* s) {
    return fn<ByteBuffer(HostBytes, CallStatus*)>("ffi_hostlink_byte_buffer_from_bytes")(bytes, s);
  }
  static void free_buffer(ByteBuffer b, CallStatus* s) {
    fn<void(ByteBuffer, CallStatus*)>("ffi_hostlink_byte_buffer_free")(b, s);
  }
  static ByteBuffer reserve(ByteBuffer b, std::uint64_t additional, CallStatus* s) {
    return fn<ByteBuffer(ByteBuffer, std::uint64_t, CallStatus*)>("ffi_hostlink_byte_buffer_reserve")(b, additional, s);
  }

  // The status's code and its message (freed).
  static std::pair<int, std::string> failure(CallStatus& s) {
    ByteVector text = take(s.error_buf);
    int code = s.code;
    s = CallStatus{};
    return {code, std::string(text.begin(), text.end())};
  }

  static void* library_;
};

void* Contract::library_ = nullptr;

TEST_F(Contract, AllocGivesZeroedBuffers) {
  CallStatus s{};
  ByteBuffer empty = alloc(0, &s);
  EXPECT_EQ(empty.capacity, 0u);
  EXPECT_EQ(empty.length, 0u);
  free_buffer(empty, &s);
  EXPECT_EQ(s.code, 0);
  ByteBuffer five = alloc(5, &s);
  EXPECT_EQ(five.capacity, 5u);
  EXPECT_EQ(five.length, 5u);
  EXPECT_EQ(hex_of(ByteVector(five.data, five.data + 5)), "00 00 00 00 00");
  free_buffer(five, &s);
  EXPECT_EQ(s.code, 0);
  ByteBuffer huge = alloc(std::uint64_t{1} << 63, &s);
  EXPECT_EQ(huge.data, nullptr);
  EXPECT_EQ(failure(s), std::make_pair(2, std::string("capacity overflow")));
}

TEST_F(Contract, FromBytesCopiesOrRefuses) {
  CallStatus s{};
  ByteBuffer empty = from_bytes(HostBytes{0, nullptr}, &s);
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(empty.length, 0u);
  free_buffer(empty, &s);

  const std::uint8_t bytes[] = {1, 2, 3};
  ByteBuffer copy = from_bytes(HostBytes{3, bytes}, &s);
  EXPECT_NE(copy.data, bytes);
  EXPECT_EQ(hex_of(take(copy)), "01 02 03");

  from_bytes(HostBytes{3, nullptr}, &s);
  EXPECT_EQ(failure(s), std::make_pair(2, std::string("HostBytes has a null data pointer and a non-zero length")));
  from_bytes(HostBytes{-1, bytes}, &s);
  EXPECT_EQ(failure(s), std::make_pair(2, std::string("bytes length negative or overflowed")));
}

TEST_F(Contract, FreeChecksConsistency) {
  CallStatus s{};
  free_buffer(ByteBuffer{8, 0, nullptr}, &s);
  EXPECT_EQ(failure(s), std::make_pair(2, std::string("ByteBuffer has a null data pointer and a non-zero capacity")));
  free_buffer(ByteBuffer{0, 3, nullptr}, &s);
  EXPECT_EQ(failure(s), std::make_pair(2, std::string("ByteBuffer has a null data pointer and a non-zero length")));
  std::uint8_t byte = 0;
  free_buffer(ByteBuffer{4, 10, &byte}, &s);
  EXPECT_EQ(failure(s), std::make_pair(2, std::string("ByteBuffer length exceeds its capacity")));
}

TEST_F(Contract, ReserveKeepsTheBytes) {
  CallStatus s{};
  ByteBuffer grown = reserve(ByteBuffer{0, 0, nullptr}, 16, &s);
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(grown.length, 0u);
  EXPECT_GE(grown.capacity, 16u);
  free_buffer(grown, &s);

  const std::uint8_t bytes[] = {7, 8, 9};
  ByteBuffer b = from_bytes(HostBytes{3, bytes}, &s);
  b = reserve(b, 100, &s);
  EXPECT_EQ(b.length, 3u);
  EXPECT_GE(b.capacity, 103u);
  EXPECT_EQ(hex_of(ByteVector(b.data, b.data + 3)), "07 08 09");
  ByteBuffer same = reserve(b, 1, &s);
  EXPECT_EQ(same.data, b.data);
  ByteBuffer refused = reserve(same, std::numeric_limits<std::uint64_t>::max(), &s);
  EXPECT_EQ(refused.data, nullptr);
  EXPECT_EQ(failure(s), std::make_pair(2, std::string("capacity overflow")));
  free_buffer(same, &s);
  EXPECT_EQ(s.code, 0);
}

TEST_F(Contract, EveryNamespaceHasTheContractFunctions) {
  for (const char* ns : kNamespaces) {
    std::string prefix = std::string("ffi_") + ns;
    EXPECT_EQ(fn<std::uint32_t()>(prefix + "_contract_version")(), 30u) << ns;
    CallStatus s{};
    ByteBuffer b = fn<ByteBuffer(std::uint64_t, CallStatus*)>(prefix + "_byte_buffer_alloc")(2, &s);
    b = fn<ByteBuffer(ByteBuffer, std::uint64_t, CallStatus*)>(prefix + "_byte_buffer_reserve")(b, 2, &s);
    fn<void(ByteBuffer, CallStatus*)>(prefix + "_byte_buffer_free")(b, &s);
    EXPECT_EQ(s.code, 0) << ns;
    EXPECT_NE(dlsym(library_, (prefix + "_byte_buffer_from_bytes").c_str()), nullptr) << ns;
  }
}

std::int8_t polled_code = -1;
std::uint64_t polled_data = 0;

TEST_F(Contract, FutureFamilyHasNothingPending) {
  for (const char* ns : kNamespaces) {
    for (const char* kind : kFutureKinds) {
      std::string suffix = std::string("_") + kind;
      std::string prefix = std::string("ffi_") + ns + "_future_";
      polled_code = -1;
      fn<void(FutureHandle, FutureContinuation, std::uint64_t)>(prefix + "poll" + suffix)(
          1, [](std::uint64_t data, std::int8_t code) { polled_code = code, polled_data = data; }, 99);
      EXPECT_EQ(polled_code, FUTURE_POLL_READY);
      EXPECT_EQ(polled_data, 99u);
      fn<void(FutureHandle)>(prefix + "cancel" + suffix)(1);
      fn<void(FutureHandle)>(prefix + "free" + suffix)(1);
      EXPECT_NE(dlsym(library_, (prefix + "complete" + suffix).c_str()), nullptr);
    }
  }
  CallStatus s{};
  EXPECT_EQ(fn<std::uint32_t(FutureHandle, CallStatus*)>("ffi_rules_future_complete_u32")(5, &s), 0u);
  EXPECT_EQ(failure(s), std::make_pair(2, std::string("no asynchronous operation exists for future handle 5")));
  ByteBuffer b = fn<ByteBuffer(FutureHandle, CallStatus*)>("ffi_hostlink_future_complete_byte_buffer")(5, &s);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(failure(s).first, 2);
}

TEST_F(Contract, ChecksumsAndLifetimeFunctions) {
  for (const auto& [symbol, value] : kChecksums)
    EXPECT_EQ(fn<std::uint16_t()>(std::string(symbol))(), value) << symbol;
  for (const char* object : kObjects) {
    CallStatus s{};
    EXPECT_EQ(fn<std::uint64_t(std::uint64_t, CallStatus*)>(std::string("hostlink_fn_clone_") + object)(0, &s), 0u);
    EXPECT_EQ(failure(s), std::make_pair(2, std::string("null object handle")));
    fn<void(std::uint64_t, CallStatus*)>(std::string("hostlink_fn_free_") + object)(0, &s);
    EXPECT_EQ(failure(s), std::make_pair(2, std::string("null object handle")));
  }
}

// Every defined dynamic symbol belongs to the interface, and all of them are
// there: the contract's functions, one entry point per operation, and the
// 114 interface metadata items.
TEST_F(Contract, OnlyContractSymbolsAreExported) {
  std::string command = std::string("nm -D --defined-only ") + STACKVET_LIBRARY;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  std::set<std::string> metadata;
  char line[1024];
  while (fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::string text(line);
    std::string name = text.substr(text.find_last_of(' ') + 1);
    name.erase(name.find_last_not_of("\n") + 1);
    name = name.substr(0, name.find('@'));
    if (name.starts_with("META_")) {
      metadata.insert(name);
    } else {
      exported.insert(name);
    }
  }
  std::set<std::string> expected;
  for (const char* ns : kNamespaces) {
    std::string p = std::string("ffi_") + ns;
    for (const char* f : {"_byte_buffer_alloc", "_byte_buffer_from_bytes", "_byte_buffer_free", "_byte_buffer_reserve",
                          "_contract_version"})
      expected.insert(p + f);
    for (const char* kind : kFutureKinds)
      for (const char* op : {"poll", "cancel", "complete", "free"}) expected.insert(p + "_future_" + op + "_" + kind);
  }
  for (const auto& c : kChecksums) {
    const std::string checksum(c.first);
    expected.insert(checksum);
    expected.insert("hostlink_fn_" + checksum.substr(std::string_view("hostlink_checksum_").size()));
  }
  for (const char* object : kObjects) {
    expected.insert(std::string("hostlink_fn_clone_") + object);
    expected.insert(std::string("hostlink_fn_free_") + object);
  }
  EXPECT_EQ(expected.size(), 7u * 53 + 30 + 30 + 10);
  EXPECT_EQ(exported, expected);
  EXPECT_EQ(metadata.size(), 114u);
  EXPECT_TRUE(metadata.contains("META_NAMESPACE_HOSTLINK"));
  EXPECT_TRUE(metadata.contains("META_HOSTLINK_CONSTRUCTOR_PYSEMANTICMODEL_PARSE"));
  EXPECT_TRUE(metadata.contains("META_DATA_SOURCE_RECORD_ADDITIONALSCHEMASOURCE"));
  EXPECT_TRUE(metadata.contains("META_TEMPLATE_MODEL_CUSTOM_TYPE_JSONVALUE"));
}

}  // namespace
}  // namespace stackvet::bindings::hostlink
