// The four delegate protocols of the query facades. Every answer is one
// JSON object ("status", "message", "tag" and whatever the service or the
// local manager adds) written as pretty-printed UTF-8 text; each call gets a
// fresh copy that belongs to the receiver.
//
// Every callback is optional. A delegate that leaves a callback out says so in
// respondsTo(); the SDK then neither answers nor carries out that operation.
// Refusals made before anything is sent arrive on the caller's thread before
// the call returns; answers of the trace service arrive on the query answer
// queue (the main queue before the trace manager exists).
#pragma once
#include "platform/base/paths.h"

class PNXTrackDelegate {
 public:
  enum class Method {
    onAddCustomTrackPoint,
    onBatchAddCustomTrackPoint,
    onQueryTrackLatestPoint,
    onQueryTrackDistance,
    onQueryHistoryTrack,
    onQueryTrackCacheInfo,
    onClearTrackCache,
  };

  virtual ~PNXTrackDelegate() = default;

  // Whether the delegate takes `method`; every method by default.
  virtual bool respondsTo(Method method) const {
    (void)method;
    return true;
  }

  virtual void onAddCustomTrackPoint(korva::Data response) { (void)response; }
  virtual void onBatchAddCustomTrackPoint(korva::Data response) { (void)response; }
  virtual void onQueryTrackLatestPoint(korva::Data response) { (void)response; }
  virtual void onQueryTrackDistance(korva::Data response) { (void)response; }
  virtual void onQueryHistoryTrack(korva::Data response) { (void)response; }
  virtual void onQueryTrackCacheInfo(korva::Data response) { (void)response; }
  virtual void onClearTrackCache(korva::Data response) { (void)response; }
};

class PNXEntityDelegate {
 public:
  enum class Method {
    onAddEntity,
    onDeleteEntity,
    onUpdateEntity,
    onQueryEntity,
    onEntitySearch,
    onEntityBoundSearch,
    onEntityAroundSearch,
    onEntityPolygonSearch,
    onEntityDistrictSearch,
  };

  virtual ~PNXEntityDelegate() = default;

  // Whether the delegate takes `method`; every method by default.
  virtual bool respondsTo(Method method) const {
    (void)method;
    return true;
  }

  virtual void onAddEntity(korva::Data response) { (void)response; }
  virtual void onDeleteEntity(korva::Data response) { (void)response; }
  virtual void onUpdateEntity(korva::Data response) { (void)response; }
  virtual void onQueryEntity(korva::Data response) { (void)response; }
  virtual void onEntitySearch(korva::Data response) { (void)response; }
  virtual void onEntityBoundSearch(korva::Data response) { (void)response; }
  virtual void onEntityAroundSearch(korva::Data response) { (void)response; }
  virtual void onEntityPolygonSearch(korva::Data response) { (void)response; }
  virtual void onEntityDistrictSearch(korva::Data response) { (void)response; }
};

class PNXFenceDelegate {
 public:
  enum class Method {
    onCreateLocalFence,
    onDeleteLocalFence,
    onUpdateLocalFence,
    onQueryLocalFence,
    onQueryLocalFenceStatus,
    onQueryLocalFenceStatusByCustomLocation,
    onQueryLocalFenceHistoryAlarm,
    onCreateServerFence,
    onDeleteServerFence,
    onUpdateServerFence,
    onQueryServerFence,
    onQueryServerFenceStatus,
    onQueryServerFenceStatusByCustomLocation,
    onQueryServerFenceHistoryAlarm,
    onBatchQueryServerFenceHistoryAlarm,
  };

  virtual ~PNXFenceDelegate() = default;

  // Whether the delegate takes `method`; every method by default.
  virtual bool respondsTo(Method method) const {
    (void)method;
    return true;
  }

  virtual void onCreateLocalFence(korva::Data response) { (void)response; }
  virtual void onDeleteLocalFence(korva::Data response) { (void)response; }
  virtual void onUpdateLocalFence(korva::Data response) { (void)response; }
  virtual void onQueryLocalFence(korva::Data response) { (void)response; }
  virtual void onQueryLocalFenceStatus(korva::Data response) { (void)response; }
  virtual void onQueryLocalFenceStatusByCustomLocation(korva::Data response) { (void)response; }
  virtual void onQueryLocalFenceHistoryAlarm(korva::Data response) { (void)response; }
  virtual void onCreateServerFence(korva::Data response) { (void)response; }
  virtual void onDeleteServerFence(korva::Data response) { (void)response; }
  virtual void onUpdateServerFence(korva::Data response) { (void)response; }
  virtual void onQueryServerFence(korva::Data response) { (void)response; }
  virtual void onQueryServerFenceStatus(korva::Data response) { (void)response; }
  virtual void onQueryServerFenceStatusByCustomLocation(korva::Data response) { (void)response; }
  virtual void onQueryServerFenceHistoryAlarm(korva::Data response) { (void)response; }
  virtual void onBatchQueryServerFenceHistoryAlarm(korva::Data response) { (void)response; }
};

class PNXAnalysisDelegate {
 public:
  enum class Method {
    onAnalyzeStayPoint,
    onAnalyzeDrivingBehaviour,
  };

  virtual ~PNXAnalysisDelegate() = default;

  // Whether the delegate takes `method`; every method by default.
  virtual bool respondsTo(Method method) const {
    (void)method;
    return true;
  }

  virtual void onAnalyzeStayPoint(korva::Data response) { (void)response; }
  virtual void onAnalyzeDrivingBehaviour(korva::Data response) { (void)response; }
};
