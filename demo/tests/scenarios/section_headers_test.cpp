// The parameter screens' first section headers as the screen shows them. The
// bars lie over each screen's grouped table, whose first header is as much
// taller: its text must show whole below the bars, right above the section's
// first row, not half under the bar with an empty band beneath.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "demo/entity/LUEntitySearchFilterSetupViewController.h"
#include "demo/entity/LUTrackLatestPointProcessOptionViewController.h"
#include "demo/history/LUHistoryTrackParamSetTableViewController.h"
#include "demo/service/LUServiceParamSetViewController.h"
#include "demo/tests/demo_fixture.h"
#include "platform/ui/application.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/screen.h"
#include "platform/ui/table_view.h"

namespace demo_test {
namespace {

namespace ui = korva::ui;

std::shared_ptr<ui::Label> labelWithText(ui::View& view, const std::string& text) {
  for (const auto& child : view.subviews()) {
    if (auto label = std::dynamic_pointer_cast<ui::Label>(child); label && label->text() == text)
      return label;
    if (auto found = labelWithText(*child, text)) return found;
  }
  return nullptr;
}

TEST(DemoSectionHeaders, EachFirstHeaderShowsWholeBelowTheBarRightAboveItsRows) {
  DemoFixture demo("section-headers");
  ASSERT_TRUE(demo.run("expect text \"轨迹服务\"\n"));
  const struct {
    const char* header;
    std::function<std::shared_ptr<ui::TableViewController>()> make;
  } screens[] = {
      {"终端名称", [] { return LUHistoryTrackParamSetTableViewController::create(); }},
      {"去噪选项",
       [] { return std::make_shared<LUTrackLatestPointProcessOptionViewController>(); }},
      {"间隔设置", [] { return std::make_shared<LUServiceParamSetViewController>(); }},
      {"检索该时间点后仍然活跃的终端",
       [] { return std::make_shared<LUEntitySearchFilterSetupViewController>(); }},
  };
  const double barBottom = ui::kStatusBarHeight + ui::kNavigationBarHeight;
  for (const auto& s : screens) {
    SCOPED_TRACE(s.header);
    auto screen = s.make();
    demo.navigation().pushViewController(screen, false);
    ASSERT_TRUE(demo.run(std::string("expect text \"") + s.header + "\"\n"));
    auto& table = *screen->tableView();
    auto label = labelWithText(table, s.header);
    ASSERT_TRUE(label);
    const ui::Point labelTop = label->convertPointToView({0, 0}, nullptr);
    const double firstRow =
        table.convertPointToView({0, table.rectForRow({0, 0}).minY()}, nullptr).y;

    // What is drawn between the bar's bottom edge and the first row that is
    // not the table's background is the header's text.
    const auto shot = demo.driver().screenshot();
    ASSERT_TRUE(shot);
    const double scale = shot->width / ui::Screen::main().bounds().width();
    const auto at = [&](int x, int y) {
      const std::size_t i = (static_cast<std::size_t>(y) * shot->width + x) * 4;
      return std::array<int, 3>{shot->pixels[i], shot->pixels[i + 1], shot->pixels[i + 2]};
    };
    const int from = static_cast<int>(barBottom * scale), to = static_cast<int>(firstRow * scale);
    const auto background = at(2, to - 1);
    int top = to, bottom = -1;
    for (int y = from; y < to; ++y)
      for (int x = static_cast<int>(labelTop.x * scale); x < shot->width; ++x) {
        const auto p = at(x, y);
        bool differs = false;
        for (int c = 0; c < 3; ++c) differs = differs || std::abs(p[c] - background[c]) > 24;
        if (!differs) continue;
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    ASSERT_GE(bottom, 0) << "no header text below the bar";
    EXPECT_GE(labelTop.y, barBottom);
    // Background rows between the bar and the text: no glyph is cut by it.
    EXPECT_GE(top - from, 2 * scale) << "text from pixel row " << top << ", bar ends at " << from;
    // Whole glyphs of the 13-point font, one line of them and nothing else
    // (a row's content drawn over the header, say), with no empty band
    // beneath them.
    EXPECT_GE(bottom - top, 9 * scale);
    EXPECT_LE(bottom - top, 16 * scale) << "drawn from pixel row " << top << " to " << bottom;
    EXPECT_LE(to - bottom, 16 * scale) << "text ends at pixel row " << bottom << ", row at " << to;
    demo.navigation().popViewController(false);
    ASSERT_TRUE(demo.run("expect text \"轨迹服务\"\n"));
  }
}

}  // namespace
}  // namespace demo_test
