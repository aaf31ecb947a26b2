// The offline import's one verdict, case by case, and the settle rule's
// arithmetic on file times a file system may hold, however far off.
#include "engine/data/offline/import/import_verdict.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace {

using _korva_vi::CVFileIdentity;
using _korva_vi::offline_import::ImportLook;
using _korva_vi::offline_import::ImportVerdict;
using _korva_vi::offline_import::Judge;
using _korva_vi::offline_import::SettleRule;

// Fits the nanosecond clock below: 1.8e9 s times 1e9 is 1.8e18, under the 64-bit limit of about
// 9.22e18.
constexpr std::int64_t kNow = 1'800'000'000;  // seconds; the rule's clock stands here
// Nanoseconds, unlike kNow. The half second equals the one ChangedAt puts in its files, so ages
// come out as whole seconds and the expected values are exact.
std::int64_t Now() { return kNow * 1'000'000'000 + 500'000'000; }

// A file last changed at `seconds` (+ half a second), as its status says.
CVFileIdentity ChangedAt(std::int64_t seconds, std::uint64_t inode = 7) {
  CVFileIdentity file;
  // Inode 0 stands for no file opened; the last settle case passes it and expects no time left,
  // though its times are fresh.
  file.inode = inode;
  file.size = 4096;
  // Both times are set alike; a test that needs them to differ overwrites one afterwards.
  file.modified = file.changed = seconds;
  file.modifiedNanoseconds = file.changedNanoseconds = 500'000'000;
  return file;
}

SettleRule TwoSeconds() {
  SettleRule rule;
  rule.settle = std::chrono::seconds(2);
  // A fixed clock in place of a running one, so that no result depends on how long the test takes.
  rule.clock = &Now;
  return rule;
}

TEST(ImportSettleRule, ComparesAnyFileTimeWithoutOverflow) {
  const SettleRule rule = TwoSeconds();
  struct Case {
    const char* what;
    CVFileIdentity file;
    std::int64_t left;  // nanoseconds
  };
  // Its change time alone is 10 s old and would leave nothing to wait; its modification time, 1 s
  // old, leaves 2 s - 1 s = 1 s.
  CVFileIdentity modifiedLater = ChangedAt(kNow - 10);
  modifiedLater.modified = kNow - 1;
  // Time left is the settle time less the file's age, never below 0: 2 s - 1 s leaves
  // 1'000'000'000, and an age of 3 s leaves 0. A time ahead of the clock also gives 0, so a wrong
  // clock cannot hold a file back. The last times cannot be turned into 64-bit nanoseconds at all:
  // 10'000'000'000 s would already be 1e19.
  for (const Case& c : {
           Case{"changed just now", ChangedAt(kNow), 2'000'000'000},
           Case{"a second ago", ChangedAt(kNow - 1), 1'000'000'000},
           Case{"the later of its two times counts", modifiedLater, 1'000'000'000},
           Case{"three seconds ago", ChangedAt(kNow - 3), 0},
           Case{"ahead of the clock", ChangedAt(kNow + 5), 0},
           Case{"past the year 2262", ChangedAt(10'000'000'000), 0},
           Case{"the latest time there is", ChangedAt(LLONG_MAX), 0},
           Case{"the earliest time there is", ChangedAt(LLONG_MIN), 0},
           Case{"no file opened", ChangedAt(kNow, 0), 0},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rule.TimeLeft(c.file), c.left);
    EXPECT_EQ(rule.Settling(c.file), c.left > 0);
  }
}

TEST(ImportVerdict, OneRuleForEveryFoundThing) {
  const SettleRule rule = TwoSeconds();
  using Found = ImportLook::Found;
  using Kind = ImportVerdict::Kind;
  const CVFileIdentity old = ChangedAt(kNow - 60);
  const CVFileIdentity fresh = ChangedAt(kNow);
  // The same inode with another size and newer times: what a second look finds when somebody wrote
  // to the file during the read.
  CVFileIdentity grown = old;
  grown.size += 1;
  grown.changed = grown.modified = kNow;
  struct Case {
    const char* what;
    Found found;
    // The file's identity as first seen and as the read left it; unequal values mean it changed in
    // between.
    CVFileIdentity seen, left;
    bool ours;
    std::chrono::nanoseconds stillFor;  // how long the import watched it
    Kind kind;
    bool removable;  // the verdict names the file (it may be removed)
    bool lookAgain;  // the same import looks again
  };
  // Exactly the rule's settle time, so the last case also pins the boundary: a watch of 2 s is
  // long enough, one of 1 s is not.
  const std::chrono::nanoseconds none{0}, watched = std::chrono::seconds(2);
  // A change during the read puts the file off whether its content passed or failed. An unchanged
  // file that passes is installed at once, but one that fails is refused only if it is the
  // import's own, or was watched for the settle time and is old by its times too.
  for (const Case& c : {
           Case{"could not be opened",
                Found::kUnopened,
                {},
                {},
                false,
                none,
                Kind::kPutOff,
                false,
                false},
           Case{"a link at the name", Found::kNoFile, old, old, false, none, Kind::kRefuse, true,
                false},
           Case{"changed while read", Found::kPasses, old, grown, false, none, Kind::kPutOff, true,
                true},
           Case{"changed while read, failing", Found::kFails, old, grown, false, watched,
                Kind::kPutOff, true, true},
           Case{"no room", Found::kNotNow, old, old, false, none, Kind::kPutOff, true, false},
           Case{"passes, however new", Found::kPasses, fresh, fresh, false, none, Kind::kInstall,
                true, false},
           Case{"fails, fresh", Found::kFails, fresh, fresh, false, none, Kind::kPutOff, true,
                true},
           Case{"fails, fresh but the import's own", Found::kFails, fresh, fresh, true, none,
                Kind::kRefuse, true, false},
           // File times from another clock never settle a file: only the
           // import's own watch does, and fresh times lengthen it.
           Case{"fails, old by its times but not watched", Found::kFails, old, old, false, none,
                Kind::kPutOff, true, true},
           Case{"fails, watched only a second", Found::kFails, old, old, false,
                std::chrono::seconds(1), Kind::kPutOff, true, true},
           Case{"fails, watched but fresh by its times", Found::kFails, fresh, fresh, false,
                watched, Kind::kPutOff, true, true},
           Case{"fails, watched holding still", Found::kFails, old, old, false, watched,
                Kind::kRefuse, true, false},
       }) {
    SCOPED_TRACE(c.what);
    ImportLook look;
    look.found = c.found;
    look.why = "why";
    look.seen = c.seen;
    look.left = c.left;
    look.ours = c.ours;
    look.stillFor = c.stillFor;
    const ImportVerdict verdict = Judge(look, rule);
    EXPECT_EQ(verdict.kind, c.kind);
    // A verdict that names no file carries inode 0, as for the file that could not be opened.
    EXPECT_EQ(verdict.file.inode != 0, c.removable);
    // Matters where seen and left differ: naming the grown file would let a removal take content
    // that was never judged.
    if (c.removable) EXPECT_EQ(verdict.file, c.seen) << "only the file as first seen";
    // A negative lookAgainIn means this import does not look again; zero or more asks for another
    // look.
    EXPECT_EQ(verdict.lookAgainIn >= 0, c.lookAgain);
    if (c.kind != Kind::kInstall) EXPECT_FALSE(verdict.why.empty()) << "a reason to print";
  }
}

}  // namespace
