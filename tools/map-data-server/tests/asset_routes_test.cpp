// Asset routes resolved straight from a dataset folder: a style or resource
// pack is named by its asset path, one folder and a file name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tools/datagen/bytes.h"
#include "tools/map-data-server/routes.h"

namespace {

namespace dg = korva::datagen;
namespace fs = std::filesystem;
namespace mds = korva::map_data_server;

// Runs real files through resolve, so decoding, rule choice, name checks and reading are covered
// together.
TEST(AssetRoutesTest, AnAssetPathNamesOneFolderAndAFile) {
  const char* home = std::getenv("KORVA_HOME");
  const fs::path root =
      fs::path(home != nullptr ? home : fs::temp_directory_path()) / "asset-routes";
  // Clears what an aborted earlier run may have left, since the folder name is fixed.
  fs::remove_all(root);
  std::string error;
  ASSERT_TRUE(dg::write_file((root / "styles/mode_1/map.sty").string(), dg::Bytes{1, 2, 3}, &error))
      << error;
  ASSERT_TRUE(dg::write_file((root / "resources/map.rs").string(), dg::Bytes{4}, &error)) << error;
  const mds::Dataset dataset(root.string());
  struct Case {
    const char* target;
    int status;
    std::string body;
  };
  // The first two rows are a foldered and a plain name. The other three must fail on the name: two
  // folders, ".." as the folder, and an empty folder before the slash.
  const Case cases[] = {
      {"/vecdata/?qt=vSty&c=mode_1%2Fmap.sty&fv=300", 200, "\x01\x02\x03"},
      {"/vecdata/?qt=vRes&c=map.rs&fv=300", 200, "\x04"},
      {"/vecdata/?qt=vSty&c=a%2Fmode_1%2Fmap.sty&fv=300", 404, ""},
      {"/vecdata/?qt=vSty&c=..%2Fstyles%2Fmap.sty&fv=300", 404, ""},
      {"/vecdata/?qt=vSty&c=%2Fmap.sty&fv=300", 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const auto resolved = mds::resolve(c.target, dataset, "salt");
    EXPECT_EQ(resolved.status, c.status);
    // A 404 is checked by status alone; its body is not compared.
    if (c.status == 200) {
      EXPECT_EQ(resolved.body, c.body);
    }
  }
  fs::remove_all(root);
}

}  // namespace
