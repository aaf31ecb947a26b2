/*
 * Turns the bundle's menu file into table rows and opens a screen for a tapped row. The file
 * passes through a size limit, a JSON parse and per-entry checks before it becomes the cached
 * list, which the row count, the cells and the taps all read, so their indexes agree. Bad entries
 * cost only themselves; an unreadable or oversized file gives an empty menu.
 */
#include "demo/app/LUMainViewController.h"

#include <KorvaTraceSDK/PNXConstants.h>

#include <fstream>

#include "demo/app/LUScreens.h"
#include "platform/base/log.h"
#include "platform/base/paths.h"
#include "platform/base/value.h"
#include "platform/ui/application.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/screen.h"

using namespace korva::ui;

namespace {

constexpr std::size_t kMaxMenuBytes = 64 * 1024;
constexpr double kRowHeight = 60;
constexpr double kIconSide = 40;
constexpr const char* kCellIdentifier = "LUFunctionListCell";

// An icon names a resource of the bundle, never a path.
bool isIconName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  // The unsigned type matters: std::isalnum is undefined for negative values, which a plain char
  // can hold for bytes above 127.
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '_') return false;
  return true;
}

std::string readMenuFile() {
  std::ifstream in(korva::paths::bundle() / "functionName.json", std::ios::binary);
  if (!in) return {};
  // One byte more than the limit, so that a file of exactly 65536 bytes is accepted and a longer
  // one is noticed without reading it whole.
  std::string bytes(kMaxMenuBytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer ends the read early with the stream in a failed state; gcount()
  // still tells how many bytes arrived.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > kMaxMenuBytes) {
    korva::log::info("demo", "functionName.json is larger than 64 KiB; the menu is empty");
    return {};
  }
  return bytes;
}

}  // namespace

std::vector<LUFunctionRow> readFunctionList(const std::string& bytes) {
  std::vector<LUFunctionRow> rows;
  auto root = korva::Value::fromJson(bytes);
  if (!root || !root->ifArray()) return rows;
  std::size_t index = 0;
  for (const auto& element : *root->ifArray()) {
    // Counted before the checks, so log lines number entries from 1 by their place in the file,
    // left-out ones included.
    ++index;
    // Gives a pointer into root, or null when the key is missing or its value is not text; it
    // stays valid because root outlives the loop.
    const auto text = [&](const char* key) -> const std::string* {
      const korva::Value* v = element.find(key);
      return v ? v->ifText() : nullptr;
    };
    const std::string *icon = text("icon"), *title = text("title"), *detail = text("detail"),
                      *className = text("className");
    if (!icon || !title || !detail || !className) {
      korva::log::info("demo", "menu entry " + std::to_string(index) +
                                   " lacks one of icon, title, detail, className; left out");
      continue;
    }
    if (!isIconName(*icon)) {
      korva::log::info("demo", "menu entry " + std::to_string(index) +
                                   " names an icon that is not a resource name; left out");
      continue;
    }
    // A known key is enough here; a screen without a maker keeps its row and is handled at the
    // tap.
    if (!LUScreens::shared().contains(*className)) {
      korva::log::info("demo", "menu entry " + std::to_string(index) +
                                   " names a screen the menu does not have; left out");
      continue;
    }
    rows.push_back({*icon, *title, *detail, *className});
  }
  return rows;
}

const std::vector<LUFunctionRow>& LUMainViewController::functionList() {
  // An empty result is kept too, so the file is read, and its bad entries logged, once per
  // controller.
  if (!functionList_) functionList_ = readFunctionList(readMenuFile());
  return *functionList_;
}

void LUMainViewController::viewDidLoad() {
  TableViewController::viewDidLoad();
  setupUI();
}

void LUMainViewController::setupUI() {
  setTitle(std::string("LumatraSDK v") + PNXVersionNumber + " DEMO");
  navigationItem().backBarButtonItem = std::make_shared<BarButtonItem>("返回");
  tableView()->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
}

int LUMainViewController::numberOfRows(TableView&, int) {
  return static_cast<int>(functionList().size());
}

std::optional<double> LUMainViewController::heightForRow(TableView&, IndexPath) {
  return kRowHeight;
}

std::optional<double> LUMainViewController::heightForHeader(TableView&, int section) {
  return section == 0 ? kStatusBarHeight + kNavigationBarHeight : 0;
}

std::shared_ptr<TableViewCell> LUMainViewController::cellForRow(TableView& table,
                                                                IndexPath indexPath) {
  auto cell = table.dequeueReusableCell(kCellIdentifier);
  // Only what is the same for all rows is set on creation; the row's own icon and texts are set
  // below each time, as a reused cell may have served another row.
  if (!cell) {
    cell = std::make_shared<TableViewCell>(TableViewCellStyle::Subtitle, kCellIdentifier);
    cell->setAccessoryType(TableViewCellAccessory::DisclosureIndicator);
    cell->textLabel().setFont({24, korva::FontStyle::kBold});
  }
  const auto& rows = functionList();
  if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= rows.size()) return cell;
  const LUFunctionRow& row = rows[static_cast<std::size_t>(indexPath.row)];
  cell->imageView().setImage(Image::named(row.icon));
  // Icons of any size show at 40 x 40 points.
  ImageRenderer renderer({kIconSide, kIconSide}, Screen::main().scale());
  if (auto* context = renderer.context(); context && cell->imageView().image())
    cell->imageView().image()->drawInRect(*context, Rect{0, 0, kIconSide, kIconSide});
  // Replaces the full-size picture set above, which only served as the source for drawing.
  cell->imageView().setImage(renderer.finish());
  cell->textLabel().setText(row.title);
  if (Label* detail = cell->detailTextLabel()) detail->setText(row.detail);
  return cell;
}

void LUMainViewController::didSelectRow(TableView& table, IndexPath indexPath) {
  // Comes before the early returns, so the row is deselected even when no screen opens.
  table.deselectRow(indexPath, true);
  const auto& rows = functionList();
  if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= rows.size()) return;
  const LUFunctionRow& row = rows[static_cast<std::size_t>(indexPath.row)];
  auto screen = LUScreens::shared().make(row.className);
  if (!screen) {
    korva::log::info("demo", "no screen is built for " + row.className + "; the tap does nothing");
    return;
  }
  screen->setTitle(row.title);
  if (NavigationController* navigation = navigationController())
    navigation->pushViewController(screen, false);
}
