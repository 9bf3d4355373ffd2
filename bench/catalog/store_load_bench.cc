// Loading the schema store. Every schema validator loads one, so this runs at
// every engine construction. Figures printed side by side:
//   - expansion of the store's seven embedded documents (the once-per-process
//     floor of any load);
//   - reading all seven expanded texts into the store tables (what a load
//     without the shared base would cost every time);
//   - the first full load of a process: expanding the seven documents and the
//     GetAtt attribute document, then reading them all, as the first
//     SchemaStore::load does before any table is shared;
//   - SchemaStore::load as built: a store over the shared process-wide tables;
//   - loading and applying one small caller schema (copy-on-write of the
//     GetAtt data included).
#include <benchmark/benchmark.h>

#include <iterator>
#include <memory>
#include <string>

#include "data-source/src/embedded_data.h"
#include "schema-validator/src/overlay/overlay.h"
#include "schema-validator/src/store/schema_store.h"
#include "template-model/src/json/reader.h"

namespace {

using namespace stackvet;
using schema_validator::store::SchemaStore;
using schema_validator::store::StoreDocuments;
using schema_validator::store::StoreTables;

const data_source::EmbeddedDocument* const kStoreDocuments[] = {
    &data_source::COMPILED_SCHEMAS, &data_source::REF_TYPES,    &data_source::RESOURCE_LIFECYCLE,
    &data_source::LAMBDA_RUNTIMES,  &data_source::EXTENSIONS,   &data_source::REGION_ENUMS,
    &data_source::REGION_RESOURCE_TYPES};

void BM_ExpandStoreDocuments(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto* doc : kStoreDocuments) {
      auto text = data_source::expand_frame(doc->name(), doc->compressed(), doc->expanded_length());
      benchmark::DoNotOptimize(text.data());
    }
  }
}
BENCHMARK(BM_ExpandStoreDocuments)->Unit(benchmark::kMillisecond);

void BM_ReadStoreTables(benchmark::State& state) {
  StoreDocuments docs = StoreDocuments::embedded();
  for (auto _ : state) {
    auto tables = std::make_unique<StoreTables>(StoreTables::read(docs));
    benchmark::DoNotOptimize(tables.get());
    state.PauseTiming();
    tables.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReadStoreTables)->Unit(benchmark::kMillisecond);

void BM_FirstFullLoad(benchmark::State& state) {
  for (auto _ : state) {
    data_source::ExpandedText texts[std::size(kStoreDocuments)];
    for (std::size_t i = 0; i < std::size(kStoreDocuments); ++i) {
      const auto* doc = kStoreDocuments[i];
      texts[i] = data_source::expand_frame(doc->name(), doc->compressed(), doc->expanded_length());
    }
    // The process-wide GetAtt data is read on first use as well.
    const auto& getatt_doc = data_source::GETATT_ATTRIBUTES;
    auto getatt_text =
        data_source::expand_frame(getatt_doc.name(), getatt_doc.compressed(), getatt_doc.expanded_length());
    using GetattResult = decltype(schema_validator::store::read_getatt_data(getatt_text));
    auto getatt = std::make_unique<GetattResult>(schema_validator::store::read_getatt_data(getatt_text));
    if (!getatt->ok()) state.SkipWithError("GetAtt data");
    StoreDocuments docs{texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6]};
    // The tables may point into the texts, as into the process-wide ones: the
    // tables are freed below, before the texts.
    docs.lasting = true;
    auto tables = std::make_unique<StoreTables>(StoreTables::read(docs));
    benchmark::DoNotOptimize(tables.get());
    benchmark::DoNotOptimize(getatt.get());
    // Freeing is not part of loading (the process keeps the tables).
    state.PauseTiming();
    tables.reset();
    getatt.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstFullLoad)->Unit(benchmark::kMillisecond);

void BM_SchemaStoreLoad(benchmark::State& state) {
  SchemaStore::load();  // the first load of the process builds the shared tables
  for (auto _ : state) {
    SchemaStore store = SchemaStore::load();
    benchmark::DoNotOptimize(store.schema_count());
  }
}
BENCHMARK(BM_SchemaStoreLoad)->Unit(benchmark::kMicrosecond);

void BM_LoadAndApplyOneOverlay(benchmark::State& state) {
  SchemaStore::load();
  auto schema = template_model::json_reader::parse_json(
      R"({"typeName":"AWS::S3::Bucket","properties":{"BucketName":{"maxLength":40}},
          "readOnlyProperties":["/properties/Arn"]})");
  for (auto _ : state) {
    SchemaStore store = SchemaStore::load();
    auto r = schema_validator::overlay::apply_overlay(store, "AWS::S3::Bucket", schema.value());
    if (!r.ok()) state.SkipWithError(r.error().display().c_str());
    benchmark::DoNotOptimize(store.schema_count());
  }
}
BENCHMARK(BM_LoadAndApplyOneOverlay)->Unit(benchmark::kMillisecond);

}  // namespace
