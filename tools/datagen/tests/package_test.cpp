/*
 * Builds city packages and patches in memory and reads them back with code written here, so that
 * the builders are checked against a separate reading of the layout. Offsets inside a package
 * count from its base, the byte after the 32-byte digest, the four-byte header length and the
 * header message. One helper walks the four-level tile index and another unpacks the record found
 * there; the layout and fault tests both rely on the walk. The patch tests rebuild the new package
 * from the old one plus the patch and compare every byte. Digest tests sit on both sides of the
 * size where hashing changes from the whole area to samples.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "engine/base/bin_patch.h"
#include "tools/datagen/digest.h"
#include "tools/datagen/offline_package.h"
#include "tools/datagen/patch.h"

namespace korva::datagen {
namespace {

std::uint32_t le32(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  return v;
}
std::uint16_t le16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Repeated text compresses well, so records built with a high count end up smaller when packed;
// the count also fixes raw lengths that tests rely on, such as 4 x 40 = 160 for "fine".
Bytes block_of(const std::string& text, std::size_t repeat = 1) {
  Bytes b;
  for (std::size_t i = 0; i < repeat; ++i) append(b, text);
  return b;
}

// A city on the world grid: levels 16-22 from data level 18 and 13-15 from
// data level 14, over one aligned 16384-unit square.
PackageSpec city_spec(const std::string& flavour = "a") {
  PackageSpec spec;
  spec.city_id = 131;
  spec.version = 20240101;
  spec.city_bound = {1000, 2000, 15000, 16000};
  spec.grid_bound = align_to_world(spec.city_bound, world_tile_side(14));
  spec.lowest_level = 13;
  spec.highest_level = 22;
  PackageRange fine = *world_range(spec.grid_bound, 18, 7);
  fine.tiles.push_back({0, 0, block_of("fine", 40)});
  // The final false keeps this tile uncompressed, which its record shows as a stored length of
  // zero.
  fine.tiles.push_back({15, 15, block_of("corner", 3), false});
  // A tile with no content is still listed in the index, with record offset 0, unlike a tile that
  // is not listed at all.
  fine.tiles.push_back({3, 9, std::nullopt});
  // Only this tile and the name set depend on the flavour, so two flavours share the other tiles
  // and give a patch something to copy as well as something to change.
  fine.tiles.push_back({4, 9, block_of("tail-" + flavour, 30)});
  PackageRange coarse = *world_range(spec.grid_bound, 14, 3);
  coarse.tiles.push_back({1, 1, block_of("coarse", 50)});
  spec.ranges = {fine, coarse};
  spec.name_set = block_of("names-" + flavour, 20);
  return spec;
}

// The package header message's bytes.
Bytes header_of(const Package& p) {
  return Bytes(p.file.begin() + 36, p.file.begin() + p.layout.base);
}

// The tile record a reader finds for a column and row of a range, walking
// the index the way the package reader does; 0 for an empty tile, none
// when no tile is there.
std::optional<std::uint32_t> find_tile(const Package& p, std::size_t range, std::uint32_t column,
                                       std::uint32_t row) {
  const Bytes& f = p.file;
  const std::size_t B = p.layout.base;
  // Range entries are eight bytes from base + 84: the offset of the range head, then the data
  // level and the level count as 16-bit values.
  const std::size_t rh = B + le32(f, B + 84 + 8 * range);
  // Four pairs of split counts, columns then rows, one pair for each depth of the index.
  std::uint8_t s[8];
  std::memcpy(s, f.data() + rh, 8);
  const std::int64_t width =
      static_cast<std::int32_t>(le32(f, B + 68)) - static_cast<std::int32_t>(le32(f, B + 60));
  const std::int64_t height =
      static_cast<std::int32_t>(le32(f, B + 72)) - static_cast<std::int32_t>(le32(f, B + 64));
  const std::int64_t w1 = width / s[0], h1 = height / s[1], w2 = w1 / s[2], h2 = h1 / s[3],
                     w3 = w2 / s[4], h3 = h2 / s[5], w4 = w3 / s[6], h4 = h3 / s[7];
  const std::int64_t dx = column * w4, dy = row * h4;
  // Each depth numbers its cells row by row: with two columns, the left cell of the second row is
  // 2 x 1 + 0 = 2. The remainder of the position inside a cell goes on to the next depth.
  const std::int64_t numbers[4] = {
      s[0] * (dy / h1) + dx / w1, s[2] * ((dy % h1) / h2) + (dx % w1) / w2,
      s[4] * ((dy % h2) / h3) + (dx % w2) / w3, s[6] * ((dy % h3) / h4) + (dx % w3) / w4};
  std::uint32_t table = le32(f, rh + 16);
  for (int depth = 0; depth < 4; ++depth) {
    const std::uint32_t entry = le32(f, B + table + 4 * numbers[depth]);
    // All ones ends the walk at whatever depth it appears, so a wholly absent area needs no deeper
    // tables.
    if (entry == 0xFFFFFFFFu) return std::nullopt;
    table = entry;
  }
  // After the fourth step the value is no table but the record offset from the base, and 0 is
  // passed on for an empty tile.
  return table;
}

// A record has a 16-byte head with the raw length at 8 and the stored length at 12. Stored length
// zero means the raw bytes follow unpacked. The offset must be that of a real record, since 0
// would read the package head instead.
Bytes content_at(const Package& p, std::uint32_t record) {
  const Bytes& f = p.file;
  const std::size_t at = p.layout.base + record;
  const std::uint32_t raw = le32(f, at + 8), stored = le32(f, at + 12);
  if (stored == 0) return Bytes(f.begin() + at + 16, f.begin() + at + 16 + raw);
  Bytes out(raw);
  uLongf got = raw;
  EXPECT_EQ(uncompress(out.data(), &got, f.data() + at + 16, stored), Z_OK);
  EXPECT_EQ(got, raw);
  return out;
}

TEST(DatagenPackage, HeadFieldsAndTilesLieWhereTheReaderLooks) {
  Package p;
  std::string error;
  ASSERT_TRUE(build_package(city_spec(), p, &error)) << error;
  const Bytes& f = p.file;
  const std::size_t B = p.layout.base;
  EXPECT_EQ(B, 36 + le32(f, 32));
  EXPECT_EQ(std::string(f.begin(), f.begin() + 32), package_digest(f));
  EXPECT_EQ(le32(f, B + 0), 131u);
  EXPECT_EQ(le32(f, B + 4), 3000u);
  EXPECT_EQ(le32(f, B + 8), 20240101u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data() + B + 12)), "KORVA");
  EXPECT_EQ(static_cast<std::int32_t>(le32(f, B + 44)), 1000);
  EXPECT_EQ(static_cast<std::int32_t>(le32(f, B + 56)), 16000);
  // The grid bound is whole data-level-14 tiles from the world's corner.
  const std::int32_t left = static_cast<std::int32_t>(le32(f, B + 60));
  const std::int32_t right = static_cast<std::int32_t>(le32(f, B + 68));
  // The world's corner lies at -33554432, and 8192 is the tile side at data level 14; the grid is
  // two such tiles wide.
  EXPECT_EQ((left + 33554432) % 8192, 0);
  EXPECT_EQ(right - left, 16384);
  EXPECT_EQ(le16(f, B + 76), 13);
  EXPECT_EQ(le16(f, B + 78), 22);
  EXPECT_EQ(le32(f, B + 80), 2u);
  EXPECT_EQ(le16(f, B + 84 + 4), 18);
  EXPECT_EQ(le16(f, B + 84 + 6), 7);
  EXPECT_EQ(le16(f, B + 92 + 4), 14);

  EXPECT_EQ(content_at(p, *find_tile(p, 0, 0, 0)), block_of("fine", 40));
  EXPECT_EQ(content_at(p, *find_tile(p, 0, 15, 15)), block_of("corner", 3));
  EXPECT_EQ(le32(f, B + *find_tile(p, 0, 15, 15) + 12), 0u);  // stored as it is
  EXPECT_EQ(find_tile(p, 0, 3, 9), 0u);
  // Never listed, so there is no entry at all, as against the zero of the listed but empty tile
  // above.
  EXPECT_EQ(find_tile(p, 0, 5, 5), std::nullopt);
  EXPECT_EQ(content_at(p, *find_tile(p, 1, 1, 1)), block_of("coarse", 50));
  // The name set follows the data part and inflates to its raw length.
  EXPECT_EQ(p.layout.name_raw_length, block_of("names-a", 20).size());
  EXPECT_EQ(p.layout.name_begin, p.layout.data_end);
  // The head is a fixed 256 bytes plus 64 for each of the two ranges, and the index starts right
  // behind it.
  EXPECT_EQ(p.layout.index_begin, B + 256 + 2 * 64);
}

TEST(DatagenPackage, DigestIsWholeAt1048608BytesAndSampledOneByteAbove) {
  // The digest does not cover its own 32 bytes, so the first size hashes exactly 1048576 bytes and
  // the second one more.
  for (const std::uint64_t size : {std::uint64_t{1048608}, std::uint64_t{1048609}}) {
    SCOPED_TRACE(size);
    PackageSpec spec = city_spec();
    spec.pad_to = size;
    Package p;
    std::string error;
    ASSERT_TRUE(build_package(spec, p, &error)) << error;
    ASSERT_EQ(p.file.size(), size);
    const std::string stored(p.file.begin(), p.file.begin() + 32);
    const std::string whole = md5_hex(p.file.data() + 32, p.file.size() - 32);
    Bytes samples;
    // Samples start right after the digest, at half the file size and 204800 bytes before the end.
    // Both later positions count from the start of the file, not from the hashed area.
    for (const std::size_t at : {std::size_t{32}, p.file.size() / 2, p.file.size() - 204800}) {
      samples.insert(samples.end(), p.file.begin() + at, p.file.begin() + at + 204800);
    }
    EXPECT_EQ(stored, size == 1048608 ? whole : md5_hex(samples));
    // Shows that the two rules disagree on this content, so the check above can tell them apart.
    EXPECT_NE(whole, md5_hex(samples));
  }
}

// Builds one package for each fault and asks a predicate whether the damage is visible at its
// place. Most predicates use the base of the good package, which works as long as the fault leaves
// the header message the same length.
TEST(DatagenPackage, EachFaultDamagesOneField) {
  Package good;
  ASSERT_TRUE(build_package(city_spec(), good, nullptr));
  const std::size_t B = good.layout.base;
  struct Case {
    PackageFault fault;
    std::function<bool(const Package&)> shows;
  };
  const std::vector<Case> cases = {
      {PackageFault::magic_suffix, [&](const Package& p) { return p.file[B + 17] == 'X'; }},
      {PackageFault::unknown_format, [&](const Package& p) { return le32(p.file, B + 4) == 2999; }},
      {PackageFault::empty_bound,
       [&](const Package& p) { return le32(p.file, B + 60) == le32(p.file, B + 68); }},
      {PackageFault::levels_reversed,
       [&](const Package& p) { return le16(p.file, B + 76) > le16(p.file, B + 78); }},
      {PackageFault::ranges_above_highest,
       [&](const Package& p) { return le32(p.file, B + 80) == 23; }},
      {PackageFault::zero_level_count,
       [&](const Package& p) { return le16(p.file, B + 92 + 6) == 0; }},
      {PackageFault::no_map_entry, [&](const Package& p) { return p.layout.base < B; }},
      {PackageFault::wrong_digest,
       [&](const Package& p) {
         return std::string(p.file.begin(), p.file.begin() + 32) != package_digest(p.file);
       }},
      {PackageFault::short_head, [&](const Package& p) { return p.file.size() == B + 128; }},
      {PackageFault::stored_not_smaller,
       [&](const Package& p) {
         // The walk must still reach the tile in the damaged package, as the result is used
         // without a check.
         const std::size_t at = B + *find_tile(p, 0, 0, 0);
         return le32(p.file, at + 8) == le32(p.file, at + 12);
       }},
      {PackageFault::empty_record,
       [&](const Package& p) { return le32(p.file, B + *find_tile(p, 0, 0, 0) + 8) == 0; }},
      {PackageFault::name_set_short,
       [&](const Package& p) {
         return p.layout.name_raw_length == good.layout.name_raw_length + 1;
       }},
      {PackageFault::ranges_beyond_head,
       [&](const Package& p) { return le32(p.file, B + 80) == 22; }},
      {PackageFault::split_zero,
       [&](const Package& p) { return p.file[B + le32(p.file, B + 84) + 6] == 0; }},
      {PackageFault::record_short_inflation,
       [&](const Package& p) {
         const std::size_t at = B + *find_tile(p, 0, 0, 0);
         // One more than the 160 bytes that "fine" repeated forty times really gives.
         return le32(p.file, at + 8) == 161;
       }},
      {PackageFault::header_past_end,
       [&](const Package& p) { return le32(p.file, 32) == 0x7FFF0000u; }},
      {PackageFault::map_head_past_end,
       [&](const Package& p) { return header_of(p) != header_of(good); }},
      {PackageFault::name_set_past_end,
       [&](const Package& p) { return header_of(p) != header_of(good); }},
      {PackageFault::name_set_huge,
       [&](const Package& p) { return p.layout.name_raw_length == (64u << 20) + 1; }},
      {PackageFault::range_table_huge,
       [&](const Package& p) { return le32(p.file, B + le32(p.file, B + 84) + 12) == 1u << 30; }},
      {PackageFault::range_table_past_end,
       [&](const Package& p) {
         return le32(p.file, B + le32(p.file, B + 84) + 16) == 0x7FFF0000u;
       }},
      {PackageFault::tile_huge,
       [&](const Package& p) {
         // One byte above 16 MiB.
         return le32(p.file, B + *find_tile(p, 0, 0, 0) + 8) == (16u << 20) + 1;
       }},
      {PackageFault::tile_past_end,
       [&](const Package& p) { return find_tile(p, 0, 0, 0) == 0x7FFF0000u; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    PackageSpec spec = city_spec();
    spec.faults = {c.fault};
    Package p;
    // A requested fault is not a build error: the builder still succeeds and hands back the
    // damaged file.
    ASSERT_TRUE(build_package(spec, p, nullptr));
    EXPECT_TRUE(c.shows(p));
    // The predicate must also be false for the undamaged package, otherwise it would prove nothing
    // about the fault.
    EXPECT_FALSE(c.shows(good));
  }
}

// Builds the new package from the old one and a patch, step by step as the
// merge does, with the engine's patch codec.
bool merge(const Bytes& old_file, const Bytes& patch, Bytes& out) {
  // The least size is one marker byte, 32 of digest and the first 36 bytes of the new package, up
  // to its header length.
  if (patch.size() < 69 || patch[0] != '*') return false;
  // The digest covers everything behind it, and the comparison is exact, so letter case matters.
  if (std::string(patch.begin() + 1, patch.begin() + 33) !=
      patch_digest(patch.data() + 33, patch.size() - 33)) {
    return false;
  }
  std::size_t at = 33;
  const std::uint32_t N = le32(patch, at + 32);
  const std::uint32_t R = le32(patch, at + 36 + N + 80);
  // The new package's digest, header message and head travel as they are: 36 + N bytes, then 256
  // plus 64 for each of the R ranges. With two ranges that is 384 bytes past the base.
  out.assign(patch.begin() + at, patch.begin() + at + 36 + N + 256 + 64 * R);
  at += 36 + N + 256 + 64 * R;
  // The kind-0 and kind-1 stored lengths, read from the header's varints.
  std::uint32_t map_length = 0, names_stored = 0;
  {
    const std::size_t end = 36 + N;
    for (std::size_t i = 36; i < end;) {
      // An item is a key byte, a single length byte and its fields, so this walk holds for items
      // under 128 bytes.
      const std::size_t item_end = i + 2 + out[i + 1];
      std::uint64_t fields[5] = {};
      for (std::size_t j = i + 2; j < item_end;) {
        const int field = out[j++] >> 3;
        std::uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
          v |= static_cast<std::uint64_t>(out[j] & 0x7F) << shift;
          if (!(out[j++] & 0x80)) break;
        }
        // Indexed by field number, where 1 is the kind and 3 the stored length; a field left out
        // stays zero.
        fields[field] = v;
      }
      (fields[1] == 0 ? map_length : names_stored) = static_cast<std::uint32_t>(fields[3]);
      i = item_end;
    }
  }
  std::size_t old_position = 0;
  // Reads one patch block: packed length, raw length, then the body, which is unpacked when the
  // packed length is zero. A body opens with the old position, the old length and a word whose low
  // byte is the kind. The old range is copied out for the caller.
  const auto next_block = [&](Bytes& body, Bytes& old_range) {
    const std::uint32_t C = le32(patch, at), L = le32(patch, at + 4);
    at += 8;
    body.resize(L);
    if (C == 0) {
      std::copy(patch.begin() + at, patch.begin() + at + L, body.begin());
      at += L;
    } else {
      uLongf got = L;
      if (uncompress(body.data(), &got, patch.data() + at, C) != Z_OK) return false;
      body.resize(got);
      at += C;
    }
    old_position = le32(body, 0);
    old_range.assign(old_file.begin() + old_position,
                     old_file.begin() + old_position + le32(body, 4));
    // Left at the end of the range just used, because the name set is later taken from where the
    // last map block stopped.
    old_position += old_range.size();
    return true;
  };
  const auto apply = [](const Bytes& body, const Bytes& from, Bytes& to) {
    _korva_vi::_bin_patch_data_t p;
    const int used =
        _korva_vi::bin_patch_reserialize(&p, body.data() + 12, static_cast<int>(body.size() - 12));
    if (used < 0) return false;
    // The output must have its full size before patching, since the codec writes straight into it.
    to.resize(static_cast<std::size_t>(p.new_size));
    int size = p.new_size;
    const int ok = _korva_vi::bin_patch_patch(&p, from.data(), static_cast<int>(from.size()),
                                              to.data(), &size);
    _korva_vi::bin_patch_release(&p);
    return ok == 0 && size == static_cast<int>(to.size());
  };
  Bytes body, old_range, result;
  // The first block is always a patch over plain bytes and gives the part right behind the head;
  // its data is not treated as tile records.
  if (!next_block(body, old_range) || body[8] != 8 || !apply(body, old_range, result)) return false;
  append(out, result);
  // The stored length of the map data counts from the base, so the loop ends where the name set
  // begins.
  while (out.size() < 36 + N + map_length) {
    if (!next_block(body, old_range)) return false;
    if (body[8] == 11) {
      append(out, old_range);
    } else if (body[8] == 9) {
      // The length of the literal sits above the kind byte: 200 bytes would give 200 x 256 + 9 =
      // 51209, and shifting right by 8 returns 200.
      out.insert(out.end(), body.begin() + 12, body.begin() + 12 + (le32(body, 8) >> 8));
    } else if (body[8] == 8) {
      // Patches of this kind work on unpacked content, so each old record is written out as its
      // 16-byte head followed by its inflated bytes before the patch is applied.
      Bytes expanded;
      for (std::size_t r = 0; r < old_range.size();) {
        const std::uint32_t L = le32(old_range, r + 8), C = le32(old_range, r + 12);
        expanded.insert(expanded.end(), old_range.begin() + r, old_range.begin() + r + 16);
        Bytes content(L);
        uLongf got = L;
        if (C) {
          if (uncompress(content.data(), &got, old_range.data() + r + 16, C) != Z_OK || got != L)
            return false;
        } else {
          std::copy(old_range.begin() + r + 16, old_range.begin() + r + 16 + L, content.begin());
        }
        append(expanded, content);
        // The old file advances by the stored size, or by the raw length when the record was never
        // packed.
        r += 16 + (C ? C : L);
      }
      if (!apply(body, expanded, result)) return false;
      for (std::size_t r = 0; r < result.size();) {
        const std::uint32_t L = le32(result, r + 8), C = le32(result, r + 12);
        out.insert(out.end(), result.begin() + r, result.begin() + r + 16);
        Bytes content(result.begin() + r + 16, result.begin() + r + 16 + L);
        if (C) {
          uLongf size = compressBound(L);
          Bytes packed(size);
          // The head already names the packed size, so recompression has to reach exactly that
          // size; this relies on the same zlib settings as the builder.
          if (compress(packed.data(), &size, content.data(), L) != Z_OK || size != C) return false;
          packed.resize(size);
          append(out, packed);
        } else {
          append(out, content);
        }
        // Steps by the raw length even for packed records, because the patched result still holds
        // expanded content.
        r += 16 + L;
      }
    } else {
      return false;
    }
  }
  if (names_stored >= 1) {
    // Saved first, as reading the next block overwrites the running position.
    const std::size_t name_at = old_position;
    const std::uint32_t C = le32(patch, at), L = le32(patch, at + 4);
    (void)C;
    (void)L;
    if (!next_block(body, old_range) || body[8] != 8) return false;
    // The old name set is taken from the saved position, with only its length coming from the
    // block.
    old_range.assign(old_file.begin() + name_at, old_file.begin() + name_at + le32(body, 4));
    // The first word behind the 12-byte block head gives the inflated length of the old name set.
    Bytes inflated(le32(body, 12));
    uLongf got = inflated.size();
    if (uncompress(inflated.data(), &got, old_range.data(), old_range.size()) != Z_OK) return false;
    if (!apply(body, inflated, result)) return false;
    uLongf size = compressBound(result.size());
    Bytes packed(size);
    if (compress(packed.data(), &size, result.data(), result.size()) != Z_OK) return false;
    packed.resize(size);
    append(out, packed);
  }
  // Leftover bytes mean the patch and this reading of it disagree, so they count as failure.
  return at == patch.size();
}

TEST(DatagenPatch, MergingThePatchIntoTheOldPackageGivesTheNewOneByteForByte) {
  Package old_package, new_package;
  ASSERT_TRUE(build_package(city_spec("a"), old_package, nullptr));
  PackageSpec next = city_spec("b");
  next.version = 20240601;
  // Goes in after "corner", so the records before it stay the same in both packages.
  next.ranges[0].tiles.insert(next.ranges[0].tiles.begin() + 2, {7, 7, block_of("inserted", 25)});
  ASSERT_TRUE(build_package(next, new_package, nullptr));
  for (const bool compressed : {true, false}) {
    SCOPED_TRACE(compressed);
    // Shared leading records are copied, the inserted one goes out as
    // literal bytes and the rest is patched: kinds 11, 9 and 8.
    PatchOptions options;
    options.compress_blocks = compressed;
    Bytes patch;
    std::string error;
    ASSERT_TRUE(build_patch(old_package, new_package, options, patch, &error)) << error;
    Bytes merged;
    ASSERT_TRUE(merge(old_package.file, patch, merged));
    EXPECT_EQ(merged, new_package.file);
  }
  // An upper-case or altered digest no longer matches the hashed area.
  for (const auto damage : {&PatchOptions::upper_case_digest, &PatchOptions::wrong_digest}) {
    PatchOptions options;
    options.*damage = true;
    Bytes patch, merged;
    ASSERT_TRUE(build_patch(old_package, new_package, options, patch, nullptr));
    EXPECT_FALSE(merge(old_package.file, patch, merged));
  }
}

TEST(DatagenPatch, DigestIsWholeUpTo999999BytesAndSampledFrom1000000) {
  Bytes area(1000000);
  // The term i / 251 stretches the repeat of the pattern from 256 to 251 x 128 = 32128 bytes, so
  // the three samples start at different points of it.
  for (std::size_t i = 0; i < area.size(); ++i)
    area[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  EXPECT_EQ(patch_digest(area.data(), 999999), md5_hex(area.data(), 999999));
  Bytes samples(area.begin(), area.begin() + 200000);
  // Samples are 200000 bytes here, from the start, the exact middle and the end, unlike the 204800
  // used for packages.
  samples.insert(samples.end(), area.begin() + 500000, area.begin() + 700000);
  samples.insert(samples.end(), area.end() - 200000, area.end());
  EXPECT_EQ(patch_digest(area.data(), 1000000), md5_hex(samples));
  EXPECT_NE(patch_digest(area.data(), 1000000), md5_hex(area));
}

}  // namespace
}  // namespace korva::datagen
