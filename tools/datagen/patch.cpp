/*
 * Builds the byte stream that rewrites one offline package into another. build_patch lays down the
 * new package's leading bytes, then goes through the old file in order (index, data, names),
 * diffing or copying each part and handing the result to BlockWriter, which frames it with the old
 * byte range it stands for. Tile records and names are inflated before they are diffed, so a
 * block's range counts stored old bytes while its diff works on inflated ones. The digest is
 * filled in last because it covers everything behind it.
 */
#include "tools/datagen/patch.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "engine/base/bin_patch.h"
#include "tools/datagen/digest.h"

namespace korva::datagen {

namespace {

constexpr std::uint8_t kPatch = 8, kInsert = 9, kCopy = 11;

// Does no bounds check: the caller must make sure that four bytes exist at `at`.
std::uint32_t le32(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  return v;
}

struct Record {
  std::size_t at;    // absolute offset in the package file
  std::size_t size;  // head and stored body
};

// Walks records laid end to end: a 16-byte head holding the raw length at +8 and the stored length
// at +12, then the body. A stored length of 0 means the body is kept raw, so raw 100 with stored
// 40 takes 56 bytes and raw 100 with stored 0 takes 116. An empty range succeeds with no records;
// on false, `out` keeps those found so far.
bool split_records(const Bytes& file, std::size_t begin, std::size_t end,
                   std::vector<Record>& out) {
  for (std::size_t at = begin; at < end;) {
    if (end - at < 16) return false;
    const std::uint32_t raw = le32(file, at + 8), stored = le32(file, at + 12);
    const std::size_t size = 16 + static_cast<std::size_t>(stored ? stored : raw);
    if (size > end - at) return false;
    out.push_back({at, size});
    at += size;
  }
  return true;
}

// A run of records with every content inflated behind its unchanged head.
bool expand(const Bytes& file, const std::vector<Record>& records, std::size_t from, Bytes& out) {
  // The copied head still names the packed length although raw bytes now follow it, so a walk over
  // `out` must step by 16 plus the raw length.
  for (std::size_t i = from; i < records.size(); ++i) {
    const Record& r = records[i];
    const auto head = file.begin() + static_cast<std::ptrdiff_t>(r.at);
    out.insert(out.end(), head, head + 16);
    const std::uint32_t raw = le32(file, r.at + 8), stored = le32(file, r.at + 12);
    if (stored == 0) {
      out.insert(out.end(), head + 16, head + 16 + raw);
      continue;
    }
    const std::size_t start = out.size();
    out.resize(start + raw);
    // Goes in as the room available and comes back as the bytes produced; content shorter than its
    // head claims is refused as well as longer.
    uLongf got = raw;
    if (uncompress(out.data() + start, &got, file.data() + r.at + 16, stored) != Z_OK || got != raw)
      return false;
  }
  return true;
}

bool inflate_exactly(const std::uint8_t* data, std::size_t size, std::size_t raw, Bytes& out) {
  out.resize(raw);
  uLongf got = static_cast<uLongf>(raw);
  return uncompress(out.data(), &got, data, static_cast<uLong>(size)) == Z_OK && got == raw;
}

// The serialized binary patch from `from` to `to`: the kind-8 record.
bool diff(const Bytes& from, const Bytes& to, Bytes& out) {
  using namespace _korva_vi;
  _bin_patch_data_t p;
  if (bin_patch_init(&p) != 0) return false;
  // Set up only once init has succeeded, so each return from here on releases the codec's buffers.
  std::unique_ptr<_bin_patch_data_t, decltype(&bin_patch_release)> guard(&p, bin_patch_release);
  if (bin_patch_diff(&p, from.data(), static_cast<int>(from.size()), to.data(),
                     static_cast<int>(to.size())) != 0) {
    return false;
  }
  int size = 20 + p.control.length + p.diff.length + p.extra.length;
  out.resize(static_cast<std::size_t>(size));
  if (bin_patch_serialize(&p, out.data(), &size) < 0) return false;
  out.resize(static_cast<std::size_t>(size));
  return true;
}

// Frames a block as stored length, body length and body, where a stored length of 0 marks an
// uncompressed body, as in tile records. It appends to the caller's patch by reference, so the
// order of add() calls is the order in the file.
class BlockWriter {
 public:
  BlockWriter(Bytes& patch, bool compress) : patch_(patch), compress_(compress) {}

  bool add(std::uint32_t old_offset, std::uint32_t old_length, std::uint8_t kind,
           const Bytes& payload, std::uint32_t literal_count = 0) {
    Bytes body;
    append_le32(body, old_offset);
    append_le32(body, old_length);
    // The kind takes the low byte and the count the upper 24 bits: kind 9 with 300 literals gives
    // 0x00012C09.
    append_le32(body, static_cast<std::uint32_t>(kind) | (literal_count << 8));
    append(body, payload);
    Bytes stored;
    if (compress_) {
      uLongf size = compressBound(static_cast<uLong>(body.size()));
      stored.resize(size);
      if (compress(stored.data(), &size, body.data(), static_cast<uLong>(body.size())) != Z_OK)
        return false;
      stored.resize(size);
    }
    append_le32(patch_, compress_ ? static_cast<std::uint32_t>(stored.size()) : 0);
    append_le32(patch_, static_cast<std::uint32_t>(body.size()));
    append(patch_, compress_ ? stored : body);
    return true;
  }

 private:
  Bytes& patch_;
  bool compress_;
};

}  // namespace

bool build_patch(const Package& old_package, const Package& new_package,
                 const PatchOptions& options, Bytes& patch, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  const Bytes& o = old_package.file;
  const Bytes& n = new_package.file;
  const PackageLayout& ol = old_package.layout;
  const PackageLayout& nl = new_package.layout;

  // Reserves 32 characters behind the marker for the digest, which can't be known until the blocks
  // are written.
  patch.assign(1, '*');
  patch.resize(33, '0');
  // The new package's digest, header length, header, map head and range heads.
  patch.insert(patch.end(), n.begin(), n.begin() + nl.index_begin);
  BlockWriter blocks(patch, options.compress_blocks);

  Bytes old_index(o.begin() + ol.index_begin, o.begin() + ol.index_end);
  Bytes new_index(n.begin() + nl.index_begin, n.begin() + nl.index_end);
  Bytes record;
  if (!diff(old_index, new_index, record) ||
      !blocks.add(ol.index_begin, static_cast<std::uint32_t>(old_index.size()), kPatch, record)) {
    return fail("cannot patch the index part");
  }

  std::vector<Record> old_records, new_records;
  if (!split_records(o, ol.data_begin, ol.data_end, old_records) ||
      !split_records(n, nl.data_begin, nl.data_end, new_records)) {
    return fail("a data part is not a run of tile records");
  }
  // Counts the leading records that are byte for byte the same in both files, heads included.
  // Sizes are compared first so that std::equal stays inside the new record.
  std::size_t shared = 0;
  while (shared < old_records.size() && shared < new_records.size() &&
         old_records[shared].size == new_records[shared].size &&
         std::equal(o.begin() + old_records[shared].at,
                    o.begin() + old_records[shared].at + old_records[shared].size,
                    n.begin() + new_records[shared].at)) {
    ++shared;
  }
  std::uint32_t old_at = ol.data_begin;
  if (shared > 0) {
    // Records touch each other, so a single copy block spans all the shared ones.
    const std::uint32_t length = static_cast<std::uint32_t>(
        old_records[shared - 1].at + old_records[shared - 1].size - ol.data_begin);
    if (!blocks.add(old_at, length, kCopy, {})) return fail("cannot write a copy block");
    old_at += length;
  }
  const bool old_rest = shared < old_records.size();
  const std::size_t new_rest = new_records.size() - shared;
  // A patch needs old bytes to work on and new bytes to make; what it cannot
  // make goes out as literals.
  std::size_t inserted =
      old_rest ? std::min(options.insert_records, new_rest > 0 ? new_rest - 1 : 0) : new_rest;
  // With 10 old records, 12 new and 7 shared, new_rest is 5; insert_records of 1 sends one as
  // literals and leaves four to be made from the 3 remaining old ones. With all 10 old shared,
  // both extra new records go out as literals and no patch block follows.
  if (old_rest && new_rest == 0) return fail("old tile records with nothing to patch them into");
  if (inserted > 0) {
    const std::size_t first = new_records[shared].at;
    const std::size_t last =
        new_records[shared + inserted - 1].at + new_records[shared + inserted - 1].size;
    Bytes literal(n.begin() + first, n.begin() + last);
    // The count has only 24 bits in the block's kind word.
    if (literal.size() >= (1u << 24)) return fail("literal run too long");
    // An old length of 0 consumes nothing, so the patch block below still starts at the same
    // old_at.
    if (!blocks.add(old_at, 0, kInsert, literal, static_cast<std::uint32_t>(literal.size()))) {
      return fail("cannot write an insert block");
    }
  }
  if (old_rest) {
    Bytes from, to;
    if (!expand(o, old_records, shared, from) || !expand(n, new_records, shared + inserted, to)) {
      return fail("cannot patch the tile records");
    }
    if (options.restamp_stored_length) {
      // Raw-kept records are passed over because 0 there is a marker, not a length. The first
      // packed one is changed, say from 40 to 41, and the loop ends; with none packed, `to` stays
      // as it was.
      for (std::size_t at = 0; at + 16 <= to.size(); at += 16 + le32(to, at + 8)) {
        const std::uint32_t stored = le32(to, at + 12);
        if (stored == 0) continue;
        for (int i = 0; i < 4; ++i)
          to[at + 12 + i] = static_cast<std::uint8_t>((stored + 1) >> (8 * i));
        break;
      }
    }
    if (!diff(from, to, record) || !blocks.add(old_at, ol.data_end - old_at, kPatch, record)) {
      return fail("cannot patch the tile records");
    }
  }

  // The name set is diffed as one inflated whole; a new package without names gets no name block.
  const std::uint32_t new_names = nl.name_end - nl.name_begin;
  if (new_names > 0) {
    Bytes from, to;
    if (!inflate_exactly(o.data() + ol.name_begin, ol.name_end - ol.name_begin, ol.name_raw_length,
                         from) ||
        !inflate_exactly(n.data() + nl.name_begin, new_names, nl.name_raw_length, to) ||
        !diff(from, to, record) ||
        !blocks.add(ol.name_begin, ol.name_end - ol.name_begin, kPatch, record)) {
      return fail("cannot patch the name set");
    }
  }

  std::string digest = patch_digest(patch.data() + 33, patch.size() - 33);
  if (options.upper_case_digest) {
    std::transform(digest.begin(), digest.end(), digest.begin(),
                   [](char c) { return static_cast<char>(std::toupper(c)); });
  }
  // Swapping between '0' and '1' guarantees a different character whatever the digest starts with:
  // 'a' becomes '0', '0' becomes '1'.
  if (options.wrong_digest) digest[0] = digest[0] == '0' ? '1' : '0';
  std::copy(digest.begin(), digest.end(), patch.begin() + 1);
  return true;
}

}  // namespace korva::datagen
