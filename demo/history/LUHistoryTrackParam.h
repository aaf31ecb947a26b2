// The parameters of one history-track query, handed between the track
// screen and its parameter screen. A plain value holder; the process option
// is shared, not copied, so the screen that edits it and the query that sends
// it see one object. Main thread while edited; read by the view model's
// background tasks once a query has started.
#pragma once

#include <KorvaTraceSDK/PNXTrackRequest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct LUHistoryTrackParam {
  std::optional<std::string> entityName;
  std::uint64_t startTime = 0;  // UNIX seconds
  std::uint64_t endTime = 0;
  // The process option counts only when the service is asked to process.
  bool isProcessed = false;
  std::shared_ptr<PNXQueryTrackProcessOption> processOption;
  // 1 no supplement, 2 straight line, 3 driving, 4 riding, 5 walking.
  std::uint64_t supplementMode = 0;

  // What both history screens start from: a denoised, vacuated walking track
  // not matched to roads, unprocessed, with no supplement; entity and times
  // are the caller's.
  static std::shared_ptr<LUHistoryTrackParam> withDefaultProcessing() {
    auto p = std::make_shared<LUHistoryTrackParam>();
    p->isProcessed = false;
    p->processOption = std::make_shared<PNXQueryTrackProcessOption>();
    p->processOption->denoise = true;
    p->processOption->vacuate = true;
    p->processOption->mapMatch = false;
    p->processOption->radiusThreshold = 0;
    p->processOption->transportMode = 3;  // walking
    p->supplementMode = 1;                // no supplement
    return p;
  }
};
