/*
 * Builds a settings record in memory and wraps it into a whole file image. One constexpr table
 * holds the record's layout: text writes look up their field in it, while word writes check only
 * the record's bounds. A caller fills a record first and then passes it to the file builder, which
 * places its bytes after the filler.
 */
#include "tools/datagen/legacy_settings.h"

#include <algorithm>
#include <array>

namespace korva::datagen {

namespace {

using K = LegacyFieldKind;

constexpr std::array<LegacyField, 35> kFields = {{
    {0, 4, K::int32, "locationType"},
    {4, 4, K::int32, "comNum"},
    {8, 4, K::int32, "bund"},
    {12, 4, K::int32, "x"},
    {16, 4, K::int32, "y"},
    {20, 4, K::int32, "level"},
    {24, 4, K::int32, "rotation"},
    {28, 4, K::int32, "overlook"},
    {32, 4, K::unused, nullptr},
    {36, 4, K::int32, "mapmode"},
    {40, 4, K::int32, "cityid"},
    {44, 4, K::uint32, "flaxsend"},
    {48, 4, K::uint32, "flaxrecv"},
    {52, 4, K::uint32, "flaxsave"},
    {56, 4, K::uint32, "flaxnowifi"},
    {60, 4, K::uint32, "month"},
    {64, 4, K::int32, "firststart"},
    {68, 4, K::int32, "appupdate"},
    {72, 20, K::text, "verno"},
    {92, 4, K::int32, "comvermax"},
    {96, 4, K::int32, "comvermid"},
    {100, 4, K::int32, "comvermin"},
    {104, 4, K::int32, "trafficopen"},
    {108, 4, K::int32, "flsopen"},
    {112, 4, K::int32, "favopen"},
    {116, 4, K::int32, "hotkeyopen"},
    {120, 4, K::int32, "hotkeypos"},
    {124, 4, K::int32, "hotkeyclspos"},
    {128, 4, K::int32, "albright"},
    {132, 4, K::unused, nullptr},
    {136, 4, K::unused, nullptr},
    {140, 4, K::int32, "exitstatus"},
    {144, 4, K::unused, nullptr},
    {148, 4, K::unused, nullptr},
    {152, 100, K::text, "cityname"},
}};

// The table must cover the record exactly, field after field.
constexpr bool Contiguous() {
  // Each field must start where the one before it ended: "verno" at 72 with 20 bytes puts
  // "comvermax" at 92.
  std::uint32_t at = 0;
  for (const LegacyField& f : kFields) {
    if (f.offset != at) return false;
    at += f.size;
  }
  return at == kLegacySettingsRecordSize;
}

}  // namespace

std::span<const LegacyField> legacy_settings_fields() {
  static_assert(Contiguous(), "the legacy record's fields must cover its 252 bytes");
  return kFields;
}

LegacySettingsRecord::LegacySettingsRecord() : bytes_(kLegacySettingsRecordSize, 0) {}

void LegacySettingsRecord::set_word(std::uint32_t offset, std::uint32_t value) {
  // A word that would cross the record's end is dropped silently: offset 248 still fits, 249 does
  // not. The field table is not consulted.
  if (offset + 4 > bytes_.size()) return;
  for (int i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void LegacySettingsRecord::set_text(std::uint32_t offset, const std::string& text) {
  for (const LegacyField& f : legacy_settings_fields()) {
    if (f.offset != offset || f.kind != K::text) continue;
    // Clearing the whole field first keeps the tail of a longer earlier text from showing behind a
    // shorter one.
    std::fill(bytes_.begin() + offset, bytes_.begin() + offset + f.size, 0);
    std::copy_n(text.begin(), std::min<std::size_t>(text.size(), f.size), bytes_.begin() + offset);
  }
}

Bytes legacy_settings_file(const LegacySettingsRecord& record, std::uint32_t format,
                           std::size_t extra) {
  Bytes out;
  append(out, std::string_view("KORVASET"));
  append_le32(out, format);
  // Each filler byte holds its own position, 12 to 63, so the record starts at offset 64.
  while (out.size() < kLegacySettingsRecordOffset)
    out.push_back(static_cast<std::uint8_t>(out.size()));
  append(out, record.bytes());
  out.resize(out.size() + extra, 0xA5);
  return out;
}

}  // namespace korva::datagen
