// The XML reader's file entry: a file's bytes reach the reader whole; a file
// that cannot be read or holds nothing gives no document.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/system/xml_file.h"

using namespace _korva_vi;
namespace fs = std::filesystem;

TEST(XmlFile, ReadsTheWholeFileAndRefusesAMissingOrEmptyOne) {
  const char* home = std::getenv("KORVA_HOME");
  const fs::path dir =
      fs::path(home != nullptr ? home : fs::temp_directory_path().string()) / "xml-file";
  fs::create_directories(dir);
  // Past the reader's 4 KiB of buffering, so a partial read would cut the text.
  const std::string body(5000, 'x');
  std::ofstream(dir / "page.xml", std::ios::binary) << "\xEF\xBB\xBF<a>" << body << "</a>";
  std::ofstream(dir / "empty.xml", std::ios::binary);

  CVString page((dir / "page.xml").string().c_str());
  tag_XML_NodeInfo* doc = xmlParseFile(page);
  ASSERT_NE(doc, nullptr);
  ASSERT_NE(doc->child, nullptr);
  EXPECT_EQ(doc->child->text.GetLength(), 5000);
  xmlFreeDoc(doc);

  CVString empty((dir / "empty.xml").string().c_str());
  EXPECT_EQ(xmlParseFile(empty), nullptr);
  CVString missing((dir / "missing.xml").string().c_str());
  EXPECT_EQ(xmlParseFile(missing), nullptr);
}
