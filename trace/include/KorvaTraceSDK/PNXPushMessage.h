// Alarms handed to the application: a push message with its kind (3 a server
// fence alarm, 4 a local fence alarm) and its content. Each message is made
// for one alarm and then belongs to the receiver.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <KorvaTraceSDK/PNXAPIBaseRequest.h>

class PNXFenceAlarmLocationPoint : public PNXLocationPoint {
 public:
  PNXFenceAlarmLocationPoint() = default;
  PNXFenceAlarmLocationPoint(korva::Coordinate coordinate, PNXCoordType coordType,
                             std::uint64_t loctime, double radius, std::uint64_t createTime)
      : PNXLocationPoint(coordinate, coordType, loctime), radius(radius), createTime(createTime) {}

  double radius = 0;  // accuracy radius, metres
  std::uint64_t createTime = 0;
};

class PNXPushMessageBaseContent {
 public:
  virtual ~PNXPushMessageBaseContent() = default;
};

class PNXPushMessageFenceAlarmContent : public PNXPushMessageBaseContent {
 public:
  std::uint64_t fenceID = 0;
  std::optional<std::string> fenceName;
  std::optional<std::string> monitoredObject;
  std::uint64_t actionType = 0;  // 1 entered, 2 left
  std::shared_ptr<PNXFenceAlarmLocationPoint> currentPoint;
  std::shared_ptr<PNXFenceAlarmLocationPoint> previousPoint;
};

class PNXPushMessage {
 public:
  virtual ~PNXPushMessage() = default;

  std::uint16_t type = 0;
  std::shared_ptr<PNXPushMessageBaseContent> content;
};
