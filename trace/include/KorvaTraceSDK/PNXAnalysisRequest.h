// Requests and the threshold option of the stay-point and driving-behaviour
// analyses. The process and threshold options are shared with the caller.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <KorvaTraceSDK/PNXAPIBaseRequest.h>
#include <KorvaTraceSDK/PNXTrackRequest.h>

// A default-made request has no entity name, zero times and no process option; fields can be
// filled in one by one afterwards, as they are all public.
class PNXStayPointAnalysisRequest : public PNXAPIBaseRequest {
 public:
  PNXStayPointAnalysisRequest() = default;
  // The four numbers after the name share one type, so swapping the stay time and the stay radius,
  // say, compiles silently. Service id and tag come last and go to the base.
  PNXStayPointAnalysisRequest(std::optional<std::string> entityName, std::uint64_t startTime,
                              std::uint64_t endTime, std::uint64_t stayTime,
                              std::uint64_t stayRadius,
                              std::shared_ptr<PNXQueryTrackProcessOption> processOption,
                              PNXCoordType outputCoordType, std::uint64_t serviceID,
                              std::uint64_t tag)
      : PNXAPIBaseRequest(serviceID, tag),
        entityName(std::move(entityName)),
        startTime(startTime),
        endTime(endTime),
        stayTime(stayTime),
        stayRadius(stayRadius),
        processOption(std::move(processOption)),
        outputCoordType(outputCoordType) {}

  // Empty optional means no name was given, which stays distinct from a name that is an empty
  // text.
  std::optional<std::string> entityName;
  std::uint64_t startTime = 0;
  std::uint64_t endTime = 0;
  std::uint64_t stayTime = 0;
  std::uint64_t stayRadius = 0;
  // Null unless set. It points to the caller's object, so one option can serve several requests
  // and an edit reaches all of them.
  std::shared_ptr<PNXQueryTrackProcessOption> processOption;
  PNXCoordType outputCoordType = 0;
};

// Spelled "Behavior" here and "Behaviour" in the request: both names are the
// public interface.
class PNXDrivingBehaviorThresholdOption {
 public:
  virtual ~PNXDrivingBehaviorThresholdOption() = default;

  // Unlike the three below, this one has no sign condition noted. With the default 0 those three
  // are left out, so a caller may set only the thresholds of interest.
  double speedingThreshold = 0;
  double harshAccelerationThreshold = 0;  // sent only when positive
  double harshBreakingThreshold = 0;      // sent only when negative
  double harshSteeringThreshold = 0;      // sent only when positive
};

class PNXDrivingBehaviourAnalysisRequest : public PNXAPIBaseRequest {
 public:
  PNXDrivingBehaviourAnalysisRequest() = default;
  // Both full constructors take eight arguments and differ only in the fourth. A number, even a
  // literal 0, selects this one; nullptr or a threshold option selects the other. Here
  // thresholdOption stays null.
  PNXDrivingBehaviourAnalysisRequest(std::optional<std::string> entityName, std::uint64_t startTime,
                                     std::uint64_t endTime, double speedingThreshold,
                                     std::shared_ptr<PNXQueryTrackProcessOption> processOption,
                                     PNXCoordType outputCoordType, std::uint64_t serviceID,
                                     std::uint64_t tag)
      : PNXAPIBaseRequest(serviceID, tag),
        entityName(std::move(entityName)),
        startTime(startTime),
        endTime(endTime),
        speedingThreshold(speedingThreshold),
        processOption(std::move(processOption)),
        outputCoordType(outputCoordType) {}
  // With a threshold option `speedingThreshold` stays 0: only the option's
  // value can then be sent.
  PNXDrivingBehaviourAnalysisRequest(
      std::optional<std::string> entityName, std::uint64_t startTime, std::uint64_t endTime,
      std::shared_ptr<PNXDrivingBehaviorThresholdOption> thresholdOption,
      std::shared_ptr<PNXQueryTrackProcessOption> processOption, PNXCoordType outputCoordType,
      std::uint64_t serviceID, std::uint64_t tag)
      : PNXAPIBaseRequest(serviceID, tag),
        entityName(std::move(entityName)),
        startTime(startTime),
        endTime(endTime),
        thresholdOption(std::move(thresholdOption)),
        processOption(std::move(processOption)),
        outputCoordType(outputCoordType) {}

  std::optional<std::string> entityName;
  std::uint64_t startTime = 0;
  std::uint64_t endTime = 0;
  double speedingThreshold = 0;
  // Holds the caller's object, not a copy. Code that fills the fields by hand can set this as well
  // as speedingThreshold; only the constructors keep the two apart.
  std::shared_ptr<PNXDrivingBehaviorThresholdOption> thresholdOption;
  std::shared_ptr<PNXQueryTrackProcessOption> processOption;
  PNXCoordType outputCoordType = 0;
};
