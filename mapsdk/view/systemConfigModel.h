// The map SDK's own settings file, "korvaplist/config_korvamapsdk.plist"
// under the documents folder: a property-list dictionary whose one key is
// "respackversion" (the resource-pack version, read as a float).
//
// Every read goes to the file; every write replaces the whole file with a
// dictionary of just the pair written (atomically), so other keys are lost.
// The folder is excluded from backup when the file is first made.
// getInstance / releaseInstance from any thread; the file calls from the main
// thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/value.h"

class systemConfigModel {
 public:
  static constexpr const char* kFolder = "korvaplist";
  static constexpr const char* kFileName = "config_korvamapsdk.plist";
  static constexpr const char* kResPackVersionKey = "respackversion";

  // The one instance, made (and the file set up) on first use.
  static std::shared_ptr<systemConfigModel> getInstance();
  static void releaseInstance();

  // The value under the key as a float; 0 for a missing or empty key, a
  // missing entry, an unreadable file or a value that is not a number (or a
  // text starting with one).
  float getStringValuebyKey(const std::optional<std::string>& key) const;
  // Writes {key: value} over the whole file; nothing for a missing value or
  // key.
  void setStringValue(const std::optional<korva::Value>& value,
                      const std::optional<std::string>& key);
  // Writes {"respackversion": 0.0} over the file.
  void setDefaultSettingConfig();

  const std::filesystem::path& path() const { return path_; }

 private:
  systemConfigModel();
  void write(const korva::Value& dictionary);

  std::filesystem::path path_;
};
