/*
 * Sorts a request into its queue by the text of its URL. The constructor cuts the type out with
 * RequestType, looks it up in a constant table with GetJobLevel, and keeps the answer in the job
 * beside the client pointer and the URL. Nothing here sends a request; the job manager reads the
 * stored level to pick a queue and to decide whether to start at once.
 */
#include "engine/system/CVRequestJob.h"

namespace _korva_vi {
namespace vi_map {

namespace {

struct LevelEntry {
  const char* type;
  int level;
  // The manager reads this only for level 0, so the 1 on "log" changes nothing: level 1 jobs go to
  // the background queue either way.
  int queued;
};

constexpr LevelEntry kLevels[] = {
    // Foreground, started at once.
    {"vUnit", 0, 0},
    {"s", 0, 0},
    {"bar", 0, 0},
    {"kr2", 0, 0},
    {"kr", 0, 0},
    {"set", 0, 0},
    {"con", 0, 0},
    {"infq", 0, 0},
    {"infp", 0, 0},
    {"cars", 0, 0},
    {"bus", 0, 0},
    {"walkplan", 0, 0},
    {"cycleplan", 0, 0},
    {"multinavi", 0, 0},
    {"indoornavi", 0, 0},
    {"rgc", 0, 0},
    {"wplaceapi", 0, 0},
    {"bsl", 0, 0},
    {"rtbus", 0, 0},
    {"mrtl", 0, 0},
    {"bl", 0, 0},
    {"hotellist", 0, 0},
    {"subways", 0, 0},
    {"subwayscity", 0, 0},
    {"recommend", 0, 0},
    {"cs", 0, 0},
    {"picoperate", 0, 0},
    {"event", 0, 0},
    {"cm_get", 0, 0},
    {"nlp_get", 0, 0},
    {"url", 0, 0},
    {"bcupdate", 0, 0},
    {"sug", 0, 0},
    {"share", 0, 0},
    {"rg", 0, 0},
    {"vtra", 0, 0},
    {"pvtra", 0, 0},
    {"walkpano", 0, 0},
    {"ninf", 0, 0},
    {"inf", 0, 0},
    {"carplatform", 0, 0},
    {"ads", 0, 0},
    {"guideinfonavi", 0, 0},
    {"gm", 0, 0},
    {"upv", 0, 0},
    {"subscribe_gc", 0, 0},
    {"update_location", 0, 0},
    {"ta_list", 0, 0},
    {"tsync", 0, 0},
    {"rtbl", 0, 0},
    {"usync", 0, 0},
    {"gt", 0, 0},
    {"sync", 0, 0},
    {"rc_status", 0, 0},
    {"ticket_list", 0, 0},
    // Foreground, one at a time.
    {"hw", 0, 1},
    {"trip_get", 0, 1},
    {"nb", 0, 1},
    {"cen", 0, 1},
    {"bkg_data_ex", 0, 1},
    {"etra", 0, 1},
    {"geovtra", 0, 1},
    {"hisvtra", 0, 1},
    {"heatmap", 0, 1},
    {"vOpUnit", 0, 1},
    {"vtrafficugc", 0, 1},
    {"vDesc", 0, 1},
    {"footmap", 0, 1},
    {"pdata", 0, 1},
    {"proad", 0, 1},
    {"qsdata", 0, 1},
    {"poi", 0, 1},
    {"idata", 0, 1},
    {"guide", 0, 1},
    {"sdata", 0, 1},
    {"qmdata", 0, 1},
    {"vTravelUnit", 0, 1},
    {"taskcity", 0, 1},
    // Background.
    {"vCity", 1, 0},
    {"vOSFile", 1, 0},
    {"vVer", 1, 0},
    {"version", 1, 0},
    {"vFile", 1, 0},
    {"citylist", 1, 0},
    {"vSty", 1, 0},
    {"vRes", 1, 0},
    {"ver", 1, 0},
    {"vcfg", 1, 0},
    {"log", 1, 1},
};

// Adding or removing a row breaks the build until this count is changed too.
static_assert(sizeof(kLevels) / sizeof(kLevels[0]) == 89);

}  // namespace

int CVRequestJob::InitRequestJobLevel() {
  // The table is constant data, complete before the first call.
  return 1;
}

// Scans the table in order; a miss keeps the struct's defaults, level 0 and queued 1. The name
// field stays empty even on a match.
tagRequestJobLevel CVRequestJob::GetJobLevel(const CVString& type) {
  tagRequestJobLevel out;
  if (type.IsEmpty()) return out;
  for (const LevelEntry& e : kLevels) {
    if (type.Compare(e.type) == 0) {
      out.level = e.level;
      out.queued = e.queued;
      break;
    }
  }
  return out;
}

// For "?qt=sug&c=1", at is 1, start is 4 and end is 7, so Mid takes 3 characters, "sug".
CVString CVRequestJob::RequestType(const CVString& url) {
  const int at = url.Find("qt=");
  if (at < 0) return CVString();
  const int start = at + 3;
  const int end = url.Find(static_cast<unsigned short>('&'), start);
  if (end < 0) return CVString();
  return url.Mid(start, end - start);
}

CVRequestJob::CVRequestJob(CVRequestJobClient* client, const CVString& url)
    : m_client(client), m_url(url) {
  InitRequestJobLevel();
  m_level = GetJobLevel(RequestType(url));
}

}  // namespace vi_map
}  // namespace _korva_vi
