// Records made in memory for the tests of the records and of the data
// folder's lock.
#pragma once

#include <string>

#include "engine/config/CQVDCUserdat.h"
#include "engine/config/tests/config_fixture.h"
#include "tools/datagen/config_files.h"

namespace config_test {

// A city's record of a download waiting to start; its package is "c" + id.
inline _korva_vi::CQVDCUserdatRecord Waiting(int id) {
  _korva_vi::CQVDCUserdatRecord r;
  r.local.cityId = r.server.cityId = id;
  r.local.packageName = _korva_vi::CVString(("c" + std::to_string(id)).c_str());
  r.local.state = _korva_vi::QVDC_USERDAT_WAITING;
  return r;
}

// A city's record as the records file holds it: both halves alike, in
// `state` at `percent`.
inline korva::datagen::UserdatRecord Record(int id, const std::string& package, int state,
                                            int percent = 100) {
  korva::datagen::UserdatRecord r;
  for (korva::datagen::UserdatElement* e : {&r.local, &r.server}) {
    e->city_id = id;
    e->name = "city" + std::to_string(id);
    e->package_name = package;
    e->h_text = "h";
    e->level = 12;
    e->x = 100;
    e->y = 200;
    e->version = 7;
    e->size = 1000;
    e->percent = percent;
    e->state = state;
  }
  r.bound = {0, 0, 100, 100};
  return r;
}

// Records in ".../vmp/", the offline directory of the package root
// ".../vmp/h/", with the configuration root ".../cfg/".
class RecordsFolder : public ConfigFiles {
 protected:
  _korva_vi::CVString Root() const { return Dir() + "vmp/h/"; }
  _korva_vi::CVString Config() const { return Dir() + "cfg/"; }

  // A load of an offline directory that holds nothing: loaded, no records.
  void LoadNone() {
    fs::create_directories(Path("vmp"));
    list.Init(Root(), Config());
    ASSERT_TRUE(list.Loaded());
  }

  _korva_vi::CQVDCUserdat list;
};

}  // namespace config_test
