// The function menu: the navigation root. One row per entry of the bundle's
// "functionName.json" (icon, title, detail, className); a tap opens the
// entry's screen from the screen table, titled by the row, unanimated. The
// title shows the trace SDK's version. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/table_view.h"

struct LUFunctionRow {
  std::string icon;
  std::string title;
  std::string detail;
  std::string className;
};

// The menu file's rows. Reads at most 64 KiB; text that is not a JSON array
// gives no rows; an element without the four strings, with an icon name that
// is not 1 to 64 letters, digits or "_", or with a class outside the screen
// table is left out (one log line each).
std::vector<LUFunctionRow> readFunctionList(const std::string& bytes);

class LUMainViewController : public korva::ui::TableViewController {
 public:
  LUMainViewController() = default;

  // Read from the bundle on first use and kept.
  const std::vector<LUFunctionRow>& functionList();

  void viewDidLoad() override;
  void setupUI();

  int numberOfRows(korva::ui::TableView&, int) override;
  std::optional<double> heightForRow(korva::ui::TableView&, korva::ui::IndexPath) override;
  // The rows start below the status and navigation bars, which lie over the
  // table as on the phone, where the table's inset does this.
  std::optional<double> heightForHeader(korva::ui::TableView&, int section) override;
  std::shared_ptr<korva::ui::TableViewCell> cellForRow(korva::ui::TableView& table,
                                                       korva::ui::IndexPath indexPath) override;
  void didSelectRow(korva::ui::TableView& table, korva::ui::IndexPath indexPath) override;

 private:
  std::optional<std::vector<LUFunctionRow>> functionList_;
};
