// Migration of an older installation's settings file into the system
// configuration, and the legacy document's named accessors.
//
// The legacy file is either 316 bytes of binary record (format 1010 at offset
// 8, the 252-byte record at offset 64) or a JSON document. Every value found
// is written through the target interface under its key; the file is deleted
// only after every write succeeded and the target saved, so a store that
// refuses the writes leaves the file for the next Load. A JSON file that does
// not parse is set aside as "<path>.damaged" (mode 0600), never deleted.
//
// The named Get… accessors read the legacy JSON document (with the documented
// value for an absent member); the Set… accessors write through the target and
// keep the document in step, so a Get… after a Set… sees the new value and
// ResetSysConfigMan writes it out.
//
// One migrator lives for one Load, on the thread that called it; not
// thread-safe.
#pragma once

#include "engine/base/CVPoint.h"
#include "engine/base/CVString.h"
#include "engine/base/cJSON.h"

namespace _korva_framework {

using _korva_vi::CVString;

class IVSysConfigInterface;

class CSysConfigMan {
 public:
  static constexpr int kRecordSize = 252;
  static constexpr int kFileSize = 316;
  static constexpr unsigned int kFormat = 1010;

  CSysConfigMan();
  ~CSysConfigMan();
  CSysConfigMan(const CSysConfigMan&) = delete;
  CSysConfigMan& operator=(const CSysConfigMan&) = delete;

  // Migrates the file at `path` into `target`. 1 when the file was read,
  // every value written and the file deleted; 0 when it cannot be opened,
  // memory runs out, the JSON does not parse (the file is set aside) or the
  // target refused a write (the file stays).
  int LoadSysConfigMan(const CVString& path, IVSysConfigInterface* target);
  // The binary migration of `record` (kRecordSize bytes); true when every
  // write succeeded. The legacy document becomes an empty object.
  bool InitOldDataForAndroid(const unsigned char* record);
  // The JSON migration of the legacy document; true when every write succeeded.
  bool InitOldDataForIos();
  // Writes the fresh defaults through the target, then the legacy document to
  // the legacy path (replacing the file in one step). 1 when every byte was
  // written.
  int ResetSysConfigMan();

  // Writes through the target (and into the legacy document).
  int SetConfigKey(const char* key, int value);
  int SetConfigKey(const char* key, unsigned int value);
  int SetConfigKey(const char* key, float value);
  int SetConfigKey(const char* key, double value);
  int SetConfigKey(const char* key, unsigned short value);
  int SetConfigKey(const char* key, const CVString& value);
  // The legacy document's member (numbers converted, text as code page 0);
  // 0 when it is absent or of another kind.
  int GetConfigKey(const char* key, int& value);
  int GetConfigKey(const char* key, unsigned int& value);
  int GetConfigKey(const char* key, float& value);
  int GetConfigKey(const char* key, double& value);
  int GetConfigKey(const char* key, unsigned short& value);
  int GetConfigKey(const char* key, CVString& value);

  int SetLocationType(int type);
  int GetLocationType(int& type);
  int SetComStatus(int comNum, int bund);
  int GetComStatus(int& comNum, int& bund);
  int SetFlaxTotal(unsigned int sent, unsigned int received);
  int GetFlaxTotal(unsigned int& sent, unsigned int& received);
  int SetSaveFlax(unsigned int saved);
  int GetSaveFlax(unsigned int& saved);
  int SetFlaxTotalNoWifi(unsigned int total);
  int GetFlaxTotalNoWifi(unsigned int& total);
  int SetCommondVersion(int major, int middle, int minor);
  int GetCommondVersion(int& major, int& middle, int& minor);
  int SetRTTrafficOpen(int open);
  int GetRTTrafficOpen(int& open);
  int SetFLSOpen(int open);
  int GetFLSOpen(int& open);
  int SetFavorOpen(int open);
  int GetFavorOpen(int& open);
  int SetAlBright(int bright);
  int GetAlBright(int& bright);
  int SetMapCacheAutoUpdate(int on);
  int GetMapCacheAutoUpdate(int& on);
  int SetSateLayerOpen(int open);
  int GetSateLayerOpen(int& open);
  int SetHotKeyOpen(int open);
  // The open flag is not written here (SetHotKeyOpen writes it).
  int SetCurHotKeyInfo(int open, int position, int closePosition);
  int GetCurHotKeyInfo(int& open, int& position, int& closePosition);
  int SetExitStatus(int status);
  int GetExitStatus(int& status);
  // The bit setters rewrite "exitstatus" only when their bit changes.
  int SetKeySuggestionStatus(int on);
  int GetKeySuggestionStatus(int& on);
  int SetCompassEnable(int on);
  int GetCompassIsEnable(int& on);
  int SetITSStatus(int on);
  int GetITSStatus(int& on);
  int SetDeclareShow(int on);
  int GetDeclareShow(int& on);
  // The three flags are "exitstatus" bits 1, 2 and 4; the name (code page 0)
  // is written only when shorter than 100 bytes.
  int SetCurrentCityInfo(int cityId, int flag1, int flag2, int flag4, const char* name);
  // An id below 1 reports city 131 with every flag set. The name is copied,
  // NUL included, only when it fits `nameSize` bytes; otherwise the buffer is
  // left alone.
  int GetCurrentCityInfo(int& cityId, int& flag1, int& flag2, int& flag4, char* name, int nameSize);
  int SetDataCostAlertFlag(int on);
  // Writes 1 under "costalert" and reports 1.
  int GetDataCostAlertFlag(int& on);
  int SetClrSateCacheTime(unsigned int time);
  int GetClrSateCacheTime(unsigned int& time);
  // Level, rotation, overlook and map mode are kept multiplied by the legacy
  // "floataccuracy" (1000 when absent or 0); the centre as it is.
  int SetMapStates(const _korva_vi::CVPoint& centre, float level, float rotation, float overlook,
                   int mapMode);
  int GetMapStates(_korva_vi::CVPoint& centre, float& level, float& rotation, float& overlook,
                   int& mapMode);

  const _korva_vi::cJSON* Document() const { return m_doc; }

 private:
  // The member as a number; nothing for an absent member or another kind.
  bool Number(const char* key, double& value) const;
  // The member as an int (saturated, truncated toward zero), or `absent`.
  int IntOr(const char* key, int absent) const;
  // Replaces (or adds) the document's member `key` with a number or a text.
  void PutNumber(const char* key, double value);
  void PutText(const char* key, const char* text);
  int Accuracy() const;
  int SetBit(int bit, int on);
  int GetBit(int bit, int& on);
  // A migration write through the target only (the document keeps what the
  // file held); a refused write is counted.
  template <class T>
  void Write(const char* key, const T& value);
  void WriteText(const char* key, const char* text);
  // Deletes the legacy file once every write succeeded and the target saved.
  int Finish();

  CVString m_path;
  _korva_vi::cJSON* m_doc = nullptr;  // owned; an ordinary (non-arena) tree
  IVSysConfigInterface* m_target = nullptr;
  int m_failedWrites = 0;
};

}  // namespace _korva_framework
