// Every screen decodes the trace SDK's answers with the same functions; the
// bytes come from a server. None of them may crash on any input, and the
// readings stay within their widths.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "demo/common/LUAnswer.h"
#include "demo/common/LUScreenAnswers.h"
#include "demo/history/LUHistoryPage.h"
#include "demo/entity/LUEntityAnswers.h"
#include "demo/fence/LUFenceAnswers.h"

namespace {

// Tries each typed reader on every value, whatever its real type, so wrong types and absent keys
// get read as well as good ones. The root is depth 0, and values at depth 65 or more are skipped,
// which bounds the recursion on deeply nested input.
void walk(const lu::Value& v, int depth) {
  if (depth > 64) return;
  (void)lu::readInt32(&v, "status");
  (void)lu::readUInt32(&v, "loc_time");
  (void)lu::readUInt64(&v, "fence_id");
  (void)lu::readInt64(&v, "size");
  (void)lu::readDouble(&v, "latitude");
  (void)lu::readString(&v, "message");
  (void)lu::readObject(&v, "latest_location");
  if (const auto* a = v.ifArray())
    for (const auto& item : *a) walk(item, depth + 1);
  if (const auto* d = v.ifDictionary())
    for (const auto& [key, item] : *d) walk(item, depth + 1);
}

}  // namespace

// libFuzzer calls this once per input. The same bytes go to every decoder and the results are
// discarded, since the run looks for crashes and not for right answers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto answer = lu::decodeAnswer("", bytes);
  // Input that doesn't decode leaves no tree to walk, but the decoders below still get the raw
  // bytes.
  if (answer) walk(answer->root, 0);
  (void)lu::decodeCacheSummary(bytes);
  (void)lu::decodeLatestPoint(bytes);
  (void)lu::decodeHistoryPage(bytes);
  (void)lu::cacheSizeOfText(bytes);
  (void)lu::decodeEntityList(bytes);
  (void)lu::decodePlainAnswer("Entity Delete", bytes);
  (void)lu::decodeBoundSearch(bytes);
  // The fence decoders take the kind as a parameter, so each input is tried with both.
  for (const lu::FenceKind kind : {lu::FenceKind::Local, lu::FenceKind::Server}) {
    (void)lu::decodeFenceList(kind, bytes);
    (void)lu::decodeFenceResult(kind, lu::FenceOperation::Update, bytes);
    (void)lu::decodeFenceStatus(kind, bytes);
    (void)lu::decodeFenceAlarms(kind, bytes);
  }
  (void)lu::doubleValueOfText(bytes);
  (void)lu::denoiseOfText(bytes);
  return 0;
}
