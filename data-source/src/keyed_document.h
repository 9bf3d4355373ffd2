// A JSON object of an embedded document, read member by member.
//
// The build splits the object (tools/split_document.cc) into chunks of whole
// members, each compressed on its own, with an index of the member names in
// sorted order. Looking a member up expands only its chunk, once per process
// (concurrent first users wait for that one expansion); the expanded chunk is
// never freed or changed, so the returned text stays valid for the whole
// process:
//
//   const KeyedDocument& schemas = data_source::compiled_schema_members();
//   if (auto text = schemas.find("AWS::S3::Bucket")) ...  // the member's JSON text
//
// A member's text is exactly its text in the whole document. A chunk that
// cannot be expanded is a fault of the library image: the lookup throws
// EmbeddedDataError (as EmbeddedDocument::text() words it), and so does every
// later lookup in that chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace stackvet::data_source {

class KeyedDocument {
 public:
  // Plain numbers (no addresses), so that the index needs no relocation
  // when the library is loaded and its pages are read only when used.
  struct Member {
    std::uint32_t name_offset;  // in the names
    std::uint32_t name_length;
    std::uint32_t chunk;
    std::uint32_t offset;  // of the value text in the expanded chunk
    std::uint32_t length;
  };
  struct Chunk {
    std::uint32_t offset;  // of the frame in the frames
    std::uint32_t size;    // of the frame
    std::uint32_t expanded;
  };

  KeyedDocument(std::string_view name, const char* names, std::span<const Member> members,
                std::span<const Chunk> chunks, const unsigned char* frames);
  KeyedDocument(const KeyedDocument&) = delete;
  KeyedDocument& operator=(const KeyedDocument&) = delete;
  ~KeyedDocument();

  std::string_view name() const { return name_; }
  // Number of members, and their names in sorted order (byte-wise).
  std::size_t size() const { return members_.size(); }
  std::string_view name_at(std::size_t i) const { return {names_ + members_[i].name_offset, members_[i].name_length}; }
  // The position of a member in that order, or nothing.
  std::optional<std::size_t> index_of(std::string_view name) const;
  // The JSON text of the member at position i; expands its chunk on first use.
  std::string_view value_at(std::size_t i) const;
  // The JSON text of a member, or nothing when the object has none of that name.
  std::optional<std::string_view> find(std::string_view name) const;

 private:
  struct ChunkState;
  std::string_view chunk_text(std::uint32_t chunk) const;

  std::string_view name_;
  const char* names_;
  std::span<const Member> members_;
  std::span<const Chunk> chunks_;
  const unsigned char* frames_;
  std::unique_ptr<ChunkState[]> state_;
};

// The split objects of the embedded documents: every compiled schema by type
// name; the schema metadata (its "schema_metadata" object); the GetAtt
// attribute names and types (its "getatt_attributes" and
// "getatt_attribute_types" objects); the regional enumerations by
// "Type::Property" key; the members of the 32 documents that make up the
// Rego engine's data document.
const KeyedDocument& compiled_schema_members();
const KeyedDocument& schema_metadata_members();
const KeyedDocument& getatt_attribute_members();
const KeyedDocument& getatt_attribute_type_members();
const KeyedDocument& region_enum_members();
const KeyedDocument& rego_data_members();

namespace detail {
// Number of chunk expansions run in this process (for tests).
std::size_t chunk_expansions();
}  // namespace detail

}  // namespace stackvet::data_source
