/*
 * Writes archives with write_zip and reads them back through minizip, a reader independent of the
 * writer. list_zip gathers what the headers claim, while read_entry unpacks one entry and so
 * brings out lengths and checksums that do not fit the data. The fixture gives each process its
 * own temporary folder and removes it after every test.
 */
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <zlib.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tools/datagen/zip_writer.h"

namespace korva::datagen {
namespace {

struct Listed {
  std::string name;
  std::uint64_t size = 0;
  // As recorded in the archive, which need not match the data.
  std::uint32_t crc = 0;
  // Unix mode bits, kept in the upper half of the external attributes.
  unsigned mode = 0;
  int method = 0;
};

// What minizip's reader says about every entry, in archive order.
bool list_zip(const std::string& path, std::vector<Listed>& out) {
  unzFile zip = unzOpen64(path.c_str());
  if (zip == nullptr) return false;
  int step = unzGoToFirstFile(zip);
  while (step == UNZ_OK) {
    unz_file_info64 info;
    char name[2561];
    // Breaking out leaves step at UNZ_OK, so the function returns false; only a walk that reaches
    // the end of the list counts as success.
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK)
      break;
    out.push_back({name, info.uncompressed_size, static_cast<std::uint32_t>(info.crc),
                   static_cast<unsigned>(info.external_fa >> 16),
                   static_cast<int>(info.compression_method)});
    step = unzGoToNextFile(zip);
  }
  unzClose(zip);
  return step == UNZ_END_OF_LIST_OF_FILE;
}

// Reads an entry whole; the result of closing it (a CRC mismatch shows there).
int read_entry(const std::string& path, const std::string& name, std::string& body) {
  // Returns -1000 if the archive or entry cannot be opened. Bytes are appended to body, so callers
  // that reuse a string clear it first.
  unzFile zip = unzOpen64(path.c_str());
  if (zip == nullptr || unzLocateFile(zip, name.c_str(), 1) != UNZ_OK ||
      unzOpenCurrentFile(zip) != UNZ_OK) {
    // zip is null when the open itself failed, as the later conditions were then skipped.
    if (zip) unzClose(zip);
    return -1000;
  }
  char buffer[4096];
  int n;
  while ((n = unzReadCurrentFile(zip, buffer, sizeof(buffer))) > 0)
    body.append(buffer, static_cast<std::size_t>(n));
  // minizip compares the CRC here only once the entry has been read to its end, so the loop above
  // has to drain it first. A read error takes precedence over this result.
  const int closed = unzCloseCurrentFile(zip);
  unzClose(zip);
  return n < 0 ? n : closed;
}

class DatagenZip : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string temp_path(const std::string& name) {
    // Repeated on each call, because TearDown removes the folder between tests.
    std::filesystem::create_directories(dir_);
    return (dir_ / name).string();
  }
  const std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("datagen-zip-" + std::to_string(::getpid()));
};

TEST_F(DatagenZip, TheReaderListsHostileEntriesExactlyAsWritten) {
  const std::string path = temp_path("hostile.zip");
  const std::vector<ZipEntry> entries = hostile_zip_entries();
  std::string error;
  ASSERT_TRUE(write_zip(path, entries, &error)) << error;
  std::vector<Listed> listed;
  ASSERT_TRUE(list_zip(path, listed));
  ASSERT_EQ(listed.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& e = entries[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(listed[i].name, e.name);
    // A declared size or CRC overrides the real one in the headers, and listing does not unpack
    // anything, so the false value comes back as it was written.
    EXPECT_EQ(listed[i].size, e.declared_size.value_or(e.data.size()));
    const auto real_crc =
        static_cast<std::uint32_t>(crc32(0, e.data.data(), static_cast<uInt>(e.data.size())));
    EXPECT_EQ(listed[i].crc, e.declared_crc.value_or(real_crc));
    EXPECT_EQ(S_ISLNK(listed[i].mode), e.symlink);
  }
  std::string body;
  EXPECT_EQ(read_entry(path, "link.dat_svc", body), UNZ_OK);
  // A symlink entry keeps its target as its data.
  EXPECT_EQ(body, "/etc/passwd");
  body.clear();
  EXPECT_EQ(read_entry(path, "bad-crc.dat_svc", body), UNZ_CRCERROR);
  EXPECT_EQ(body, "checked bytes");
  body.clear();
  // The entry ends long before the size it claims.
  read_entry(path, "claims-more.dat_svc", body);
  EXPECT_EQ(body, "only these bytes");
}

TEST_F(DatagenZip, OfflineArchivesCarryFoldersPackageAndSearchDataAndCutCopiesDoNotOpen) {
  const std::string path = temp_path("offline.zip");
  const Bytes package(70000, 7);
  std::string error;
  ASSERT_TRUE(write_zip(
      path, offline_zip_entries("beijing_131", package, to_bytes("poi"), "vmp/h/"), &error))
      << error;
  std::vector<Listed> listed;
  ASSERT_TRUE(list_zip(path, listed));
  std::vector<std::string> names;
  for (const Listed& l : listed) names.push_back(l.name);
  // Each level of the "vmp/h/" prefix gets a folder entry of its own, ahead of the files.
  EXPECT_EQ(names, (std::vector<std::string>{"vmp/", "vmp/h/", "vmp/h/beijing_131.dat_svc",
                                             "vmp/h/beijing_131.poi"}));
  EXPECT_EQ(listed[2].method, Z_DEFLATED);
  std::string body;
  EXPECT_EQ(read_entry(path, "vmp/h/beijing_131.dat_svc", body), UNZ_OK);
  EXPECT_EQ(body, std::string(70000, 7));

  // A zip's central directory is at its end, so half a file has none and the listing fails.
  ASSERT_TRUE(truncate_file(path, std::filesystem::file_size(path) / 2, &error)) << error;
  listed.clear();
  EXPECT_FALSE(list_zip(path, listed));
}

}  // namespace
}  // namespace korva::datagen
