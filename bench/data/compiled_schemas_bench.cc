// Loading the built-in compiled schemas: expansion of the embedded frame plus
// the streaming read into the compiled model, next to plain decompression of
// the same frame (the floor).
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <string>

#include "data-source/src/embedded_data.h"
#include "schema-validator/src/store/compiled_schema.h"

namespace {

using stackvet::data_source::COMPILED_SCHEMAS;

void BM_ZstdDecompressFloor(benchmark::State& state) {
  auto frame = COMPILED_SCHEMAS.compressed();
  std::string out(COMPILED_SCHEMAS.expanded_length(), '\0');
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  for (auto _ : state) {
    std::size_t n = ZSTD_decompressDCtx(dctx, out.data(), out.size(), frame.data(), frame.size());
    if (ZSTD_isError(n)) state.SkipWithError(ZSTD_getErrorName(n));
    benchmark::DoNotOptimize(out.data());
  }
  ZSTD_freeDCtx(dctx);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_ZstdDecompressFloor)->Unit(benchmark::kMillisecond);

using Reader = stackvet::Result<stackvet::schema_validator::store::CompiledSchemaMap,
                                stackvet::schema_validator::store::ReadError> (*)(std::string_view);

// Reads text into the model once per iteration. Freeing the model is not
// part of loading it (a store keeps it), so it is left out of the timing.
void read_into_model(benchmark::State& state, std::string_view text, Reader read) {
  auto schemas = read(text);
  if (!schemas.ok()) state.SkipWithError(schemas.error().to_string().c_str());
  benchmark::DoNotOptimize(schemas);
  state.PauseTiming();
  schemas = stackvet::schema_validator::store::CompiledSchemaMap{};
  state.ResumeTiming();
}

void expand_and_read(benchmark::State& state, Reader read) {
  for (auto _ : state) {
    auto text = stackvet::data_source::expand_frame(
        "COMPILED_SCHEMAS", COMPILED_SCHEMAS.compressed(), COMPILED_SCHEMAS.expanded_length());
    read_into_model(state, text, read);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(COMPILED_SCHEMAS.expanded_length()));
}

void read_only(benchmark::State& state, Reader read) {
  std::string_view text = stackvet::data_source::compiled_schemas();
  for (auto _ : state) read_into_model(state, text, read);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_ExpandAndRead(benchmark::State& state) {
  expand_and_read(state, stackvet::schema_validator::store::read_compiled_schemas);
}
BENCHMARK(BM_ExpandAndRead)->Unit(benchmark::kMillisecond);

// The same as the schema store's first load does it: the records borrow
// their texts from the expanded text (here freed after the model, as the
// process-wide text outlives every store).
void BM_ExpandAndReadLasting(benchmark::State& state) {
  expand_and_read(state, stackvet::schema_validator::store::read_lasting_compiled_schemas);
}
BENCHMARK(BM_ExpandAndReadLasting)->Unit(benchmark::kMillisecond);

// Reading alone, from the already expanded process-wide text (what every
// schema store load pays after the first).
void BM_ReadOnly(benchmark::State& state) { read_only(state, stackvet::schema_validator::store::read_compiled_schemas); }
BENCHMARK(BM_ReadOnly)->Unit(benchmark::kMillisecond);

// Reading as the schema store does: from the process-wide text, which the
// records borrow their texts from instead of copying them.
void BM_ReadOnlyLasting(benchmark::State& state) {
  read_only(state, stackvet::schema_validator::store::read_lasting_compiled_schemas);
}
BENCHMARK(BM_ReadOnlyLasting)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
void BM_ExpandOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto text = stackvet::data_source::expand_frame(
        "COMPILED_SCHEMAS", COMPILED_SCHEMAS.compressed(), COMPILED_SCHEMAS.expanded_length());
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_ExpandOnly)->Unit(benchmark::kMillisecond);
}  // namespace
