// The traffic tile routes resolved straight from a dataset folder: one
// record per "idv" key in order, each part sent only when the key's version
// differs from the world's, and the whole body's MD5 as the CheckCode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tools/datagen/digest.h"
#include "tools/datagen/traffic_events.h"
#include "tools/datagen/traffic_package.h"
#include "tools/map-data-server/routes.h"

namespace {

namespace dg = korva::datagen;
namespace fs = std::filesystem;
namespace mds = korva::map_data_server;

// Calls resolve() on a folder holding a single tile file, without a server or connection, and
// compares the body with a package built from the same record.
TEST(TrafficRoutesTest, EachKeyGetsTheWorldsRecordWithoutThePartsItAlreadyHas) {
  const char* home = std::getenv("KORVA_HOME");
  const fs::path root =
      fs::path(home != nullptr ? home : fs::temp_directory_path()) / "traffic-routes";
  // The folder name is fixed, so files left by an interrupted run are removed before the new ones
  // are written.
  fs::remove_all(root);
  dg::TrafficRecord record;
  // The idv keys below are compared with these two numbers: 4 for the shape and 9 for the state.
  record.shape_version = 4;
  record.state_version = 9;
  record.right = record.top = 8192;
  record.cities = {{131, 5, 0, 1}};
  dg::TrafficElement element;
  element.groups.push_back({7, {{{0, 0}, {10, 10}}}});
  element.states = {1};
  record.elements = {element};
  std::string error;
  ASSERT_TRUE(dg::write_file((root / dg::traffic_tile_path(17, 3, 5)).string(),
                             dg::traffic_record(record), &error))
      << error;
  const mds::Dataset dataset(root.string());

  // Rebuilds the record as the server should send it. A part left out loses its length as well as
  // its flag, while both versions stay.
  auto with = [&](bool shape, bool state) {
    dg::TrafficRecord r = record;
    if (!shape) {
      r.with_shape = false;
      r.shape_length = 0;
    }
    if (!state) {
      r.with_state = false;
      r.state_length = 0;
    }
    return dg::traffic_record(r);
  };
  // What a tile without a file gets: a record with neither part and with refresh, versions and
  // state bits all zero.
  dg::TrafficRecord missing;
  missing.with_shape = missing.with_state = false;
  missing.refresh = 0;
  missing.shape_version = missing.state_version = 0;
  missing.state_bits = 0;
  // In key order: versions 0,0 bring both parts, 4,0 only the state, 0,9 only the shape and 4,9
  // neither; the last key names a tile that was not written.
  const dg::Bytes expected =
      dg::traffic_package({with(true, true), with(false, true), with(true, false),
                           with(false, false), dg::traffic_record(missing)});
  for (const char* qt : {"vtra", "pvtra"}) {
    SCOPED_TRACE(qt);
    // %7C is the encoded '|' between keys. "3_5_17,4,0" asks for tile 3, 5 at level 17 with shape
    // version 4 and state version 0.
    const auto resolved = mds::resolve(
        std::string("/its.php?qt=") + qt +
            "&idv=3_5_17,0,0%7C3_5_17,4,0%7C3_5_17,0,9%7C3_5_17,4,9%7C8_8_17,0,0&fv=13",
        dataset, "salt");
    EXPECT_EQ(resolved.route, qt);
    ASSERT_EQ(resolved.status, 200);
    EXPECT_EQ(dg::Bytes(resolved.body.begin(), resolved.body.end()), expected);
    EXPECT_EQ(resolved.check_code, dg::md5_hex(expected));
  }
  fs::remove_all(root);
}

TEST(TrafficRoutesTest, EventsAnswerTheCitysFileGzippedAndRefuseOtherCities) {
  const char* home = std::getenv("KORVA_HOME");
  const fs::path root =
      fs::path(home != nullptr ? home : fs::temp_directory_path()) / "traffic-event-routes";
  fs::remove_all(root);
  // Its time equals the one in the request below, and the file is still sent in full.
  const std::string answer = R"({"result":"0","time":77,"city_code":"131","content":[]})";
  std::string error;
  ASSERT_TRUE(dg::write_file((root / dg::traffic_events_path(131)).string(),
                             dg::Bytes(answer.begin(), answer.end()), &error))
      << error;
  const mds::Dataset dataset(root.string());
  const auto found = mds::resolve("/its.php?qt=etra&c=131&time=77", dataset, "salt");
  EXPECT_EQ(found.route, "etra");
  EXPECT_EQ(found.status, 200);
  // resolve() only marks the answer for gzip; the body it returns is still the plain text of the
  // file.
  EXPECT_TRUE(found.gzip);
  EXPECT_EQ(found.body, answer);
  // A city without a file, an empty value, an encoded path and an overlong number. All keep the
  // route name but get a 404 that is not marked for gzip.
  for (const char* city : {"289", "", "..%2F131", "1311111111111"}) {
    SCOPED_TRACE(city);
    const auto refused = mds::resolve(std::string("/its.php?qt=etra&c=") + city, dataset, "salt");
    EXPECT_EQ(refused.route, "etra");
    EXPECT_EQ(refused.status, 404);
    EXPECT_FALSE(refused.gzip);
  }
  fs::remove_all(root);
}

}  // namespace
