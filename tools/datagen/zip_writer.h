// Zip archives of offline packages as users copy them onto a device, written
// through minizip's own zip writer so that every header is what a real
// archiver produces. Besides plain archives it writes the hostile entries an
// importer must survive: absolute names, "..", backslashes, symbolic links,
// entries that declare more bytes than they hold, wrong checksums, and
// archives cut short. Called from any thread; no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/datagen/bytes.h"

namespace korva::datagen {

struct ZipEntry {
  // Written exactly as given: "/abs", "../up", "a\\b" and names ending in
  // "/" (folders) included.
  std::string name;
  Bytes data;
  bool deflate = true;  // stored as it is when false
  // A symbolic link made on a Unix system: `data` is the link's target.
  bool symlink = false;
  // The uncompressed size the headers declare, in place of data's size: an
  // entry that claims more (or less) than it holds.
  std::optional<std::uint64_t> declared_size;
  // The CRC-32 the headers declare, in place of the data's own.
  std::optional<std::uint32_t> declared_crc;
  // The Unix mode written into the external attributes as it is, in place
  // of the one the kind implies: 0644 alone (no file-type bits) is what
  // some zip writers give plain files.
  std::optional<unsigned> unix_mode;
};

// Writes the archive; false with `error` set when minizip refuses.
bool write_zip(const std::string& path, const std::vector<ZipEntry>& entries, std::string* error);

// Cuts an existing file to its first `keep` bytes: a copy that stopped half-way.
bool truncate_file(const std::string& path, std::uint64_t keep, std::string* error);

// Spoils the central-directory header of entry `index` (0-based) so that
// walking the archive's entries fails there while its end record and the
// entries before it still read: a directory damaged part-way.
bool break_entry_walk(const std::string& path, std::size_t index, std::string* error);

// The entries of an offline archive for package `name`: the package as
// folder + name + ".dat_svc" and, when given, the search data as
// folder + name + ".poi". `folder` is empty or ends in '/'; folder entries
// for each of its levels come first.
std::vector<ZipEntry> offline_zip_entries(const std::string& name, const Bytes& package,
                                          const std::optional<Bytes>& search,
                                          const std::string& folder);

// Entries an importer must refuse or contain, each named after its hazard:
// absolute, "..", backslash, symlink, oversized claim and bad CRC, followed
// by one harmless entry.
std::vector<ZipEntry> hostile_zip_entries();

}  // namespace korva::datagen
