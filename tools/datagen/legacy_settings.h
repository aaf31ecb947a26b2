// The legacy binary settings file of an older installation, which the engine's
// system configuration migrates: 316 bytes, the u32 format number 1010 at
// offset 8 and the 252-byte settings record at offset 64, little-endian. The
// field table is the record's layout as the format describes it; tests walk it
// to give every field its own value and to know each field's key and type.
// Called from any thread; no shared state.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "tools/datagen/bytes.h"

namespace korva::datagen {

constexpr std::size_t kLegacySettingsFileSize = 316;
constexpr std::size_t kLegacySettingsRecordOffset = 64;
constexpr std::size_t kLegacySettingsRecordSize = 252;
constexpr std::uint32_t kLegacySettingsFormat = 1010;

enum class LegacyFieldKind {
  int32,   // a signed word, migrated as an int
  uint32,  // an unsigned word, migrated as an unsigned int
  text,    // code-page-0 text ending at the first NUL or at the field's end
  unused,  // a word the migration does not read
};

struct LegacyField {
  std::uint32_t offset;  // within the record
  std::uint32_t size;    // 4 for words
  LegacyFieldKind kind;
  const char* key;  // the store key it migrates to; nullptr for unused words
};

// Every field of the record, in offset order, covering all 252 bytes.
std::span<const LegacyField> legacy_settings_fields();

// The record, zero-filled, with setters by field offset.
class LegacySettingsRecord {
 public:
  LegacySettingsRecord();
  void set_word(std::uint32_t offset, std::uint32_t value);
  // Bytes written as given (code page 0), cut at the field's size; a text as
  // long as its field has no NUL.
  void set_text(std::uint32_t offset, const std::string& bytes);
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// The whole file: 8 filler bytes, `format` at offset 8, 52 filler bytes, the
// record. Damaged forms for tests: another format number, or `extra` bytes
// appended after the record.
Bytes legacy_settings_file(const LegacySettingsRecord& record,
                           std::uint32_t format = kLegacySettingsFormat, std::size_t extra = 0);

}  // namespace korva::datagen
