// Density clustering of a track: labels each point with a cluster number
// (or -1 for noise) from how reachable its neighbours are at the speeds and
// turns the track shows. Works on its own records; never changes the points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "trace/coord/ProcessTrack.h"

namespace tracesdk {

struct TraceDbscanInfo {
  double latitude = 0;
  double longitude = 0;
  std::int64_t loc_time = 0;
  double speed = 0;      // metres per second from the previous point
  double direction = 0;  // degrees clockwise from north, from the previous point
  bool visited = false;
  std::int32_t cluster = -1;
};

class ClusterProcessor {
 public:
  // Fewer than 3 points: nothing is labelled.
  void process(const std::vector<TrackPoint>& points);
  const std::vector<TraceDbscanInfo>& records() const { return records_; }

 private:
  void process_by_cluster();
  void init_dbscan_info_vec(const std::vector<TrackPoint>& points);
  std::vector<std::size_t> region_query(std::size_t p, std::size_t& span) const;
  void expand_cluster(std::int32_t cluster, std::vector<std::size_t> seeds);
  bool can_reach(std::size_t a, std::size_t b) const;
  void merge_neighbor_loc_vec(std::vector<std::size_t>& seeds,
                              const std::vector<std::size_t>& region) const;
  static bool dense(const std::vector<std::size_t>& region, std::size_t span);

  std::vector<TraceDbscanInfo> records_;
  std::size_t window_ = 10;
};

}  // namespace tracesdk
