/*
 * Writes zip archives through minizip, damages finished archives on request, and builds entry
 * lists for offline packages and for odd archives. Ordinary entries are compressed and measured by
 * minizip, while an entry with a declared size or checksum takes a raw path where this code
 * compresses the data and supplies the numbers. The functions that cut or break an archive work on
 * a file already closed, so they come after write_zip.
 */
#include "tools/datagen/zip_writer.h"

#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace korva::datagen {

namespace {

// "Version made by": Unix (3) in the high byte, so readers honour the mode
// bits in the external attributes; 2.0 in the low byte.
constexpr uLong kMadeByUnix = (3u << 8) | 20u;

std::uint32_t crc_of(const Bytes& data) {
  return static_cast<std::uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

// Raw deflate (no zlib head), as zip members carry it.
bool deflate_raw(const Bytes& in, Bytes& out) {
  z_stream z{};
  // Negative window bits ask zlib for a bare deflate stream, without its own header and checksum.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    return false;
  // deflateBound gives the largest possible output, so one call with Z_FINISH can complete the
  // stream and no loop is needed. The buffer is then cut to the bytes produced.
  out.resize(deflateBound(&z, static_cast<uLong>(in.size())));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return result == Z_STREAM_END;
}

bool add_entry(zipFile zip, const ZipEntry& e, std::string* error) {
  zip_fileinfo info{};
  info.tmz_date = {0, 0, 12, 1, 0, 2024};  // a fixed time keeps archives byte-identical
  const bool folder = !e.name.empty() && e.name.back() == '/';
  // An explicit mode wins over everything, then the symlink flag, then the trailing slash that
  // marks a folder. The mode sits in the upper 16 bits of the attributes: a regular file with 0644
  // gives 0x81A40000.
  const unsigned mode = e.unix_mode ? *e.unix_mode
                        : e.symlink ? (S_IFLNK | 0777)
                        : folder    ? (S_IFDIR | 0755)
                                    : (S_IFREG | 0644);
  info.external_fa = static_cast<uLong>(mode) << 16;
  // In raw mode minizip writes the bytes as they come and takes size and checksum from the caller
  // at close, which is what lets an entry state values that do not match its data.
  const bool raw = e.declared_size.has_value() || e.declared_crc.has_value();
  // A symlink's data is its target path, which is stored uncompressed even when deflate is set.
  const int method = e.deflate && !e.symlink ? Z_DEFLATED : 0;
  if (zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                              Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                              nullptr, 0, kMadeByUnix, 0, 0) != ZIP_OK) {
    if (error) *error = "cannot start entry " + e.name;
    return false;
  }
  Bytes body;
  if (raw && method == Z_DEFLATED) {
    if (!deflate_raw(e.data, body)) {
      if (error) *error = "cannot deflate entry " + e.name;
      return false;
    }
  } else {
    body = e.data;
  }
  if (!body.empty() &&
      zipWriteInFileInZip(zip, body.data(), static_cast<unsigned>(body.size())) != ZIP_OK) {
    if (error) *error = "cannot write entry " + e.name;
    return false;
  }
  // A value that was not declared falls back to the real one, so an entry can misstate its size
  // while its checksum still matches, or the reverse.
  const int closed = raw ? zipCloseFileInZipRaw64(zip, e.declared_size.value_or(e.data.size()),
                                                  e.declared_crc.value_or(crc_of(e.data)))
                         : zipCloseFileInZip(zip);
  if (closed != ZIP_OK) {
    if (error) *error = "cannot finish entry " + e.name;
    return false;
  }
  return true;
}

ZipEntry entry(std::string name, Bytes data, bool deflate = true) {
  ZipEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.deflate = deflate;
  return e;
}

}  // namespace

// Stops at the first entry that fails but still closes the archive, which releases the file. A
// failure to create the parent folder is not reported by itself; it shows when the archive cannot
// be opened.
bool write_zip(const std::string& path, const std::vector<ZipEntry>& entries, std::string* error) {
  std::error_code ec;
  const auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) {
    if (error) *error = "cannot create " + path;
    return false;
  }
  bool ok = true;
  for (const ZipEntry& e : entries) {
    if (!(ok = add_entry(zip, e, error))) break;
  }
  // A close error is reported only when all entries succeeded, so it does not replace the message
  // of the entry that failed.
  if (zipClose(zip, nullptr) != ZIP_OK && ok) {
    if (error) *error = "cannot finish " + path;
    ok = false;
  }
  return ok;
}

// Changes the file in place. A length beyond the current size extends the file with zero bytes
// instead of cutting it.
bool truncate_file(const std::string& path, std::uint64_t keep, std::string* error) {
  if (::truncate(path.c_str(), static_cast<off_t>(keep)) != 0) {
    if (error) *error = "cannot cut " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Spoils the signature of one central directory header, counted from 0, so that a reader walking
// the directory meets an invalid header there. Entry data and the headers before it stay as they
// were. The input stream is closed by its own scope before the same path is written.
bool break_entry_walk(const std::string& path, std::size_t index, std::string* error) {
  Bytes data;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      if (error) *error = "cannot read " + path;
      return false;
    }
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The central directory starts where the end record says; its headers
  // are walked by their own lengths so that entry data is never mistaken
  // for one.
  const std::uint8_t end_signature[] = {'P', 'K', 5, 6};
  // Searches for the last match, because the end record closes the archive and the same four bytes
  // may occur earlier in entry data. It is at least 22 bytes long, and its field at 16 holds the
  // directory's offset.
  const auto end =
      std::find_end(data.begin(), data.end(), std::begin(end_signature), std::end(end_signature));
  if (end == data.end() || data.end() - end < 22) {
    if (error) *error = path + " has no end record";
    return false;
  }
  std::size_t at = read_le32(data, static_cast<std::size_t>(end - data.begin()) + 16);
  for (std::size_t i = 0; at + 46 <= data.size(); ++i) {
    if (data[at] != 'P' || data[at + 1] != 'K' || data[at + 2] != 1 || data[at + 3] != 2) break;
    if (i == index) {
      data[at + 2] = 9;  // no header starts with "PK", 9, 2
      return write_file(path, data, error);
    }
    const auto le16 = [&](std::size_t p) { return data[p] | (data[p + 1] << 8); };
    // A header is 46 fixed bytes followed by name, extra field and comment, whose lengths stand at
    // 28, 30 and 32. A 12-byte name with neither of the others moves on by 58.
    at += 46 + le16(at + 28) + le16(at + 30) + le16(at + 32);
  }
  if (error) *error = path + " has no central entry " + std::to_string(index);
  return false;
}

std::vector<ZipEntry> offline_zip_entries(const std::string& name, const Bytes& package,
                                          const std::optional<Bytes>& search,
                                          const std::string& folder) {
  std::vector<ZipEntry> entries;
  // Adds an entry for each level of the folder, parents first: "a/b/" gives "a/" and "a/b/". The
  // folder must end with a slash, since the file names are appended directly; an empty one adds
  // nothing.
  for (std::size_t slash = folder.find('/'); slash != std::string::npos;
       slash = folder.find('/', slash + 1)) {
    entries.push_back(entry(folder.substr(0, slash + 1), {}, false));
  }
  entries.push_back(entry(folder + name + ".dat_svc", package));
  if (search) entries.push_back(entry(folder + name + ".poi", *search));
  return entries;
}

// Each entry before the last departs from a plain archive in one way: an absolute path, a parent
// path, backslashes, a symlink, an overstated size or a wrong checksum. The last one is ordinary,
// so a reader's handling of it can be told apart from the rest.
std::vector<ZipEntry> hostile_zip_entries() {
  std::vector<ZipEntry> entries;
  entries.push_back(entry("/tmp/absolute.dat_svc", to_bytes("absolute")));
  entries.push_back(entry("../escape.dat_svc", to_bytes("parent")));
  entries.push_back(entry("vmp\\h\\backslash.dat_svc", to_bytes("backslash")));
  ZipEntry link = entry("link.dat_svc", to_bytes("/etc/passwd"), false);
  link.symlink = true;
  entries.push_back(link);
  ZipEntry claim = entry("claims-more.dat_svc", to_bytes("only these bytes"));
  // States 1048576 bytes for 16 bytes of data; the checksum is not declared and stays the real
  // one.
  claim.declared_size = 1u << 20;
  entries.push_back(claim);
  ZipEntry crc = entry("bad-crc.dat_svc", to_bytes("checked bytes"));
  crc.declared_crc = 0xDEADBEEFu;
  entries.push_back(crc);
  entries.push_back(entry("harmless.poi", to_bytes("search")));
  return entries;
}

}  // namespace korva::datagen
