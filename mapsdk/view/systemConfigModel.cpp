/*
 * Keeps one small property-list dictionary on disk and hands out a single shared object for it.
 * The constructor works out the path, makes the folder and writes a default file only when none
 * exists. Both setters build a one-entry dictionary and go through write, which encodes and stores
 * it, while the getter reads and parses the file afresh on each call. No values are cached, so
 * path_ is the object's only state, and the mutex guards the shared slot, not the file.
 */
#include "mapsdk/view/systemConfigModel.h"

#include <mutex>

#include "mapsdk/view/QRAppTools.h"
#include "platform/base/log.h"
#include "platform/base/paths.h"

namespace {

std::mutex& instanceMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<systemConfigModel>& instanceSlot() {
  static std::shared_ptr<systemConfigModel> instance;
  return instance;
}

}  // namespace

std::shared_ptr<systemConfigModel> systemConfigModel::getInstance() {
  std::lock_guard lock(instanceMutex());
  auto& slot = instanceSlot();
  // The constructor is private, so make_shared could not call it. The lock stays held through its
  // file work, so a second caller waits until the set-up is done.
  if (!slot) slot = std::shared_ptr<systemConfigModel>(new systemConfigModel());
  return slot;
}

void systemConfigModel::releaseInstance() {
  std::lock_guard lock(instanceMutex());
  // Drops only the slot's reference: earlier holders keep their object, and the next getInstance
  // builds another on the same path.
  instanceSlot().reset();
}

systemConfigModel::systemConfigModel() {
  std::filesystem::path folder = korva::paths::documents() / kFolder;
  path_ = folder / kFileName;
  if (auto made = korva::paths::createPrivateFolders(folder); !made) {
    korva::log::error("mapsdk", "cannot create the settings folder: " + made.error());
    return;
  }
  if (!korva::paths::fileExists(path_)) {
    setDefaultSettingConfig();
    std::string folderText = folder.string();
    QRAppTools::addSkipBackupAttributeToItemAtURL(&folderText);
  }
}

float systemConfigModel::getStringValuebyKey(const std::optional<std::string>& key) const {
  if (!key || key->empty()) return 0;
  auto bytes = korva::paths::readFile(path_);
  if (!bytes) return 0;
  auto value = korva::Value::fromPropertyList(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!value) return 0;
  const korva::ValueDictionary* dictionary = value->ifDictionary();
  if (dictionary == nullptr) return 0;
  auto entry = dictionary->find(*key);
  // Numbers, and texts by their leading number, answer a float value.
  return entry == dictionary->end() ? 0 : static_cast<float>(entry->second.toDouble(0));
}

void systemConfigModel::setStringValue(const std::optional<korva::Value>& value,
                                       const std::optional<std::string>& key) {
  if (!value || !key) return;
  korva::ValueDictionary dictionary;
  dictionary.emplace(*key, *value);
  write(korva::Value(std::move(dictionary)));
}

void systemConfigModel::setDefaultSettingConfig() {
  korva::ValueDictionary dictionary;
  dictionary.emplace(kResPackVersionKey, korva::Value(0.0));
  write(korva::Value(std::move(dictionary)));
}

void systemConfigModel::write(const korva::Value& dictionary) {
  auto text = dictionary.toPropertyList();
  if (!text) {
    korva::log::error("mapsdk", "cannot encode the settings: " + text.error());
    return;
  }
  if (auto written = korva::paths::writeFileAtomically(path_, *text, 0600); !written) {
    korva::log::error("mapsdk", "cannot write the settings: " + written.error());
  }
}
