/*
 * Keeps a shared history of positions and decides which of them to hand back. A caller adds a
 * point and then calls do_process, which copies the history under the lock and filters the copy
 * after releasing it. The angle filter runs first and the speed filter sees only what it left;
 * each repeats its pass, because removing a point changes the neighbours of others. The repeat and
 * cluster checks stand apart from do_process and read the history on their own.
 */
#include "trace/coord/ProcessTrack.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "trace/coord/CJWDHelper.h"
#include "trace/coord/ClusterProcessor.h"

namespace tracesdk {

namespace {

constexpr std::int64_t kTrackGap = 300;
constexpr std::size_t kMaxHistory = 300;
constexpr std::size_t kTrimmed = 10;
constexpr double kGroupSpacing = 10;  // metres
constexpr double kSpikeAngle = 20;    // degrees
constexpr double kSpeedMargin = 20;   // metres per second above the mean
constexpr double kSamePosition = 0.000001;

double metres(const TrackPoint& from, const TrackPoint& to) {
  return CJWDHelper::distance(from.longitude, from.latitude, to.longitude, to.latitude);
}

// Keeps the unmarked points, in order.
unsigned removeMarked(std::vector<TrackPoint>& points, const std::vector<bool>& marked) {
  std::vector<TrackPoint> kept;
  kept.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!marked[i]) kept.push_back(points[i]);
  }
  unsigned removed = static_cast<unsigned>(points.size() - kept.size());
  points = std::move(kept);
  return removed;
}

using Pass = bool (*)(std::vector<TrackPoint>&, unsigned&, const TrackPoint&);

// Repeats a pass until it removes nothing or finds the judged point noisy.
bool repeatPasses(std::vector<TrackPoint>& points, const TrackPoint& judged, Pass pass) {
  if (points.size() < 3) return true;
  // Ends because each further round needs at least one point removed by the last.
  for (;;) {
    unsigned removed = 0;
    bool ok = pass(points, removed, judged);
    if (!ok || removed == 0) return ok;
  }
}

void writePoint(const TrackPoint& p, double out[4]) {
  out[0] = p.latitude;
  out[1] = p.longitude;
  out[2] = static_cast<double>(p.loc_time);
  out[3] = p.radius;
}

}  // namespace

// The radius is not compared, so two fixes that differ only in radius are equal.
bool TrackPoint::operator==(const TrackPoint& other) const {
  return std::fabs(longitude - other.longitude) <= kSamePosition &&
         std::fabs(latitude - other.latitude) <= kSamePosition && loc_time == other.loc_time;
}

// Guards both statics below. It is not recursive, so code that holds it must not call history() or
// another method that locks.
std::mutex ProcessTrack::s_mutex;
std::vector<TrackPoint> ProcessTrack::s_point_vec;
TrackPoint ProcessTrack::s_last_point;

void ProcessTrack::add_point(const TrackPoint& point) {
  std::lock_guard lock(s_mutex);
  // A time of 0 means there is no last point to measure a gap from; clear_track_data relies on
  // this and resets only the time.
  if (s_last_point.loc_time > 0) {
    std::int64_t gap = point.loc_time - s_last_point.loc_time;
    if (gap >= kTrackGap || gap <= -kTrackGap) s_point_vec.clear();
  }
  s_point_vec.push_back(point);
  s_last_point = point;
}

bool ProcessTrack::do_process(double out[4]) {
  std::vector<TrackPoint> working;
  {
    std::lock_guard lock(s_mutex);
    std::size_t n = s_point_vec.size();
    if (n <= 9) {
      writePoint(s_last_point, out);
      return true;
    }
    // The ninth point went out when it arrived, and at 12 points the third newest is the tenth.
    // Returning nothing at 10 and 11 therefore neither skips nor repeats a point.
    if (n == 10 || n == 11) return false;
    // Trimming 301 points leaves 291. The judged point is counted from the end, so dropping the
    // oldest does not change which one it is.
    if (n > kMaxHistory) s_point_vec.erase(s_point_vec.begin(), s_point_vec.begin() + kTrimmed);
    working = s_point_vec;
  }
  // A copy, because the filters replace the contents of working and a reference into it would
  // dangle.
  TrackPoint judged = working[working.size() - 3];
  if (handle_noise_angle(working, judged) && handle_noise_speed(working, judged)) {
    writePoint(judged, out);
    return true;
  }
  return false;
}

void ProcessTrack::clear_track_data() {
  std::lock_guard lock(s_mutex);
  s_point_vec.clear();
  s_last_point.loc_time = 0;
}

std::vector<TrackPoint> ProcessTrack::history() {
  std::lock_guard lock(s_mutex);
  return s_point_vec;
}

bool ProcessTrack::handle_noise_angle(std::vector<TrackPoint>& points, const TrackPoint& judged) {
  return repeatPasses(points, judged, &_filter_noise_by_angle);
}

bool ProcessTrack::handle_noise_speed(std::vector<TrackPoint>& points, const TrackPoint& judged) {
  return repeatPasses(points, judged, &_filter_noise_by_speed);
}

bool ProcessTrack::_filter_noise_by_angle(std::vector<TrackPoint>& points, unsigned& removed,
                                          const TrackPoint& judged) {
  removed = 0;
  // Groups of closely spaced points (a stop or a crawl), as first and last index.
  std::vector<std::pair<std::size_t, std::size_t>> groups;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Measured from the previous point, not from the first of the group, so a slow crawl can
    // stretch one group over a long way.
    if (i == 0 || metres(points[i - 1], points[i]) >= kGroupSpacing) {
      groups.push_back({i, i});
    } else {
      groups.back().second = i;
    }
  }
  if (groups.size() < 3) return true;
  std::vector<bool> marked(points.size(), false);
  std::size_t j = 0;
  while (j + 2 < groups.size()) {
    const TrackPoint& a = points[groups[j].first];
    const TrackPoint& b = points[groups[j + 1].first];
    const TrackPoint& c = points[groups[j + 2].first];
    JWD ja(a.longitude, a.latitude);
    JWD jb(b.longitude, b.latitude);
    JWD jc(c.longitude, c.latitude);
    // When a and c coincide, the two sides are measured with the radii of different points and can
    // differ slightly. The cosine may then exceed 1 and angle() give NaN, which would not compare
    // below kSpikeAngle, so this case is tested by itself.
    bool backAgain = std::fabs(ja.longitude - jc.longitude) < kSamePosition &&
                     std::fabs(ja.latitude - jc.latitude) < kSamePosition;
    if (backAgain || CJWDHelper::angle(ja, jb, jc) < kSpikeAngle) {
      for (std::size_t k = groups[j + 1].first; k <= groups[j + 1].second; ++k) {
        // Returns before anything is removed, so this pass leaves points as it found them.
        if (points[k] == judged) return false;
        marked[k] = true;
      }
      // Skips the marked group, so that the next angle does not start from a point about to be
      // removed.
      j += 2;
    } else {
      j += 1;
    }
  }
  removed = removeMarked(points, marked);
  return true;
}

bool ProcessTrack::_filter_noise_by_speed(std::vector<TrackPoint>& points, unsigned& removed,
                                          const TrackPoint& judged) {
  removed = 0;
  std::size_t m = points.size();
  if (m < 3) return true;
  std::vector<double> speeds(m, 0);
  double total = 0;
  for (std::size_t i = 1; i < m; ++i) {
    std::int64_t dt = points[i].loc_time - points[i - 1].loc_time;
    speeds[i] = dt == 0 ? 0 : metres(points[i - 1], points[i]) / std::fabs(static_cast<double>(dt));
    total += speeds[i];
  }
  // There are m - 1 speeds, as speeds[0] is only a filler. Seven steps at 5 m/s and two at 200 m/s
  // have a mean of about 48 and a threshold of about 68.
  double threshold = total / static_cast<double>(m - 1) + kSpeedMargin;
  std::vector<bool> marked(m, false);
  for (std::size_t i = 1; i + 1 < m; ++i) {
    // Both the way in and the way out must be fast; a lasting jump has one fast step and stays.
    // The first and last points lack one of the two and are never marked.
    if (speeds[i] > threshold && speeds[i + 1] > threshold) {
      if (points[i] == judged) return false;
      marked[i] = true;
    }
  }
  removed = removeMarked(points, marked);
  return true;
}

bool ProcessTrack::handle_error_repeat(const TrackPoint& point) {
  std::lock_guard lock(s_mutex);
  if (s_point_vec.size() < 3) return true;
  std::map<std::string, std::vector<std::size_t>> occurrences;
  for (std::size_t i = 0; i < s_point_vec.size(); ++i) {
    char key[64];
    // The key rounds to six decimals, so fixes that print alike count as one position.
    std::snprintf(key, sizeof key, "%f,%f", s_point_vec[i].longitude, s_point_vec[i].latitude);
    occurrences[key].push_back(i);
  }
  for (const auto& [key, indices] : occurrences) {
    bool outOfOrder = false;
    for (std::size_t k = 1; k < indices.size(); ++k) {
      // Indices are in ascending order: 3, 4, 5 is a device standing still, while 0, 2 means it
      // was elsewhere in between.
      if (indices[k] - indices[k - 1] >= 2) outOfOrder = true;
    }
    if (!outOfOrder) continue;
    for (std::size_t index : indices) {
      if (s_point_vec[index] == point) return false;
    }
  }
  return true;
}

bool ProcessTrack::handle_noise_cluster() {
  std::vector<TrackPoint> copy = history();
  if (copy.empty()) return true;
  ClusterProcessor processor;
  processor.process(copy);
  // The lock is not held while clustering, so another thread may add a point or clear the history
  // meanwhile; the answer is then false unless the newest point still matches.
  std::vector<TrackPoint> now = history();
  return !now.empty() && copy.back() == now.back();
}

}  // namespace tracesdk
