// The legacy settings file: its size, where the format number and the record
// sit, and text fields that may fill their whole width.
#include "tools/datagen/legacy_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace korva::datagen {
namespace {

TEST(LegacySettings, FileHoldsTheFormatAtEightAndTheRecordAtSixtyFour) {
  LegacySettingsRecord record;
  record.set_word(40, 289);                     // "cityid"
  record.set_word(44, 0xFFFFFFF0u);             // "flaxsend"
  record.set_text(72, "1.2.3");                 // "verno"
  record.set_text(152, std::string(120, 'n'));  // cut at the field's 100 bytes
  const Bytes file = legacy_settings_file(record);
  ASSERT_EQ(file.size(), kLegacySettingsFileSize);
  EXPECT_EQ(read_le32(file, 8), 1010u);
  EXPECT_EQ(read_le32(file, 64 + 40), 289u);
  EXPECT_EQ(read_le32(file, 64 + 44), 0xFFFFFFF0u);
  EXPECT_EQ(std::string(file.begin() + 64 + 72, file.begin() + 64 + 78), std::string("1.2.3\0", 6));
  EXPECT_EQ(std::string(file.begin() + 64 + 152, file.end()), std::string(100, 'n'));

  EXPECT_EQ(read_le32(legacy_settings_file(record, 1011), 8), 1011u);
  EXPECT_EQ(legacy_settings_file(record, 1010, 1).size(), 317u);
}

TEST(LegacySettings, FieldTableNamesEachMigratedFieldOnce) {
  std::uint32_t at = 0;
  int texts = 0;
  for (const LegacyField& f : legacy_settings_fields()) {
    EXPECT_EQ(f.offset, at);
    at += f.size;
    EXPECT_EQ(f.key == nullptr, f.kind == LegacyFieldKind::unused) << f.offset;
    if (f.kind == LegacyFieldKind::text) ++texts;
  }
  EXPECT_EQ(at, kLegacySettingsRecordSize);
  EXPECT_EQ(texts, 2);
}

}  // namespace
}  // namespace korva::datagen
