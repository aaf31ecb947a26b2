// Requests, points and options of the track queries, the custom point uploads
// and the local track cache. Options and points are shared with the caller
// (a later change to them shows in the request); lists and dictionaries are
// the request's own copies.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/value.h"
#include <KorvaTraceSDK/PNXAPIBaseRequest.h>

// One uploaded position: place, coordinate type and time sit in the PNXLocationPoint base, and
// this class adds the motion values and the optional extras. Requests hold it through shared_ptr,
// so editing a point after building a request changes what that request holds.
class PNXCustomTrackPoint : public PNXLocationPoint {
 public:
  // Declared because the constructor below suppresses the implicit default one; it lets a caller
  // start from zeros and fill in the fields one by one.
  PNXCustomTrackPoint() = default;
  // Parameters share the members' names, so inside the parentheses the parameter is meant. The
  // dictionary and the name arrive by value and are moved in; code added to the body would see
  // those two parameters already moved from.
  PNXCustomTrackPoint(korva::Coordinate coordinate, PNXCoordType coordType, std::uint64_t loctime,
                      std::uint64_t direction, double height, double radius, double speed,
                      std::optional<korva::ValueDictionary> customData,
                      std::optional<std::string> entityName)
      : PNXLocationPoint(coordinate, coordType, loctime),
        direction(direction),
        height(height),
        radius(radius),
        speed(speed),
        customData(std::move(customData)),
        entityName(std::move(entityName)) {}

  // Zero is both the default and a possible reading for these four numbers, so an unset value
  // can't be told from a real 0. The two optionals below do keep that difference.
  std::uint64_t direction = 0;
  double height = 0;
  double radius = 0;
  double speed = 0;
  // Sent as extra parameters of the point; a key named like a point key wins.
  std::optional<korva::ValueDictionary> customData;
  std::optional<std::string> entityName;
};

class PNXAddCustomTrackPointRequest : public PNXAPIBaseRequest {
 public:
  PNXAddCustomTrackPointRequest() = default;
  PNXAddCustomTrackPointRequest(std::shared_ptr<PNXCustomTrackPoint> customTrackPoint,
                                std::uint64_t serviceID, std::uint64_t tag)
      : PNXAPIBaseRequest(serviceID, tag), customTrackPoint(std::move(customTrackPoint)) {}

  // Null after default construction, so check it before dereferencing.
  std::shared_ptr<PNXCustomTrackPoint> customTrackPoint;
};

class PNXBatchAddCustomTrackPointRequest : public PNXAPIBaseRequest {
 public:
  using Points = std::vector<std::shared_ptr<PNXCustomTrackPoint>>;
  PNXBatchAddCustomTrackPointRequest() = default;
  // Copying the list copies pointers, not points: adding to the caller's vector later leaves the
  // request alone, while changing a point in it shows here. nullopt (no list) stays distinct from
  // an empty list.
  PNXBatchAddCustomTrackPointRequest(std::optional<Points> customTrackPoints,
                                     std::uint64_t serviceID, std::uint64_t tag)
      : PNXAPIBaseRequest(serviceID, tag), customTrackPoints(std::move(customTrackPoints)) {}

  // Only elements of exactly PNXCustomTrackPoint are sent.
  std::optional<Points> customTrackPoints;
};

// Processing switches held by shared_ptr in the latest point, distance and history requests. One
// object may serve several requests, and setting denoise on it then changes all of them.
class PNXQueryTrackProcessOption {
 public:
  // A class with a virtual function is no aggregate, so a braced list of values won't compile;
  // default-construct and assign the fields.
  virtual ~PNXQueryTrackProcessOption() = default;

  bool denoise = false;
  bool vacuate = false;  // kept for the application; no query reads it
  bool mapMatch = false;
  std::uint64_t radiusThreshold = 0;
  // The default 0 is none of the listed modes, so it stands apart from an explicit choice.
  std::uint64_t transportMode = 0;  // 1 driving, 2 riding, 3 walking
};

class PNXQueryTrackLatestPointRequest : public PNXAPIBaseRequest {
 public:
  PNXQueryTrackLatestPointRequest() = default;
  // The member outputCoordType is filled from the parameter outputCootdType. Putting the member's
  // own name in the parentheses would still compile, but would initialise it from itself.
  PNXQueryTrackLatestPointRequest(std::optional<std::string> entityName,
                                  std::shared_ptr<PNXQueryTrackProcessOption> processOption,
                                  PNXCoordType outputCootdType, std::uint64_t serviceID,
                                  std::uint64_t tag)
      : PNXAPIBaseRequest(serviceID, tag),
        entityName(std::move(entityName)),
        processOption(std::move(processOption)),
        outputCoordType(outputCootdType) {}

  std::optional<std::string> entityName;
  std::shared_ptr<PNXQueryTrackProcessOption> processOption;
  PNXCoordType outputCoordType = 0;
};

class PNXQueryTrackDistanceRequest : public PNXAPIBaseRequest {
 public:
  PNXQueryTrackDistanceRequest() = default;
  // Neighbouring integers convert silently, so a swapped pair compiles. A call ending in 3, 1001,
  // 7 gives supplementMode 3, serviceID 1001 and tag 7.
  PNXQueryTrackDistanceRequest(std::optional<std::string> entityName, std::uint64_t startTime,
                               std::uint64_t endTime, bool isProcessed,
                               std::shared_ptr<PNXQueryTrackProcessOption> processOption,
                               std::uint64_t supplementMode, std::uint64_t serviceID,
                               std::uint64_t tag)
      : PNXAPIBaseRequest(serviceID, tag),
        entityName(std::move(entityName)),
        startTime(startTime),
        endTime(endTime),
        isProcessed(isProcessed),
        processOption(std::move(processOption)),
        supplementMode(supplementMode) {}

  std::optional<std::string> entityName;
  // Stored as given; the constructor neither orders nor checks the two times.
  std::uint64_t startTime = 0;
  std::uint64_t endTime = 0;
  bool isProcessed = false;
  // Independent of isProcessed: the constructor accepts options with the flag off, and a null
  // pointer with it on.
  std::shared_ptr<PNXQueryTrackProcessOption> processOption;
  // 1 no_supplement, 2 straight, 3 driving, 4 riding, 5 walking
  std::uint64_t supplementMode = 0;
};

class PNXQueryHistoryTrackRequest : public PNXAPIBaseRequest {
 public:
  PNXQueryHistoryTrackRequest() = default;
  // Matches the distance constructor up to supplementMode, then puts four more arguments before
  // serviceID and tag: output type, sort, page index and page size.
  PNXQueryHistoryTrackRequest(std::optional<std::string> entityName, std::uint64_t startTime,
                              std::uint64_t endTime, bool isProcessed,
                              std::shared_ptr<PNXQueryTrackProcessOption> processOption,
                              std::uint64_t supplementMode, PNXCoordType outputCoordType,
                              std::uint64_t sortType, std::uint64_t pageIndex,
                              std::uint64_t pageSize, std::uint64_t serviceID, std::uint64_t tag)
      : PNXAPIBaseRequest(serviceID, tag),
        entityName(std::move(entityName)),
        startTime(startTime),
        endTime(endTime),
        isProcessed(isProcessed),
        processOption(std::move(processOption)),
        supplementMode(supplementMode),
        outputCoordType(outputCoordType),
        sortType(sortType),
        pageIndex(pageIndex),
        pageSize(pageSize) {}

  std::optional<std::string> entityName;
  std::uint64_t startTime = 0;
  std::uint64_t endTime = 0;
  bool isProcessed = false;
  std::shared_ptr<PNXQueryTrackProcessOption> processOption;
  std::uint64_t supplementMode = 0;
  PNXCoordType outputCoordType = 0;
  // The default 0 is neither order.
  std::uint64_t sortType = 0;  // 1 asc, 2 desc
  std::uint64_t pageIndex = 0;
  std::uint64_t pageSize = 0;
};

class PNXQueryTrackCacheInfoRequest : public PNXAPIBaseRequest {
 public:
  PNXQueryTrackCacheInfoRequest() = default;
  PNXQueryTrackCacheInfoRequest(std::optional<std::vector<std::string>> entityNames,
                                std::uint64_t serviceID, std::uint64_t tag)
      : PNXAPIBaseRequest(serviceID, tag), entityNames(std::move(entityNames)) {}

  // Names are copied into the request, unlike the shared points and options of other requests. A
  // missing list and an empty one remain distinguishable.
  std::optional<std::vector<std::string>> entityNames;
};

// One entry of a clear request, pairing an entity name with its own time span, so a single request
// can carry different spans for different entities.
class PNXClearTrackCacheOption {
 public:
  PNXClearTrackCacheOption() = default;
  PNXClearTrackCacheOption(std::optional<std::string> entityName, std::uint64_t startTime,
                           std::uint64_t endTime)
      : entityName(std::move(entityName)), startTime(startTime), endTime(endTime) {}
  // Declaring the destructor suppresses the implicit move operations, so moving an option copies
  // its name.
  virtual ~PNXClearTrackCacheOption() = default;

  std::optional<std::string> entityName;
  std::uint64_t startTime = 0;
  std::uint64_t endTime = 0;
};

class PNXClearTrackCacheRequest : public PNXAPIBaseRequest {
 public:
  using Options = std::vector<std::shared_ptr<PNXClearTrackCacheOption>>;
  PNXClearTrackCacheRequest() = default;
  PNXClearTrackCacheRequest(std::optional<Options> options, std::uint64_t serviceID,
                            std::uint64_t tag)
      : PNXAPIBaseRequest(serviceID, tag), options(std::move(options)) {}

  std::optional<Options> options;
};

class PNXQueryTrackCacheInfoResponse : public PNXAPIBaseResponse {
 public:
  PNXQueryTrackCacheInfoResponse() = default;
  PNXQueryTrackCacheInfoResponse(korva::ValueArray infos, std::uint64_t status, std::string message,
                                 std::uint64_t tag)
      : PNXAPIBaseResponse(status, std::move(message), tag), infos(std::move(infos)) {}

  // Not optional, so an absent result and an empty one look the same here; status and message in
  // the base have to tell them apart.
  korva::ValueArray infos;
};
