/*
 * Fetches a track page by page through the trace SDK and merges the pages into one list. The first
 * answer fixes how many more pages to request; a dispatch group counts those down, and once it is
 * empty complete() sorts, fills in headings and calls the handler. stage_ tells
 * onQueryHistoryTrack which kind of answer it holds, so it is set before the requests it covers go
 * out.
 */
#include "demo/history/LUHistoryViewModel.h"

#include <KorvaTraceSDK/PNXTrackAction.h>

#include <algorithm>
#include <cmath>

#include "demo/common/LUConst.h"
#include "demo/history/LUHistoryPage.h"
#include "platform/base/log.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr PNXCoordType kOutputCoordType = 3;  // kr09ll
constexpr std::uint64_t kAscendingByTime = 1;

}  // namespace

std::shared_ptr<LUHistoryViewModel> LUHistoryViewModel::create() {
  return std::shared_ptr<LUHistoryViewModel>(new LUHistoryViewModel);
}

void LUHistoryViewModel::queryHistoryWithParam(std::shared_ptr<LUHistoryTrackParam> param) {
  points_.clear();
  param_ = std::move(param);
  stage_ = Stage::AwaitingFirstPage;
  auto self = shared_from_this();
  korva::DispatchQueue::global()->async([self] { self->sendPage(1); });
}

void LUHistoryViewModel::sendPage(std::uint64_t pageIndex) {
  // A null parameter falls back to a default-built one; complete() then fills in no headings.
  const LUHistoryTrackParam empty;
  const LUHistoryTrackParam& p = param_ ? *param_ : empty;
  const PNXQueryHistoryTrackRequest request(
      p.entityName, p.startTime, p.endTime, p.isProcessed, p.processOption, p.supplementMode,
      kOutputCoordType, kAscendingByTime, pageIndex, kPageSize, LUConst::serviceID(), pageIndex);
  PNXTrackAction::sharedInstance().queryHistoryTrackWith(&request, shared_from_this());
}

void LUHistoryViewModel::onQueryHistoryTrack(korva::Data response) {
  const auto page = lu::decodeHistoryPage(
      std::string_view(reinterpret_cast<const char*>(response.data()), response.size()));
  if (page && page->ok) points_.insert(points_.end(), page->points.begin(), page->points.end());

  if (stage_ == Stage::AwaitingFurtherPages) {
    // The count keeps an answer beyond the pages asked for from leaving the group more often than
    // it was entered.
    if (outstandingPages_ > 0) {
      --outstandingPages_;
      historyDispatchGroup_.leave();
    }
    return;
  }
  if (stage_ != Stage::AwaitingFirstPage) return;
  if (!page || !page->ok) {
    // A failed first page ends the query: the screen keeps what it shows.
    stage_ = Stage::Ended;
    return;
  }
  firstResponseSize_ = page->size;
  total_ = page->total;
  // A first page of no points says nothing about the pages after it.
  std::uint64_t further = firstResponseSize_ == 0 ? 0 : total_ / firstResponseSize_;
  // With 1000 points on the first page, a total of 500000 gives 500, cut to 200: the handler then
  // gets a partial track.
  if (further > kMaxFurtherPages) {
    korva::log::info("demo", "HISTORY TRACK查询页数过多，只再请求" +
                                 std::to_string(kMaxFurtherPages) + "页，共" +
                                 std::to_string(further) + "页");
    further = kMaxFurtherPages;
  }
  stage_ = Stage::AwaitingFurtherPages;
  outstandingPages_ = further;
  // Page 1 is already in, hence k + 2: a total of 2500 with 1000 on the first page gives 2, so
  // pages 2 and 3.
  for (std::uint64_t k = 0; k < further; ++k) {
    // Entered before sending, so the group is never empty while an answer is due.
    historyDispatchGroup_.enter();
    sendPage(k + 2);
  }
  auto self = shared_from_this();
  historyDispatchGroup_.notify(korva::DispatchQueue::global(), [self] { self->complete(); });
}

void LUHistoryViewModel::complete() {
  stage_ = Stage::Ended;
  // Sorted before the headings, which need neighbours in time; points with equal loctime keep
  // their arrival order.
  std::stable_sort(points_.begin(), points_.end(),
                   [](const auto& a, const auto& b) { return a.loctime < b.loctime; });
  if (param_ && !param_->isProcessed) fillHeadings(points_);
  if (completionHandler) completionHandler(points_);
}

double LUHistoryViewModel::getRadianFromDegree(double degrees) { return kPi * degrees / 180; }

double LUHistoryViewModel::getDegreeFromRadian(double radians) { return 180 * radians / kPi; }

double LUHistoryViewModel::mapGeometryDirectionToGPSDirection(double degrees) {
  return degrees < 0 ? degrees + 360 : degrees;
}

void LUHistoryViewModel::fillHeadings(std::vector<LUHistoryTrackPoint>& points) {
  // Comparing i + 1 also covers an empty list, where size() - 1 would wrap round.
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const double phi1 = getRadianFromDegree(points[i].coordinate.latitude);
    const double lambda1 = getRadianFromDegree(points[i].coordinate.longitude);
    const double phi2 = getRadianFromDegree(points[i + 1].coordinate.latitude);
    const double lambda2 = getRadianFromDegree(points[i + 1].coordinate.longitude);
    const double dLambda = lambda2 - lambda1;
    // y and x are the east and north parts of the great-circle bearing, so atan2(y, x) counts
    // clockwise from north: from latitude 0, longitude 0 to latitude 0, longitude -1 it gives -90,
    // mapped to 270.
    const double y = std::sin(dLambda) * std::cos(phi2);
    const double x =
        std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dLambda);
    double bearing = mapGeometryDirectionToGPSDirection(getDegreeFromRadian(std::atan2(y, x)));
    // Coordinates that are not numbers give no bearing; the point keeps its own.
    if (!std::isfinite(bearing)) continue;
    // A bearing a hair west of north rounds up to 360 when 360 is added.
    if (bearing >= 360) bearing = 0;
    points[i].direction = static_cast<std::uint64_t>(std::trunc(bearing));
  }
}
