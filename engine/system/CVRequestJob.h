// Request jobs: one engine HTTP request (its client and URL) with the queue
// level of its request type, the value of the URL's "qt=" parameter.
//
// The level table is fixed: foreground types start at once or one at a time,
// background types (lists, files, versions, styles, resources, configuration,
// logs) one at a time and only while no foreground job waits or runs.
#pragma once

#include "engine/base/CVString.h"

namespace _korva_vi {
namespace vi_map {

// What the job queue needs of an engine HTTP client; the HTTP client
// implements it. Request and IsRequestJobIsRunning may be called from the job
// thread and from any thread that adds a job.
class CVRequestJobClient {
 public:
  virtual ~CVRequestJobClient() = default;
  // Starts the real request for `url` (the result is not used).
  virtual int Request(const CVString& url) = 0;
  // True while the client has a request in progress.
  virtual bool IsRequestJobIsRunning() = 0;
};

struct tagRequestJobLevel {
  CVString name;
  int level = 0;   // 0 foreground queue, 1 background queue
  int queued = 1;  // 0 start at once, 1 wait for its turn
};

class CVRequestJob {
 public:
  CVRequestJob() = default;
  CVRequestJob(CVRequestJobClient* client, const CVString& url);
  virtual ~CVRequestJob() = default;
  CVRequestJob(const CVRequestJob&) = default;
  CVRequestJob& operator=(const CVRequestJob&) = default;

  static int InitRequestJobLevel();
  // The table's level of a request type; unknown types (and "") get level 0, queued.
  static tagRequestJobLevel GetJobLevel(const CVString& type);
  // The request type of a URL: the text after the first "qt=" up to the
  // next "&"; empty when "qt=" is missing or is the last parameter.
  static CVString RequestType(const CVString& url);

  tagRequestJobLevel GetJobLevel() const { return m_level; }
  CVString GetJobUrl() const { return m_url; }
  CVRequestJobClient* GetHttpClient() const { return m_client; }
  void SetHaveProc(int v) { m_haveProc = v; }
  int GetHaveProc() const { return m_haveProc; }

 private:
  CVRequestJobClient* m_client = nullptr;
  tagRequestJobLevel m_level;
  CVString m_url;
  int m_haveProc = 0;
};

}  // namespace vi_map
}  // namespace _korva_vi
