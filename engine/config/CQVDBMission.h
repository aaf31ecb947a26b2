// Download missions: what the map engine fetches over HTTP (a mission type,
// the stem of the file it becomes, the request URL, the bytes already on
// disk) and the locked queue the download engines take them from.
//
// A mission's file operations work on three paths below the directory the
// caller passes (ending in a path separator), for a name N and its type's
// suffix X:
//   dir + N + X + "_seg"   bytes received so far, appended chunk by chunk;
//   dir + N + X + "_svc"   the finished download, waiting for its owner's
//                          Update to check and install it;
//   dir + N + X            the live file (read here only to patch a style).
// The caller's directory is a folder the engine keeps: it is opened once
// per operation without following a link at its own name (the path above
// it is followed as configured), a sub-folder of the name likewise, and the
// mission's files are reached relative to that open folder. A link at any
// of them, or at a file the mission writes, is refused with a line on
// standard output (result 0); nothing is created or written through it.
// A finished download replaces its "_svc" file in one step (fsynced data,
// then an atomic rename), so a crash leaves the old one or the new one. A
// style arrives in a container that is checked (MD5, sizes) and unpacked;
// a container that fails any check is deleted and the result is 0.
//
// Names come from configuration files and replies: a name that is absolute,
// has an empty, "." or ".." component, or holds a backslash or a NUL is
// refused (result 0) before any file is touched. A sub-folder ("mode_1/map")
// is fine.
//
// Threads: a mission is a plain value without a lock; its file operations
// are called by one engine at a time. Every queue operation holds the
// queue's recursive lock for its whole duration and calls nothing outside
// the queue, so the queue may be used from any thread.
#pragma once

#include "engine/base/CVArray.h"
#include "engine/base/CVMutex.h"
#include "engine/base/CVString.h"

namespace _korva_vi {

// Mission types. Codes not listed here have no producer; the table in
// CQVDBMission.cpp says which suffix and file handling each code has.
enum EQVDBMissionType : int {
  QVDB_MISSION_NONE = -1,
  QVDB_MISSION_VERSION = 1,            // "DVVersion", parsed in memory
  QVDB_MISSION_DIRECTORY = 2,          // "DVDirectory", ".cfg"
  QVDB_MISSION_HOTCITY = 3,            // "DVHotcity", ".cfg"
  QVDB_MISSION_MAP_STYLE = 4,          // asset path without ".sty", unpacked
  QVDB_MISSION_SATELLITE_STYLE = 6,    // "satellitestyle", ".sty", unpacked
  QVDB_MISSION_OFFLINE_MAP = 8,        // city name, ".dat" or ".zip"
  QVDB_MISSION_OFFLINE_SEARCH = 9,     // city name, ".zip"
  QVDB_MISSION_ITS_EVENT = 12,         // city code, parsed in memory
  QVDB_MISSION_ITS_BACK = 13,          // "ITSBack", parsed in memory
  QVDB_MISSION_MAP_RES = 14,           // asset path without ".rs", ".rs"
  QVDB_MISSION_ITS_OFFLINE = 25,       // city code, ".dat"
  QVDB_MISSION_IDR_VERSION = 32,       // "DVVersion", parsed in memory
  QVDB_MISSION_IDR_STYLE = 33,         // "baseindoormap", ".sty", unpacked
  QVDB_MISSION_IDR_RES = 36,           // "ResPackIndoorMap", ".rs"
  QVDB_MISSION_IDR_CFG = 37,           // "DVIndoor", ".cfg"
  QVDB_MISSION_SEARCH_DIRECTORY = 47,  // "DVSDirectory", ".cfg"
  QVDB_MISSION_OFFLINE_VERSION = 48,   // "DVVersion", parsed in memory
  QVDB_MISSION_OPERATION = 50,         // "DVOperation", ".cfg"
  QVDB_MISSION_TRAVEL = 53,            // "DVTravel", ".cfg"
  QVDB_MISSION_BAR_VERSION = 55,       // "DVVersion", parsed in memory
};

// The form of an offline city map package (mission type 8): 0 ".dat",
// 1 ".zip". Search packages (type 9) are ".zip" whatever it says.
enum EOfflineDataType : int {
  OFFLINE_DATA_PLAIN = 0,
  OFFLINE_DATA_ZIP = 1,
};

class CQVDBMission {
 public:
  CQVDBMission() = default;
  CQVDBMission(const CQVDBMission&) = default;
  CQVDBMission& operator=(const CQVDBMission&) = default;
  CQVDBMission(CQVDBMission&&) noexcept = default;
  CQVDBMission& operator=(CQVDBMission&&) noexcept = default;
  ~CQVDBMission() = default;

  // Back to type -1, empty name and URL, offset 0.
  void Release();
  // 1 when the type is not -1 and both name and URL are set.
  int IsValid() const;

  // `dataType` is an EOfflineDataType; it matters only for type 8.
  // The resume offset becomes the segment file's size: 1, or 0 (offset
  // unchanged) when there is no segment file or the type keeps none.
  int Refresh(const CVString& dir, int dataType);
  // Appends `length` bytes (none for a null or empty chunk) to the segment
  // file; with `last` set, installs the download as its "_svc" file
  // (unpacking a style container). 1 on success. A failed append keeps the
  // bytes written before; a failed install keeps the segment, except for a
  // style container that fails its checks, which is deleted.
  int Recevied(const CVString& dir, const char* data, int length, int last, int dataType);
  // Deletes the segment file: 1 whether or not it existed, 0 for a type
  // without one.
  int RmCache(const CVString& dir, int dataType);

  int type = QVDB_MISSION_NONE;  // an EQVDBMissionType
  CVString name;                 // file stem below the caller's directory
  CVString url;                  // the request, compared whole by IsExisted
  int offset = 0;                // bytes already in the segment file
};

class CQVDBMissionQueue {
 public:
  CQVDBMissionQueue();
  ~CQVDBMissionQueue();
  CQVDBMissionQueue(const CQVDBMissionQueue&) = delete;
  CQVDBMissionQueue& operator=(const CQVDBMissionQueue&) = delete;

  // Empties the queue and clears the omitted type.
  void Release();
  // A copy at the front. 1.
  int AddHead(const CQVDBMission& mission);
  // A copy at the back. 1.
  int AddTail(const CQVDBMission& mission);
  // Copies of the array's missions at the BACK, in array order (callers
  // rely on it); 0 for an empty array.
  int AddHead(const CVArray<CQVDBMission>& missions);
  // Copies at the back, in order; 0 for an empty array.
  int AddTail(const CVArray<CQVDBMission>& missions);
  // The type GetHead passes over (8 passes over 8 and 9); -1 for none. 1.
  int SetOmit(int type);
  // Moves the first mission not passed over into `out`: 1, or 0 with `out`
  // untouched when there is none. A mission of type -1 is passed over while
  // no type is omitted. Passed-over missions keep their places.
  int GetHead(CQVDBMission& out);
  // 1 when a queued mission has exactly this URL.
  int IsExisted(const CVString& url);
  // Removes the first mission, from the front, with this name and type.
  int RemoveAt(const CVString& name, int type);
  // Removes every mission of this type. 1 when any was removed.
  int RemoveAt(int type);

 private:
  CVMutex m_mutex;
  int m_nOmitType = QVDB_MISSION_NONE;  // guarded by m_mutex
  CVArray<CQVDBMission> m_missions;     // guarded by m_mutex; index 0 is the front
};

}  // namespace _korva_vi
