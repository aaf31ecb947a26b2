// Fetches an entity's whole history track for a time span: the first page,
// then every further page at once, all collected, ordered by time, given
// headings when the service did not process the track, and handed to the
// completion handler. One view model serves one query.
//
// Threads: queryHistoryWithParam may be called on any thread (the first
// request goes out from the global queue). Answers arrive one at a time on
// the trace SDK's answer queue; the completion (sort, headings, handler)
// runs on the global queue, never on the main queue. Failures are only
// logged.
//
// The first answer to arrive is the first page's: further pages are asked
// only once it is in. Every further answer, failed or unreadable ones too,
// counts as answered, so one failed page cannot hold the completion back.
#pragma once

#include <KorvaTraceSDK/PNXQueryDelegate.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "demo/history/LUHistoryTrackParam.h"
#include "demo/history/LUHistoryTrackPoint.h"
#include "platform/base/dispatch.h"

class LUHistoryViewModel : public PNXTrackDelegate,
                           public std::enable_shared_from_this<LUHistoryViewModel> {
 public:
  using CompletionHandler = std::function<void(const std::vector<LUHistoryTrackPoint>&)>;

  // Points a page holds.
  static constexpr std::uint64_t kPageSize = 1000;
  // "total" comes from the service: at most this many further pages are
  // asked, whatever it claims.
  static constexpr std::uint64_t kMaxFurtherPages = 200;

  static std::shared_ptr<LUHistoryViewModel> create();

  // Set before the query starts; receives the model's own list.
  CompletionHandler completionHandler;

  // Empties the list, keeps the parameter and sends the first page's request
  // from the global queue.
  void queryHistoryWithParam(std::shared_ptr<LUHistoryTrackParam> param);

  bool respondsTo(Method method) const override { return method == Method::onQueryHistoryTrack; }
  void onQueryHistoryTrack(korva::Data response) override;

  static double getRadianFromDegree(double degrees);
  static double getDegreeFromRadian(double radians);
  // A bearing of -180 to 180 as one of 0 to 360.
  static double mapGeometryDirectionToGPSDirection(double degrees);
  // Gives every point but the last the whole degrees of its bearing towards
  // the next point (truncated: 359.7 gives 359).
  static void fillHeadings(std::vector<LUHistoryTrackPoint>& points);

  // For tests and the completion: the answer-queue state once it is quiet.
  const std::vector<LUHistoryTrackPoint>& points() const { return points_; }
  std::uint64_t firstResponseSize() const { return firstResponseSize_; }
  std::uint64_t total() const { return total_; }
  const std::shared_ptr<LUHistoryTrackParam>& param() const { return param_; }

 private:
  LUHistoryViewModel() = default;
  void sendPage(std::uint64_t pageIndex);
  void complete();

  enum class Stage { Idle, AwaitingFirstPage, AwaitingFurtherPages, Ended };

  // Written on the answer queue while the query runs; read by the
  // completion once the group is empty.
  std::vector<LUHistoryTrackPoint> points_;
  korva::DispatchGroup historyDispatchGroup_;
  std::uint64_t firstResponseSize_ = 0;
  std::uint64_t total_ = 0;
  std::shared_ptr<LUHistoryTrackParam> param_;
  Stage stage_ = Stage::Idle;
  std::uint64_t outstandingPages_ = 0;
};
