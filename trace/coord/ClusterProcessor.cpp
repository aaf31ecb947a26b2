/*
 * Labels track points with a density clustering that follows the order of the track instead of
 * searching in space. Speeds and directions are computed for the records first, because can_reach
 * judges every pair from them; region_query then collects reachable points around an index and
 * dense decides whether they suffice. Clusters grow from dense points through a list of seeds,
 * with the visited flag ensuring that each record is queried once.
 */
#include "trace/coord/ClusterProcessor.h"

#include <algorithm>
#include <cmath>

#include "trace/coord/CJWDHelper.h"

namespace tracesdk {

namespace {
constexpr double kNearby = 30;       // metres: always reachable
constexpr double kMaxSpeed = 100;    // metres per second: a speed no device reaches
constexpr double kMaxTurnRate = 20;  // degrees per second
}  // namespace

void ClusterProcessor::process(const std::vector<TrackPoint>& points) {
  records_.clear();
  if (points.size() < 3) return;
  init_dbscan_info_vec(points);
  // In points to each side: 400 points give 20, while 30 points give the minimum of 10.
  window_ = std::max<std::size_t>(10, points.size() / 20);
  process_by_cluster();
}

void ClusterProcessor::init_dbscan_info_vec(const std::vector<TrackPoint>& points) {
  std::size_t n = points.size();
  records_.assign(n, TraceDbscanInfo{});
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const TrackPoint& from = points[i];
    const TrackPoint& to = points[i + 1];
    TraceDbscanInfo& record = records_[i + 1];
    record.latitude = to.latitude;
    record.longitude = to.longitude;
    record.loc_time = to.loc_time;
    double bearing = 0;
    double d =
        CJWDHelper::distance(from.longitude, from.latitude, to.longitude, to.latitude, &bearing);
    // A point that has not moved has no usable bearing, so it inherits the motion of the record
    // before it.
    if (d < 0.000001) {
      record.speed = records_[i].speed;
      record.direction = records_[i].direction;
    } else if (from.loc_time == to.loc_time) {
      record.speed = 0;
      record.direction = bearing;
    } else {
      record.speed = d / std::fabs(static_cast<double>(to.loc_time - from.loc_time));
      record.direction = bearing;
    }
  }
  records_[0].latitude = points[0].latitude;
  records_[0].longitude = points[0].longitude;
  records_[0].loc_time = points[0].loc_time;
  // The first point has no predecessor and borrows the motion of the second, so this must follow
  // the loop.
  records_[0].speed = records_[1].speed;
  records_[0].direction = records_[1].direction;
}

bool ClusterProcessor::can_reach(std::size_t a, std::size_t b) const {
  const TraceDbscanInfo& ra = records_[a];
  const TraceDbscanInfo& rb = records_[b];
  double d = CJWDHelper::distance(ra.longitude, ra.latitude, rb.longitude, rb.latitude);
  if (d < kNearby) return true;
  if (ra.speed > kMaxSpeed || rb.speed > kMaxSpeed) return false;
  double t = std::fabs(static_cast<double>(rb.loc_time - ra.loc_time));
  // The speed comes from a and the record before it, so callers pass the earlier index as a.
  double v = ra.speed;
  if (a > 0 && records_[a - 1].speed <= kMaxSpeed) v = (ra.speed + records_[a - 1].speed) / 2;
  // At 5 m/s over 10 s the limit is 50 + 150 = 200 m. With equal times it is 0, so points 30 m or
  // more apart are then unreachable.
  double limit = v * t + std::floor(3 * t * t / 2);
  bool turnAccepted = true;
  if (t != 0) {
    double turn = std::fabs(ra.direction - rb.direction);
    // Directions 350 and 10 differ by 340, which is really a turn of 20.
    if (turn > 180) turn = 360 - turn;
    turnAccepted = turn / t <= kMaxTurnRate;
  }
  return turnAccepted && d <= limit;
}

std::vector<std::size_t> ClusterProcessor::region_query(std::size_t p, std::size_t& span) const {
  std::size_t n = records_.size();
  // An empty region is never dense, since dense asks for at least one member; a point cut off from
  // a direct neighbour therefore starts no cluster.
  if ((p > 0 && !can_reach(p - 1, p)) || (p + 1 < n && !can_reach(p, p + 1))) {
    span = 2;
    return {};
  }
  std::vector<std::size_t> region{p};
  std::size_t lo = p > window_ ? p - window_ : 0;
  std::size_t hi = std::min(n - 1, p + window_);
  std::size_t anchor = p;
  for (std::size_t e = p; e-- > lo;) {
    if (can_reach(e, anchor)) {
      region.push_back(e);
      // The next candidate is tested against the last accepted point, so the chain steps over an
      // outlier.
      anchor = e;
    }
  }
  anchor = p;
  for (std::size_t e = p + 1; e <= hi; ++e) {
    if (can_reach(anchor, e)) {
      region.push_back(e);
      anchor = e;
    }
  }
  span = hi - lo;
  return region;
}

bool ClusterProcessor::dense(const std::vector<std::size_t>& region, std::size_t span) {
  // A full window of 10 on both sides has span 20 and needs 6 members, p included.
  return region.size() >= std::max<std::size_t>(1, 3 * span / 10);
}

void ClusterProcessor::merge_neighbor_loc_vec(std::vector<std::size_t>& seeds,
                                              const std::vector<std::size_t>& region) const {
  for (std::size_t member : region) {
    if (!records_[member].visited) seeds.push_back(member);
  }
}

void ClusterProcessor::expand_cluster(std::int32_t cluster, std::vector<std::size_t> seeds) {
  // Indexed because seeds grows inside the loop, which would invalidate iterators. Duplicates in
  // it are harmless: a visited seed is not queried again.
  for (std::size_t k = 0; k < seeds.size(); ++k) {
    std::size_t seed = seeds[k];
    if (!records_[seed].visited) {
      records_[seed].visited = true;
      std::size_t span = 0;
      std::vector<std::size_t> region = region_query(seed, span);
      if (dense(region, span)) merge_neighbor_loc_vec(seeds, region);
    }
    // A seed that is not dense still joins the cluster but adds no seeds; a label from an earlier
    // cluster is kept.
    if (records_[seed].cluster == -1) records_[seed].cluster = cluster;
  }
}

void ClusterProcessor::process_by_cluster() {
  std::int32_t next = 0;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (records_[i].visited) continue;
    records_[i].visited = true;
    std::size_t span = 0;
    std::vector<std::size_t> region = region_query(i, span);
    if (!dense(region, span)) {
      // Not final: a later cluster that reaches this point can still label it.
      records_[i].cluster = -1;
    } else {
      expand_cluster(next++, std::move(region));
    }
  }
}

}  // namespace tracesdk
