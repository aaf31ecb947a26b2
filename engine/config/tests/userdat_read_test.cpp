// Reading the offline records as free functions, without the store: what a
// load, a writer and a reader each make of one file on the disk, and what
// each may change there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/config/config_file.h"
#include "engine/config/tests/config_fixture.h"
#include "engine/config/tests/records_support.h"
#include "engine/config/userdat_read.h"

using namespace _korva_vi;
namespace dg = korva::datagen;

namespace config_test {
namespace {

// A record as the file holds it, a download under way at 40 percent unless
// installed, in the file format `format`.
dg::UserdatRecord Stored(int id, const std::string& package, int state, int format) {
  const bool installed = state == QVDC_USERDAT_INSTALLED;
  dg::UserdatRecord r = config_test::Record(id, package, state, installed ? 100 : 40);
  r.local.fetched = r.server.fetched = installed ? 0 : 400;
  r.format = format;
  return r;
}

// Who reads: the load (with the data folder held, or a load seen by a
// reader without it), a writer under the lock, a reader following saves.
struct Reader {
  const char* name;
  bool locked;
  bool load;
};
constexpr Reader kLockedLoad{"locked load", true, true};
constexpr Reader kUnlockedLoad{"load without the lock", false, true};
constexpr Reader kWriter{"writer", true, false};
constexpr Reader kFollower{"follower", false, false};

class UserdatRead : public ConfigFiles {
 protected:
  // Reads what is on the disk now as `who` does; the save the migration
  // writes through answers `saves`.
  // The offline directory opened as the store opens it.
  bool Open(QVDCUserdatFolder& vmp) const {
    return VCfgOpenOwnFolder(vmp.folder, VCfgFolderOf(Dir() + "vmp/", vmp.prefix), "test");
  }
  QVDCUserdatRoots Roots() const { return {Dir() + "vmp/", Dir() + "vmp/h/", Dir() + "cfg/"}; }

  bool ReadAs(const Reader& who, bool saves = true) {
    QVDCUserdatFolder vmp;
    if (!Open(vmp)) {
      ADD_FAILURE() << "no offline directory";
      return false;
    }
    saved.clear();
    const QVDCUserdatSave save = [this, saves](QVDCUserdatFolder&, const CQVDCUserdatList& l) {
      for (int i = 0; i < l.records.GetSize(); ++i) saved.push_back(l.records[i].local.cityId);
      return saves;
    };
    list = CQVDCUserdatList{};
    why.clear();
    return QVDCReadUserdat(vmp, Roots(), save, who.locked, who.load, list, seen, changed, why,
                           &rebuiltNothing, &gone);
  }
  void WriteRecords(const std::vector<dg::UserdatRecord>& records, const char* name = "vmp/") {
    Write(std::string(name) + kQVDCUserdatFileName, *dg::userdat_file(records));
  }
  std::vector<int> Ids() const {
    std::vector<int> ids;
    for (int i = 0; i < list.records.GetSize(); ++i) ids.push_back(list.records[i].local.cityId);
    return ids;
  }

  CQVDCUserdatList list;
  QVDCUserdatSeen seen;
  bool changed = false;
  bool rebuiltNothing = false;
  bool gone = false;
  std::string why;
  std::vector<int> saved;
};

// No records file (nothing at the name, or fewer bytes than any save
// leaves): a load rebuilds; everyone else learns it is gone, and is given
// no list to take for the records.
TEST_F(UserdatRead, NoRecordsFileIsRebuiltByALoadAndGoneForOthers) {
  const char* const contents[] = {"", "[", nullptr};
  for (const char* content : contents) {
    for (const Reader& who : {kLockedLoad, kUnlockedLoad, kWriter, kFollower}) {
      SCOPED_TRACE(std::string(who.name) + ", file " +
                   (content != nullptr ? "\"" + std::string(content) + "\"" : "absent"));
      fs::remove_all(Path("vmp"));
      fs::create_directories(Path("vmp"));
      if (content != nullptr) Write("vmp/DVUserdat.cfg", std::string(content));
      ASSERT_TRUE(ReadAs(who)) << why;
      EXPECT_EQ(list.records.GetSize(), 0);
      EXPECT_EQ(gone, !who.load);
      EXPECT_EQ(changed, who.load);
      EXPECT_EQ(rebuiltNothing, who.load);  // no package to rebuild from
    }
  }
}

// A file that does not parse is the user's: whoever holds the data folder
// keeps it aside and rebuilds; a load without the lock rebuilds in memory
// and leaves the file for a writer; a follower refuses and changes nothing.
TEST_F(UserdatRead, ADamagedFileIsKeptAsideOnlyWithTheFolderHeld) {
  for (const Reader& who : {kLockedLoad, kUnlockedLoad, kWriter, kFollower}) {
    SCOPED_TRACE(who.name);
    fs::remove_all(Path("vmp"));
    fs::create_directories(Path("vmp"));
    Write("vmp/DVUserdat.cfg", std::string("[{\"fm\":3000,"));
    EXPECT_EQ(ReadAs(who), who.locked || who.load);
    if (!who.locked && !who.load) EXPECT_NE(why.find("does not parse"), std::string::npos) << why;
    EXPECT_EQ(Exists("vmp/DVUserdat.cfg.damaged"), who.locked);
    EXPECT_EQ(Exists("vmp/DVUserdat.cfg"), !who.locked);
    EXPECT_EQ(changed, who.locked || who.load);
    EXPECT_FALSE(gone);
  }
}

// The load's rules (an installed record without its package dropped, an
// old partial download queued again) are a load's alone; an old download's
// partial files go only with the data folder held.
TEST_F(UserdatRead, TheLoadsRulesAreTheLoadsAlone) {
  for (const Reader& who : {kLockedLoad, kUnlockedLoad, kWriter, kFollower}) {
    SCOPED_TRACE(who.name);
    fs::remove_all(Path("vmp"));
    fs::create_directories(Path("vmp"));
    WriteRecords({Stored(131, "beijing", QVDC_USERDAT_INSTALLED, kQVDCUserdatFormat),
                  Stored(289, "shanghai", QVDC_USERDAT_INSTALLED, kQVDCUserdatFormat),
                  Stored(75, "old", QVDC_USERDAT_REQUESTING, kQVDCUserdatFormatOld)});
    Write("vmp/shanghai.dat", std::string("x"));
    Write("vmp/old.dat_seg", std::string("partial"));
    ASSERT_TRUE(ReadAs(who)) << why;
    EXPECT_EQ(changed, who.load);
    EXPECT_EQ(Ids(), who.load ? (std::vector<int>{289, 75}) : (std::vector<int>{131, 289, 75}));
    const CQVDCUserdatRecord* old = list.GetAt(75);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->local.state, who.load ? QVDC_USERDAT_WAITING : QVDC_USERDAT_REQUESTING);
    EXPECT_EQ(old->local.fetched, who.load ? 0 : 400);
    EXPECT_EQ(old->format, who.load ? kQVDCUserdatFormat : kQVDCUserdatFormatOld);
    EXPECT_EQ(Exists("vmp/old.dat_seg"), !(who.locked && who.load));
    EXPECT_FALSE(seen.digest.empty());
  }
}

// The old records move up from the package root only in a locked load,
// and the old file goes only once the save written through has them: a
// save that fails leaves it where it was, for the next load. The old
// packages go either way: a moved record is downloaded again, never read
// from them.
TEST_F(UserdatRead, OldRecordsMoveUpOnlyOnceSavedWithTheFolderHeld) {
  for (const bool saves : {false, true}) {
    for (const Reader& who : {kLockedLoad, kUnlockedLoad, kWriter, kFollower}) {
      SCOPED_TRACE(std::string(who.name) + (saves ? ", save works" : ", save fails"));
      fs::remove_all(Path("vmp"));
      fs::create_directories(Path("vmp/h"));
      WriteRecords({Stored(131, "beijing", QVDC_USERDAT_INSTALLED, kQVDCUserdatFormat)}, "vmp/h/");
      Write("vmp/h/beijing.dat", std::string("old package"));
      ReadAs(who, saves);
      const bool moves = who.locked && who.load;
      EXPECT_EQ(saved, moves ? std::vector<int>{131} : std::vector<int>{});
      EXPECT_EQ(Exists("vmp/h/DVUserdat.cfg"), !(moves && saves));
      EXPECT_EQ(Exists("vmp/h/beijing.dat"), !moves);
    }
  }
  // Straight through the migration: nothing to move is a success; a move
  // whose save fails is not, and keeps the old file.
  fs::remove_all(Path("vmp"));
  fs::create_directories(Path("vmp/h"));
  QVDCUserdatFolder vmp;
  ASSERT_TRUE(Open(vmp));
  CQVDCUserdatList moved;
  const auto fails = [](QVDCUserdatFolder&, const CQVDCUserdatList&) { return false; };
  EXPECT_EQ(QVDCMigrateUserdat(vmp, Roots(), fails, moved), 1);
  WriteRecords({Stored(131, "beijing", QVDC_USERDAT_INSTALLED, kQVDCUserdatFormat)}, "vmp/h/");
  EXPECT_EQ(QVDCMigrateUserdat(vmp, Roots(), fails, moved), 0);
  EXPECT_TRUE(Exists("vmp/h/DVUserdat.cfg"));
}

}  // namespace
}  // namespace config_test
