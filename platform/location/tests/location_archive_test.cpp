/*
 * Checks that a location survives archiving and that a damaged archive yields nothing. One sample
 * is archived, the damage test changes copies of it at known places, and the reader has to refuse
 * each copy. The places follow the binary property list layout: an 8-byte header, the objects, an
 * offset table and a 32-byte trailer.
 */
#include "platform/location/location_archive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace korva {
namespace {

Location sample() {
  Location l;
  l.coordinate = {39.915119, 116.403963};
  l.altitude = 0;
  l.horizontalAccuracy = 35.5;
  l.verticalAccuracy = 0;
  l.speed = 12.25;
  l.course = 270;
  l.timestamp = 1700000000;
  return l;
}

// The offset of the first occurrence of `text` in the archive.
std::size_t find(const std::vector<std::uint8_t>& bytes, std::string_view text) {
  // The string copy is searched as raw bytes, zeros included. An absent text gives npos, so
  // callers that index with the result rely on the key being there.
  const std::string all(bytes.begin(), bytes.end());
  return all.find(text);
}

TEST(LocationArchive, AStoredLocationReadsBackExactly) {
  const auto bytes = archiveLocation(sample());
  ASSERT_GE(bytes.size(), 40u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "bplist00");
  EXPECT_NE(find(bytes, "CLLocation"), std::string::npos);
  auto back = unarchiveLocation(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sample());
}

TEST(LocationArchive, DamagedArchivesReadAsNothing) {
  const auto good = archiveLocation(sample());
  const std::size_t trailer = good.size() - 32;
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
  };
  // Trailer byte 6 is the width of an offset entry; bytes 15, 23 and 31 are the low ends of the
  // big-endian object count, top object and table position.
  const std::vector<Case> cases{
      {"empty", [](auto& b) { b.clear(); }},
      {"cut short", [](auto& b) { b.resize(b.size() - 1); }},
      {"wrong magic", [](auto& b) { b[0] = 'x'; }},
      {"offset table past the end", [&](auto& b) { b[trailer + 31] = 0xFF; }},
      {"object count beyond the table", [&](auto& b) { b[trailer + 15] = 0xFF; }},
      {"top object out of range", [&](auto& b) { b[trailer + 23] = 0x7F; }},
      {"zero offset width", [&](auto& b) { b[trailer + 6] = 0; }},
      {"offset into the trailer",
       [&](auto& b) {
         // Only the lowest byte of the table position is read, so this relies on the table
         // starting below offset 256.
         const std::size_t table = b[trailer + 31];
         b[table] = 0xFF;
         b[table + 1] = 0xF0;
       }},
      {"top object is not a dictionary", [](auto& b) { b[8] = 0x22; }},
      {"member count larger than the data", [](auto& b) { b[8] = 0xDF; }},
      {"another class", [&](auto& b) { b[find(b, "CLLocation")] = 'X'; }},
      {"latitude not a number",
       [&](auto& b) {
         // The real after the key "latitude" becomes a string marker.
         b[find(b, "latitude") + 8] = 0x58;
       }},
      {"latitude is NaN",
       [&](auto& b) {
         // The key has 8 letters, so the marker of its value sits 8 bytes on, and the 8 bytes of
         // the double follow it, highest byte first.
         const std::size_t at = find(b, "latitude") + 8;
         const double nan = std::numeric_limits<double>::quiet_NaN();
         std::uint64_t bits;
         std::memcpy(&bits, &nan, 8);
         for (int i = 0; i < 8; ++i)
           b[at + 1 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
       }},
      {"duplicate key", [&](auto& b) { std::memcpy(&b[find(b, "altitude")], "latitude", 8); }},
  };
  for (const auto& c : cases) {
    // A fresh copy per case keeps one damage from hiding another.
    auto bytes = good;
    c.damage(bytes);
    EXPECT_FALSE(unarchiveLocation(bytes)) << c.what;
  }
}

TEST(LocationArchive, OptionalMembersKeepTheirDefaultsWhenRenamed) {
  auto bytes = archiveLocation(sample());
  // "course" renamed to "cXurse": an unknown member is ignored.
  bytes[find(bytes, "course") + 1] = 'X';
  auto back = unarchiveLocation(bytes);
  ASSERT_TRUE(back);
  // The sample holds 270, so -1 can only be the default.
  EXPECT_EQ(back->course, -1);
  EXPECT_EQ(back->coordinate, sample().coordinate);
}

}  // namespace
}  // namespace korva
