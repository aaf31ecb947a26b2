// Fences and fence requests of the server-side and the client-side (local)
// fence operations. The fence facade tells fences apart by their exact class:
// a local circle fence is no server circle fence and the reverse. A request's
// fence is shared with the caller; texts and lists are the request's copies.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <KorvaTraceSDK/PNXAPIBaseRequest.h>

using PNXFenceIDList = std::vector<std::uint64_t>;
using PNXVertexList = std::vector<korva::Coordinate>;

// Holds what all kinds of fence have in common. Requests point to fences through this class, so
// the actual kind is known only at run time.
class PNXBaseFence {
 public:
  PNXBaseFence() = default;
  // Name and monitored object have the same type, so a swap compiles. The derived fences put the
  // two last, in this same order.
  PNXBaseFence(std::optional<std::string> fenceName, std::optional<std::string> monitoredObject)
      : fenceName(std::move(fenceName)), monitoredObject(std::move(monitoredObject)) {}
  // Virtual so that a fence held by its base pointer keeps its run-time class, which the
  // exact-class test needs, and is destroyed as its full type.
  virtual ~PNXBaseFence() = default;

  std::optional<std::string> fenceName;
  std::optional<std::string> monitoredObject;  // the entity the fence watches
};

// The fields of a circle. The server and the local circle fence share them
// but stay distinct classes, each of them told apart by its exact class.
class PNXCircleFenceBase : public PNXBaseFence {
 public:
  PNXCircleFenceBase() = default;
  // Radius and denoise accuracy are both metres but have different types, with the coordinate type
  // between them. The accuracy is a whole number, so a fraction is cut off: 30.5 becomes 30.
  PNXCircleFenceBase(korva::Coordinate center, double radius, PNXCoordType coordType,
                     std::uint64_t denoiseAccuracy, std::optional<std::string> fenceName,
                     std::optional<std::string> monitoredObject)
      : PNXBaseFence(std::move(fenceName), std::move(monitoredObject)),
        center(center),
        radius(radius),
        coordType(coordType),
        denoiseAccuracy(denoiseAccuracy) {}

  // Always present: a default-made circle has a default coordinate and radius 0, so the type alone
  // cannot show that no centre was given.
  korva::Coordinate center;
  double radius = 0;  // metres
  PNXCoordType coordType = 0;
  std::uint64_t denoiseAccuracy = 0;  // metres
};

// Adds no fields; the class itself is the information. A class derived from this one would no
// longer match an exact-class test.
class PNXServerCircleFence : public PNXCircleFenceBase {
 public:
  using PNXCircleFenceBase::PNXCircleFenceBase;
};

// A sibling of the server circle, so neither converts to the other although their fields are the
// same.
class PNXLocalCircleFence : public PNXCircleFenceBase {
 public:
  using PNXCircleFenceBase::PNXCircleFenceBase;
};

// Derives from the base fence directly, having neither centre nor radius, and so repeats the
// coordinate type and accuracy that circles get from their own base.
class PNXServerPolygonFence : public PNXBaseFence {
 public:
  PNXServerPolygonFence() = default;
  PNXServerPolygonFence(std::optional<PNXVertexList> vertexes, PNXCoordType coordType,
                        std::uint64_t denoiseAccuracy, std::optional<std::string> fenceName,
                        std::optional<std::string> monitoredObject)
      : PNXBaseFence(std::move(fenceName), std::move(monitoredObject)),
        vertexes(std::move(vertexes)),
        coordType(coordType),
        denoiseAccuracy(denoiseAccuracy) {}

  // An empty optional means no vertexes were given, an empty list that there are none. The number
  // of points is not checked here.
  std::optional<PNXVertexList> vertexes;
  PNXCoordType coordType = 0;
  std::uint64_t denoiseAccuracy = 0;
};

class PNXServerPolylineFence : public PNXBaseFence {
 public:
  PNXServerPolylineFence() = default;
  // The offset stands between the coordinate type and the accuracy. It is signed and the accuracy
  // is not, but integers convert between the two silently, so swapping them compiles.
  PNXServerPolylineFence(std::optional<PNXVertexList> vertexes, PNXCoordType coordType,
                         std::int64_t offset, std::uint64_t denoiseAccuracy,
                         std::optional<std::string> fenceName,
                         std::optional<std::string> monitoredObject)
      : PNXBaseFence(std::move(fenceName), std::move(monitoredObject)),
        vertexes(std::move(vertexes)),
        coordType(coordType),
        offset(offset),
        denoiseAccuracy(denoiseAccuracy) {}

  std::optional<PNXVertexList> vertexes;
  PNXCoordType coordType = 0;
  // Signed, unlike the other numbers of a fence, so a negative value is kept as given.
  std::int64_t offset = 0;
  std::uint64_t denoiseAccuracy = 0;
};

// The area is given by a keyword instead of points, so there is no coordinate type to state.
class PNXServerDistrictFence : public PNXBaseFence {
 public:
  PNXServerDistrictFence() = default;
  // The keyword comes first, apart from the fence's own name: three arguments are optional texts,
  // and only their positions tell them apart.
  PNXServerDistrictFence(std::optional<std::string> keyword, std::uint64_t denoiseAccuracy,
                         std::optional<std::string> fenceName,
                         std::optional<std::string> monitoredObject)
      : PNXBaseFence(std::move(fenceName), std::move(monitoredObject)),
        keyword(std::move(keyword)),
        denoiseAccuracy(denoiseAccuracy) {}

  std::optional<std::string> keyword;
  std::uint64_t denoiseAccuracy = 0;
};

// Server fence requests. The four create and update initialisers of each
// kind store the fence alike, so one constructor per request serves them.
class PNXCreateServerFenceRequest : public PNXAPIBaseRequest {
 public:
  PNXCreateServerFenceRequest() = default;
  // Accepts any fence through the base pointer, so a local circle fence compiles here too; only
  // its run-time class shows that it is not a server fence.
  PNXCreateServerFenceRequest(std::shared_ptr<PNXBaseFence> fence, std::uint64_t serviceID,
                              std::uint64_t tag)
      : PNXAPIBaseRequest(serviceID, tag), fence(std::move(fence)) {}

  // Null in a default-made request, so it has to be checked before the fence's class is looked at.
  // Edits to the fence show through the request until it is read.
  std::shared_ptr<PNXBaseFence> fence;
};

class PNXUpdateServerFenceRequest : public PNXAPIBaseRequest {
 public:
  PNXUpdateServerFenceRequest() = default;
  // The fence comes first and its id second; the local update request takes them the other way
  // round.
  PNXUpdateServerFenceRequest(std::shared_ptr<PNXBaseFence> fence, std::uint64_t fenceID,
                              std::uint64_t serviceID, std::uint64_t tag)
      : PNXAPIBaseRequest(serviceID, tag), fence(std::move(fence)), fenceID(fenceID) {}

  std::shared_ptr<PNXBaseFence> fence;
  // 0 until set. The fence object itself has no id, so this field alone says which fence is to
  // change.
  std::uint64_t fenceID = 0;
};

// The monitored object and fence ids by which the delete, list, status and
// alarm requests of both kinds select fences.
class PNXFenceSelectionRequest : public PNXAPIBaseRequest {
 public:
  PNXFenceSelectionRequest() = default;
  // Takes both selectors and checks neither, so a request may carry an object, a list of ids, both
  // or none.
  PNXFenceSelectionRequest(std::optional<std::string> monitoredObject,
                           std::optional<PNXFenceIDList> fenceIDs, std::uint64_t serviceID,
                           std::uint64_t tag)
      : PNXAPIBaseRequest(serviceID, tag),
        monitoredObject(std::move(monitoredObject)),
        fenceIDs(std::move(fenceIDs)) {}

  std::optional<std::string> monitoredObject;
  // No list and an empty list are kept apart, so code that builds a query from this can treat them
  // differently.
  std::optional<PNXFenceIDList> fenceIDs;
};

// Has the same fields as the status request but a class of its own, so a request made for a status
// query cannot be passed where a deletion is expected.
class PNXDeleteServerFenceRequest : public PNXFenceSelectionRequest {
 public:
  using PNXFenceSelectionRequest::PNXFenceSelectionRequest;
};

class PNXQueryServerFenceRequest : public PNXFenceSelectionRequest {
 public:
  PNXQueryServerFenceRequest() = default;
  // Adds the output coordinate type between the ids and the service id. The four arguments of a
  // delete request therefore do not compile here.
  PNXQueryServerFenceRequest(std::optional<std::string> monitoredObject,
                             std::optional<PNXFenceIDList> fenceIDs, PNXCoordType outputCoordType,
                             std::uint64_t serviceID, std::uint64_t tag)
      : PNXFenceSelectionRequest(std::move(monitoredObject), std::move(fenceIDs), serviceID, tag),
        outputCoordType(outputCoordType) {}

  PNXCoordType outputCoordType = 0;
};

// Needs nothing beyond the selection, as it carries no position. The request below adds one.
class PNXQueryServerFenceStatusRequest : public PNXFenceSelectionRequest {
 public:
  using PNXFenceSelectionRequest::PNXFenceSelectionRequest;
};

class PNXQueryServerFenceStatusByCustomLocationRequest : public PNXFenceSelectionRequest {
 public:
  PNXQueryServerFenceStatusByCustomLocationRequest() = default;
  // The location and its coordinate type stand between the monitored object and the fence ids,
  // although both selectors are stored together in the base.
  PNXQueryServerFenceStatusByCustomLocationRequest(std::optional<std::string> monitoredObject,
                                                   korva::Coordinate CustomLocation,
                                                   PNXCoordType coordType,
                                                   std::optional<PNXFenceIDList> fenceIDs,
                                                   std::uint64_t serviceID, std::uint64_t tag)
      : PNXFenceSelectionRequest(std::move(monitoredObject), std::move(fenceIDs), serviceID, tag),
        customLocation(CustomLocation),
        coordType(coordType) {}

  korva::Coordinate customLocation;
  PNXCoordType coordType = 0;
};

class PNXQueryServerFenceHistoryAlarmRequest : public PNXFenceSelectionRequest {
 public:
  PNXQueryServerFenceHistoryAlarmRequest() = default;
  // The time range follows the selectors and precedes the output type. Start and end have the same
  // type and are not compared here, so a reversed range is stored as given.
  PNXQueryServerFenceHistoryAlarmRequest(std::optional<std::string> monitoredObject,
                                         std::optional<PNXFenceIDList> fenceIDs,
                                         std::uint64_t startTime, std::uint64_t endTime,
                                         PNXCoordType outputCoordType, std::uint64_t ServiceID,
                                         std::uint64_t tag)
      : PNXFenceSelectionRequest(std::move(monitoredObject), std::move(fenceIDs), ServiceID, tag),
        startTime(startTime),
        endTime(endTime),
        outputCoordType(outputCoordType) {}

  std::uint64_t startTime = 0;
  std::uint64_t endTime = 0;
  PNXCoordType outputCoordType = 0;
};

// Has no monitored object and no fence ids, hence derives from the plain request. It limits its
// result by time range and paging alone.
class PNXBatchQueryServerFenceHistoryAlarmRequest : public PNXAPIBaseRequest {
 public:
  PNXBatchQueryServerFenceHistoryAlarmRequest() = default;
  // Time range, then output type, then paging: the coordinate type separates the two pairs of
  // numbers, but within each pair a swap goes unnoticed.
  PNXBatchQueryServerFenceHistoryAlarmRequest(std::uint64_t startTime, std::uint64_t endTime,
                                              PNXCoordType outputCoordType, std::uint64_t pageIndex,
                                              std::uint64_t pageSize, std::uint64_t ServiceID,
                                              std::uint64_t tag)
      : PNXAPIBaseRequest(ServiceID, tag),
        startTime(startTime),
        endTime(endTime),
        outputCoordType(outputCoordType),
        pageIndex(pageIndex),
        pageSize(pageSize) {}

  std::uint64_t startTime = 0;
  std::uint64_t endTime = 0;
  PNXCoordType outputCoordType = 0;
  std::uint64_t pageIndex = 0;
  std::uint64_t pageSize = 0;
};

// Local fence requests: their service id is always 0.
class PNXCreateLocalFenceRequest : public PNXAPIBaseRequest {
 public:
  PNXCreateLocalFenceRequest() = default;
  // Takes no service id and hands 0 to the base. The argument is named for a circle but typed as
  // any fence, so the class has to be tested when the request is used.
  PNXCreateLocalFenceRequest(std::shared_ptr<PNXBaseFence> localCircleFence, std::uint64_t tag)
      : PNXAPIBaseRequest(0, tag), fence(std::move(localCircleFence)) {}

  std::shared_ptr<PNXBaseFence> fence;
};

class PNXUpdateLocalFenceRequest : public PNXAPIBaseRequest {
 public:
  PNXUpdateLocalFenceRequest() = default;
  // The id comes first here, the reverse of the server update. Mixing up the two orders does not
  // compile, as a fence pointer is no number.
  PNXUpdateLocalFenceRequest(std::uint64_t localFenceID,
                             std::shared_ptr<PNXBaseFence> localCircleFence, std::uint64_t tag)
      : PNXAPIBaseRequest(0, tag), fenceID(localFenceID), fence(std::move(localCircleFence)) {}

  // Declared before the fence so that the fields are initialised in the order the constructor
  // lists them.
  std::uint64_t fenceID = 0;
  std::shared_ptr<PNXBaseFence> fence;
};

// Delete, query and status requests of local fences: a selection alone.
class PNXLocalFenceSelectionRequest : public PNXFenceSelectionRequest {
 public:
  PNXLocalFenceSelectionRequest() = default;
  // Fixes the service id at 0 in one place for the three requests below, which inherit this
  // constructor and its three arguments.
  PNXLocalFenceSelectionRequest(std::optional<std::string> monitoredObject,
                                std::optional<PNXFenceIDList> fenceIDs, std::uint64_t tag)
      : PNXFenceSelectionRequest(std::move(monitoredObject), std::move(fenceIDs), 0, tag) {}
};

// The three requests from here on share their fields and differ only by class, which is what keeps
// a query from being taken for a deletion.
class PNXDeleteLocalFenceRequest : public PNXLocalFenceSelectionRequest {
 public:
  using PNXLocalFenceSelectionRequest::PNXLocalFenceSelectionRequest;
};
class PNXQueryLocalFenceRequest : public PNXLocalFenceSelectionRequest {
 public:
  using PNXLocalFenceSelectionRequest::PNXLocalFenceSelectionRequest;
};
class PNXQueryLocalFenceStatusRequest : public PNXLocalFenceSelectionRequest {
 public:
  using PNXLocalFenceSelectionRequest::PNXLocalFenceSelectionRequest;
};

// Derives from the general selection, not the local one, because it needs its own constructor; it
// therefore passes the service id 0 itself.
class PNXQueryLocalFenceStatusByCustomLocationRequest : public PNXFenceSelectionRequest {
 public:
  PNXQueryLocalFenceStatusByCustomLocationRequest() = default;
  // Follows the argument order of the server request for a custom location, but leaves out the
  // service id: the single number after the ids is the tag.
  PNXQueryLocalFenceStatusByCustomLocationRequest(std::optional<std::string> monitoredObject,
                                                  korva::Coordinate CustomLocation,
                                                  PNXCoordType coordType,
                                                  std::optional<PNXFenceIDList> fenceIDs,
                                                  std::uint64_t tag)
      : PNXFenceSelectionRequest(std::move(monitoredObject), std::move(fenceIDs), 0, tag),
        customLocation(CustomLocation),
        coordType(coordType) {}

  korva::Coordinate customLocation;
  PNXCoordType coordType = 0;
};

// Unlike its server counterpart it has no output coordinate type.
class PNXQueryLocalFenceHistoryAlarmRequest : public PNXFenceSelectionRequest {
 public:
  PNXQueryLocalFenceHistoryAlarmRequest() = default;
  // The three numbers at the end are start, end and tag. With the server's habit of a service id
  // before the tag, a fourth number would not compile.
  PNXQueryLocalFenceHistoryAlarmRequest(std::optional<std::string> monitoredObject,
                                        std::optional<PNXFenceIDList> fenceIDs,
                                        std::uint64_t startTime, std::uint64_t endTime,
                                        std::uint64_t tag)
      : PNXFenceSelectionRequest(std::move(monitoredObject), std::move(fenceIDs), 0, tag),
        startTime(startTime),
        endTime(endTime) {}

  std::uint64_t startTime = 0;
  std::uint64_t endTime = 0;
};
