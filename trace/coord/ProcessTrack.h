// The track filter: cleans a live stream of one device's positions by
// dropping spikes (sharp out-and-back excursions, and jumps far faster than
// the track's mean speed). Each point is judged once two later points have
// arrived. The history is process-wide and guarded by one lock; the noise
// filters work on copies and never change it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tracesdk {

struct TrackPoint {
  double latitude = 0;
  double longitude = 0;
  double radius = 0;
  std::int64_t loc_time = 0;
  // Within 0.000001 degree on both axes and at the same time.
  bool operator==(const TrackPoint& other) const;
};

class ProcessTrack {
 public:
  // Appends to the history; a gap of 300 s or more starts a new track.
  static void add_point(const TrackPoint& point);
  // True with latitude, longitude, time and radius of the point handed back.
  static bool do_process(double out[4]);
  // Empties the history; the next point is not tested for a gap.
  static void clear_track_data();
  static std::vector<TrackPoint> history();

  // Each removes noise from `points` and answers false when `judged` is noise.
  static bool handle_noise_angle(std::vector<TrackPoint>& points, const TrackPoint& judged);
  static bool handle_noise_speed(std::vector<TrackPoint>& points, const TrackPoint& judged);
  static bool _filter_noise_by_angle(std::vector<TrackPoint>& points, unsigned& removed,
                                     const TrackPoint& judged);
  static bool _filter_noise_by_speed(std::vector<TrackPoint>& points, unsigned& removed,
                                     const TrackPoint& judged);

  // False when `point` is one of a position that recurs out of order.
  static bool handle_error_repeat(const TrackPoint& point);
  // Clusters a copy of the history; true when its newest point survives
  // unchanged (the clustering labels records and moves no point).
  static bool handle_noise_cluster();

 private:
  static std::mutex s_mutex;
  static std::vector<TrackPoint> s_point_vec;
  static TrackPoint s_last_point;
};

}  // namespace tracesdk
