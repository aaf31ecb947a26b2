#include "engine/data/offline/import/import_verdict.h"

#include <algorithm>

namespace _korva_vi::offline_import {

namespace {

constexpr std::int64_t kNanoseconds = 1000000000;

ImportVerdict Verdict(ImportVerdict::Kind kind, std::string why, const CVFileIdentity& file,
                      std::int64_t lookAgainIn = -1) {
  ImportVerdict verdict;
  verdict.kind = kind;
  verdict.why = std::move(why);
  verdict.file = file;
  verdict.lookAgainIn = lookAgainIn;
  return verdict;
}

}  // namespace

std::int64_t SettleRule::TimeLeft(const CVFileIdentity& file) const {
  if (file.inode == 0 || clock == nullptr) return 0;
  const std::int64_t settleNs = std::chrono::nanoseconds(settle).count();
  const std::int64_t now = clock();
  const std::int64_t nowSeconds = now / kNanoseconds;
  const std::int64_t nowRest = now % kNanoseconds;
  std::int64_t left = 0;
  const std::pair<std::int64_t, std::int64_t> times[] = {{file.modified, file.modifiedNanoseconds},
                                                         {file.changed, file.changedNanoseconds}};
  for (const auto& [seconds, rest] : times) {
    if (seconds > nowSeconds || (seconds == nowSeconds && rest > nowRest)) continue;
    // Seconds apart first: a time from far in the past cannot overflow,
    // and one more than the settle time ago has nothing left.
    std::int64_t apart = 0;
    if (__builtin_sub_overflow(nowSeconds, seconds, &apart) ||
        apart > settleNs / kNanoseconds + 1) {
      continue;
    }
    const std::int64_t age = apart * kNanoseconds + (nowRest - rest);
    if (age < settleNs) left = std::max(left, settleNs - age);
  }
  return left;
}

ImportVerdict Judge(const ImportLook& look, const SettleRule& rule) {
  using Kind = ImportVerdict::Kind;
  using Found = ImportLook::Found;
  switch (look.found) {
    case Found::kUnopened: return Verdict(Kind::kPutOff, look.why, CVFileIdentity{});
    case Found::kNoFile: return Verdict(Kind::kRefuse, look.why, look.seen);
    default: break;
  }
  // What was read of a file that changed meanwhile is no content of it to
  // judge or install, whatever it holds.
  if (look.left != look.seen) {
    return Verdict(
        Kind::kPutOff, "it changed while it was read (still being written?)", look.seen,
        std::max(std::chrono::nanoseconds(rule.settle).count(), rule.TimeLeft(look.left)));
  }
  if (look.found == Found::kNotNow) return Verdict(Kind::kPutOff, look.why, look.seen);
  if (look.found == Found::kPasses) return Verdict(Kind::kInstall, std::string(), look.seen);
  // A refusal is a verdict only on a file the import has seen hold still:
  // its own watch decides, file times can only lengthen it.
  if (!look.ours) {
    const std::int64_t watched = look.stillFor.count();
    const std::int64_t settleNs = std::chrono::nanoseconds(rule.settle).count();
    const std::int64_t left =
        std::max(watched < settleNs ? settleNs - watched : 0, rule.TimeLeft(look.left));
    if (left > 0) {
      return Verdict(Kind::kPutOff,
                     look.why + ", but it has not been seen to hold still for " +
                         std::to_string(rule.settle.count()) + " ms (still being written?)",
                     look.seen, left);
    }
  }
  return Verdict(Kind::kRefuse, look.why, look.seen);
}

}  // namespace _korva_vi::offline_import
