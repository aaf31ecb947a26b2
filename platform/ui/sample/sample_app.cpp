/*
 * Builds a small demonstration application: a menu inside a navigation controller pushes a screen
 * of controls, an editable list that loads in pages, or a GL view with a draggable pin.
 * makeSampleApplication hands out the delegate, whose didFinishLaunching builds the window and the
 * menu. Each menu choice makes a new screen, so a screen's state ends with it. Handlers that need
 * their screen hold it weakly and do nothing once it is gone. Outcomes such as a deleted row or a
 * moved pin go through note as log lines.
 */
#include "platform/ui/sample/sample_app.h"

#include <GLES2/gl2.h>

#include <string>
#include <vector>

#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/notifications/user_notification_center.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/control.h"
#include "platform/ui/display_link.h"
#include "platform/ui/gl_view.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/picker_view.h"
#include "platform/ui/screen.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"

namespace korva::ui::sample {
namespace {

void note(const std::string& line) { log::info("sample", line); }

// Rows start below the status and navigation bars, which lie over the table.
class BelowBars : public TableViewController {
 public:
  std::optional<double> heightForHeader(TableView&, int section) override {
    return section == 0 ? kContentTop : 0;
  }
};

// The reuse identifier carries the text, so cells with different texts do not pass for one
// another.
std::shared_ptr<TableViewCell> textCell(const std::string& text) {
  auto cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "text:" + text);
  cell->textLabel().setText(text);
  return cell;
}

// ---- Controls ------------------------------------------------------------------

class ControlsScreen : public BelowBars, public PickerViewDataSource, public PickerViewDelegate {
 public:
  // The values are the row indexes, in the order shown on the screen, and kRows is their count. A
  // new row goes before kRows and needs a cell in buildCells, because cellForRow hands out
  // whatever cells_ holds at that index.
  enum Row { kLabel, kAlerts, kSound, kNumber, kStyle, kInterval, kPicker, kDate, kRows };

  ControlsScreen() { setTitle("Controls"); }

  // The cells exist before the table first asks for them.
  void loadView() override {
    buildCells();
    BelowBars::loadView();
  }

 private:
  // Makes one lasting cell for each row instead of reusing cells, so the switch, the field and the
  // pickers keep their state while the table scrolls. It cannot run in the constructor:
  // shared_from_this needs a shared_ptr that already owns the screen.
  void buildCells() {
    const double width = Screen::main().bounds().width();
    auto self = std::static_pointer_cast<ControlsScreen>(shared_from_this());
    // The screen owns the cells, and through them the button and its handler; a strong pointer in
    // the handler would close that circle and keep the screen alive for good.
    std::weak_ptr<ControlsScreen> weak = self;

    cells_.resize(kRows);
    cells_[kLabel] = textCell("Hello, 世界");

    cells_[kAlerts] = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "alerts");
    auto button = std::make_shared<Button>(ButtonType::System, Rect{15, 0, 160, 44});
    button->setTitle("Two alerts", kControlStateNormal);
    button->addTarget(
        [weak](Control&) {
          if (auto s = weak.lock()) s->raiseTwoAlerts();
        },
        kControlEventTouchUpInside);
    cells_[kAlerts]->contentView().addSubview(button);

    cells_[kSound] = textCell("Sound");
    auto sound = std::make_shared<Switch>(Rect{0, 0, 51, 31});
    sound->addTarget(
        [](Control& c) {
          note(std::string("sound ") + (static_cast<Switch&>(c).isOn() ? "on" : "off"));
        },
        kControlEventValueChanged);
    cells_[kSound]->setAccessoryView(sound);

    cells_[kNumber] = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "number");
    // Leaves 15 points on both sides: on a screen 320 points wide the field runs from 15 to 305.
    field_ = std::make_shared<TextField>(Rect{15, 7, width - 30, 30});
    field_->setPlaceholder("Number");
    field_->setKeyboardType(KeyboardType::NumberPad);
    field_->setBorderStyle(TextBorderStyle::RoundedRect);
    field_->addTarget([](Control& c) { note("number " + static_cast<TextField&>(c).text()); },
                      kControlEventEditingChanged);
    cells_[kNumber]->contentView().addSubview(field_);

    cells_[kStyle] = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "style");
    auto segments = std::make_shared<SegmentedControl>(std::vector<std::string>{"线", "蚯蚓图"},
                                                       Rect{15, 7, width - 30, 30});
    // Chosen before the handler is added, so the starting choice logs nothing.
    segments->setSelectedSegmentIndex(0);
    segments->addTarget(
        [](Control& c) {
          auto& s = static_cast<SegmentedControl&>(c);
          note("style " + s.titleForSegment(s.selectedSegmentIndex()));
        },
        kControlEventValueChanged);
    cells_[kStyle]->contentView().addSubview(segments);

    cells_[kInterval] = textCell("Interval");
    interval_ = std::make_shared<Label>(Rect{width - 115, 0, 100, 44});
    interval_->setTextAlignment(TextAlignment::kRight);
    // Agrees with the picker, whose selection starts at row 0 when its data source is set.
    interval_->setText(kIntervals[0]);
    cells_[kInterval]->contentView().addSubview(interval_);

    cells_[kPicker] = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "picker");
    picker_ = std::make_shared<PickerView>(Rect{0, 0, width, kPickerHeight});
    picker_->setBackgroundColor(Color{0.94, 0.94, 0.96, 1});
    // Shares ownership with self but points at the data source part of the screen, as the next
    // call does for the delegate part. The picker keeps only weak pointers, so it does not keep
    // its own screen alive.
    picker_->setDataSource(std::shared_ptr<PickerViewDataSource>(self, self.get()));
    picker_->setDelegate(std::shared_ptr<PickerViewDelegate>(self, self.get()));
    // Matches pickerOpen_, which starts false and gives this row a height of 0.
    picker_->setHidden(true);
    cells_[kPicker]->addSubview(picker_);

    cells_[kDate] = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "date");
    auto date = std::make_shared<DatePicker>(Rect{0, 0, width, kPickerHeight});
    // Rounds the starting time down at once, for example from 08:37 to 08:30.
    date->setMinuteInterval(10);
    date->addTarget([](Control& c) { note("date " + static_cast<DatePicker&>(c).text()); },
                    kControlEventValueChanged);
    cells_[kDate]->addSubview(date);
  }

 public:
  int numberOfRows(TableView&, int) override { return kRows; }
  std::shared_ptr<TableViewCell> cellForRow(TableView&, IndexPath p) override {
    return cells_[static_cast<std::size_t>(p.row)];
  }
  // The closed picker keeps its row at zero height rather than leaving the table, so the indexes
  // of the rows after it do not change. Rows without a height of their own answer nullopt.
  std::optional<double> heightForRow(TableView&, IndexPath p) override {
    if (p.row == kPicker) return pickerOpen_ ? kPickerHeight : 0;
    if (p.row == kDate) return kPickerHeight;
    return std::nullopt;
  }
  void didSelectRow(TableView& table, IndexPath p) override {
    table.deselectRow(p, true);
    if (p.row == kInterval) togglePicker(table);
  }

  int numberOfComponents(PickerView&) override { return 1; }
  int numberOfRows(PickerView&, int) override { return static_cast<int>(kIntervals.size()); }
  std::string titleForRow(PickerView&, int row, int) override {
    return kIntervals[static_cast<std::size_t>(row)];
  }
  // Reached through pickRow, not selectRow: code that moves the picker itself has to set the label
  // as well.
  void didSelectRow(PickerView&, int row, int) override {
    interval_->setText(kIntervals[static_cast<std::size_t>(row)]);
    note("interval " + interval_->text());
  }

 private:
  inline static const std::vector<std::string> kIntervals{"5秒", "10秒", "30秒", "60秒"};

  // Shown at zero opacity while its row grows, then faded in over 0.25 s;
  // hidden after fading out over 0.1 s while its row shrinks to nothing.
  void togglePicker(TableView& table) {
    // Flipped before the update calls below, because heightForRow reads it when the table measures
    // its rows again.
    pickerOpen_ = !pickerOpen_;
    // The animation blocks capture this copy, so the picker lives until they finish even if the
    // screen goes first.
    auto picker = picker_;
    if (pickerOpen_) {
      // Set before the picker is unhidden, so it does not show at full opacity ahead of the fade.
      picker->setAlpha(0);
      picker->setHidden(false);
      table.beginUpdates();
      table.endUpdates();
      View::animate(0.25, [picker] { picker->setAlpha(1); });
    } else {
      View::animate(
          0.1, [picker] { picker->setAlpha(0); }, [picker](bool) { picker->setHidden(true); });
      table.beginUpdates();
      table.endUpdates();
    }
  }

  // Asks for the second alert without waiting for the first to be closed. Each one logs its own
  // title when its button is chosen.
  void raiseTwoAlerts() {
    for (const auto& [title, message] :
         {std::pair{"First", "One of two"}, std::pair{"Second", "Two of two"}}) {
      auto alert = std::make_shared<AlertController>(title, message, AlertControllerStyle::Alert);
      // The handler can run after the loop has ended, so it takes its own copy of the title.
      const std::string name = title;
      alert->addAction(std::make_shared<AlertAction>(
          "OK", AlertActionStyle::Default, [name](AlertAction&) { note("closed " + name); }));
      presentViewController(alert, true);
    }
  }

  std::vector<std::shared_ptr<TableViewCell>> cells_;
  std::shared_ptr<TextField> field_;
  std::shared_ptr<Label> interval_;
  std::shared_ptr<PickerView> picker_;
  bool pickerOpen_ = false;
};

// ---- List ------------------------------------------------------------------------

class ListScreen : public BelowBars {
 public:
  static constexpr int kTotal = 300;
  static constexpr int kPage = 30;

  ListScreen() {
    setTitle("List");
    reset();
  }

  void viewDidLoad() override {
    // Shared by the refresh control and both bar buttons. The screen holds on to all of them, so
    // strong captures would keep it from being destroyed.
    std::weak_ptr<ListScreen> weak = std::static_pointer_cast<ListScreen>(shared_from_this());
    auto refresh = std::make_shared<RefreshControl>();
    refresh->addTarget(
        [weak](Control&) {
          note("refreshing");
          RunLoop::main()->performAfter(std::chrono::seconds(1), [weak] {
            auto s = weak.lock();
            if (!s) return;
            // The list is refilled before the table reloads, so the reload reads the new counts.
            // Deleted rows come back, and the table shows the first 30 again.
            s->reset();
            s->tableView()->refreshControl()->endRefreshing();
            s->tableView()->reloadData();
            note("refreshed");
          });
        },
        kControlEventValueChanged);
    tableView()->setRefreshControl(refresh);
    trash_ = std::make_shared<BarButtonItem>(BarButtonSystemItem::Trash, [weak](BarButtonItem&) {
      if (auto s = weak.lock()) s->setEditingRows(true);
    });
    done_ = std::make_shared<BarButtonItem>(BarButtonSystemItem::Done, [weak](BarButtonItem&) {
      if (auto s = weak.lock()) s->setEditingRows(false);
    });
    navigationItem().rightItems = {trash_};
  }

  // Gives the rows loaded so far, not the size of rows_, which holds the whole list from the
  // start.
  int numberOfRows(TableView&, int) override { return loaded_; }
  std::shared_ptr<TableViewCell> cellForRow(TableView& table, IndexPath p) override {
    auto cell = table.dequeueReusableCell("row");
    if (!cell) cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "row");
    cell->textLabel().setText("row " + std::to_string(rows_[static_cast<std::size_t>(p.row)]));
    return cell;
  }
  // The next page loads when the last loaded row comes into view.
  void willDisplayCell(TableView&, TableViewCell&, IndexPath p) override {
    // With 30 rows loaded, row 28 returns here (29 < 30) and row 29 goes on. Nothing happens once
    // the whole list is loaded, or while a load is already queued, so a last row displayed twice
    // adds one page.
    if (p.row + 1 < loaded_ || loaded_ >= static_cast<int>(rows_.size()) || loading_) return;
    loading_ = true;
    std::weak_ptr<ListScreen> weak = std::static_pointer_cast<ListScreen>(shared_from_this());
    // Put off to the run loop because the table is in the middle of displaying a cell; reloading
    // it from inside this call would change the rows under it.
    RunLoop::main()->perform([weak] {
      auto s = weak.lock();
      if (!s) return;
      s->loading_ = false;
      // The cap does not come into play with the present numbers: kTotal is a multiple of kPage
      // and a deletion lowers both counts by one. It matters if either constant changes.
      s->loaded_ = std::min<int>(s->loaded_ + kPage, static_cast<int>(s->rows_.size()));
      s->tableView()->reloadData();
      note("loaded " + std::to_string(s->loaded_) + " rows");
    });
  }
  bool implementsCommitEditing() const override { return true; }
  // Both the list and the count shrink before deleteRows, so numberOfRows already answers 29 of 30
  // when the table asks. The number is read before the erase, since afterwards the index belongs
  // to the next row.
  void commitEditing(TableView& table, TableViewCellEditingStyle, IndexPath p) override {
    const int id = rows_[static_cast<std::size_t>(p.row)];
    rows_.erase(rows_.begin() + p.row);
    --loaded_;
    table.deleteRows({p}, true);
    note("deleted row " + std::to_string(id));
  }

 private:
  void reset() {
    rows_.clear();
    for (int i = 1; i <= kTotal; ++i) rows_.push_back(i);
    loaded_ = kPage;
  }
  // Swaps the trash and done buttons along with the table's mode. The bars are rebuilt from the
  // items only on request, hence updateBars; a screen outside a navigation controller skips it.
  void setEditingRows(bool editing) {
    tableView()->setEditing(editing, true);
    navigationItem().rightItems = {editing ? done_ : trash_};
    if (auto* nav = navigationController()) nav->updateBars();
    note(editing ? "editing" : "done editing");
  }

  std::vector<int> rows_;
  // How many entries at the front of rows_ the table shows; it stays at or below the size of
  // rows_.
  int loaded_ = 0;
  // True from the moment willDisplayCell queues a page until the queued task runs.
  bool loading_ = false;
  std::shared_ptr<BarButtonItem> trash_, done_;
};

// ---- GL --------------------------------------------------------------------------

// A pin that follows the finger that drags it.
class PinView : public ImageView {
 public:
  explicit PinView(std::shared_ptr<Image> image) : ImageView(std::move(image)) {
    setUserInteractionEnabled(true);
  }
  // Moves the centre by the finger's step, so the pin keeps its place under the finger instead of
  // jumping to it: from (100, 200) to (103, 198) it moves by (3, -2). Both points are taken in the
  // superview, because the pin's own coordinates move with it.
  void touchesMoved(const TouchList& touches, const Event&) override {
    const Point now = touches.front()->locationInView(superview());
    const Point before = touches.front()->previousLocationInView(superview());
    const Point c = center();
    setCenter({c.x + now.x - before.x, c.y + now.y - before.y});
  }
  void touchesEnded(const TouchList&, const Event&) override {
    note("pin at " + std::to_string(static_cast<int>(center().x)) + "," +
         std::to_string(static_cast<int>(center().y)));
  }
};

// Draws a red pin of 40 by 60 pixels, which at scale 2 is 20 by 30 points, the size of the frame
// GLScreen gives it. The head is a circle of radius 18 around (20, 20). The stem narrows from 13
// pixels either side of the middle at y = 20 to a single column at y = 58. Pixels outside both
// keep alpha 0 and stay transparent.
std::shared_ptr<Image> pinImage() {
  RgbaImage pixels;
  pixels.width = 40;
  pixels.height = 60;
  pixels.pixels.assign(static_cast<std::size_t>(pixels.width * pixels.height) * 4, 0);
  for (int y = 0; y < pixels.height; ++y)
    for (int x = 0; x < pixels.width; ++x) {
      const int dx = x - 20, dy = y - 20;
      const bool head = dx * dx + dy * dy <= 18 * 18;
      const bool stem = y >= 20 && std::abs(dx) <= (60 - y) / 3;
      if (!head && !stem) continue;
      // Four bytes a pixel, row after row: pixel (20, 20) starts at (20 * 40 + 20) * 4 = 3280.
      std::uint8_t* p = &pixels.pixels[(static_cast<std::size_t>(y) * pixels.width + x) * 4];
      p[0] = 220, p[1] = 30, p[2] = 30, p[3] = 255;
    }
  return Image::fromPixels(std::move(pixels), 2);
}

// The GL context and its buffers are made at the first appearance and kept until the screen is
// destroyed; the display link exists only between appearing and disappearing, so no frames are
// drawn for a screen out of sight.
class GLScreen : public ViewController {
 public:
  GLScreen() { setTitle("GL"); }
  // Stops the link first, then deletes the buffers with their own context current, since GL names
  // mean something only in the context that made them. If it cannot be made current, the deletes
  // are skipped.
  ~GLScreen() override {
    if (link_) link_->invalidate();
    if (context_ && GLESContext::setCurrentContext(context_)) {
      glDeleteRenderbuffers(1, &renderbuffer_);
      glDeleteFramebuffers(1, &framebuffer_);
      GLESContext::setCurrentContext(nullptr);
    }
  }

  void loadView() override {
    const Rect screen = Screen::main().bounds();
    auto root = std::make_shared<View>(screen);
    root->setBackgroundColor(Color{1, 1, 1, 1});
    gl_ = std::make_shared<GLView>(Rect{0, kContentTop, screen.width(), kGLHeight});
    root->addSubview(gl_);
    auto pin = std::make_shared<PinView>(pinImage());
    // Puts the bottom edge of the pin, its tip, at the centre of the GL view: 30 points high, it
    // starts 30 above the middle. It is added to the root after the GL view, so it lies on top.
    pin->setFrame({screen.width() / 2 - 10, kContentTop + kGLHeight / 2 - 30, 20, 30});
    pin->setAccessibilityLabel("pin");
    root->addSubview(pin);
    auto notify = std::make_shared<Button>(ButtonType::System,
                                           Rect{15, kContentTop + kGLHeight + 20, 200, 44});
    notify->setTitle("Notify", kControlStateNormal);
    notify->addTarget([](Control&) { scheduleAlarm(); }, kControlEventTouchUpInside);
    root->addSubview(notify);
    setView(root);
  }

  void viewWillAppear(bool) override {
    // A failed setup leaves context_ null, so no link is made and the next appearance tries again.
    if (!context_) setUpSurface();
    if (!link_ && context_) {
      std::weak_ptr<GLScreen> weak = std::static_pointer_cast<GLScreen>(shared_from_this());
      link_ = DisplayLink::create([weak](DisplayLink&) {
        if (auto s = weak.lock()) s->drawFrame();
      });
      link_->addToMainRunLoop();
    }
  }
  void viewDidDisappear(bool) override {
    if (link_) link_->invalidate();
    // Cleared so that viewWillAppear makes a new link if the screen comes back.
    link_.reset();
  }

 private:
  static void scheduleAlarm() {
    NotificationRequest request;
    request.identifier = "sample-alarm";
    request.content.title = "Fence alarm";
    request.content.body = "Entered fence 1";
    request.triggerInterval = 1;
    UserNotificationCenter::current().add(request, [](const std::optional<std::string>& error) {
      if (error) log::error("sample", "the alarm was refused: " + *error);
    });
    // The badge appears at once, without waiting for the request's answer, and goes when the
    // notification is opened in didReceive.
    Application::shared().setApplicationIconBadgeNumber(1);
    note("alarm scheduled");
  }

  void setUpSurface() {
    std::string error;
    context_ = GLESContext::create(&error);
    if (!context_ || !GLESContext::setCurrentContext(context_)) {
      log::error("sample", "no GL context: " + error);
      context_.reset();
      return;
    }
    glGenFramebuffers(1, &framebuffer_);
    glGenRenderbuffers(1, &renderbuffer_);
    // Both names are bound before use: the attachment below acts on the bound framebuffer, and a
    // generated renderbuffer name becomes an object only when first bound.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer_);
    if (!context_->renderbufferStorage(gl_->glLayerPointer()))
      log::error("sample", "the GL layer gave no storage");
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer_);
    // No context stays current between uses; drawFrame and the destructor make this one current
    // again themselves.
    GLESContext::setCurrentContext(nullptr);
  }

  void drawFrame() {
    if (!GLESContext::setCurrentContext(context_)) return;
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer_);
    // The viewport is in pixels and the bounds in points: 320 points at a contents scale of 2 give
    // 640 pixels.
    const Size px{gl_->bounds().width() * gl_->layer().contentsScale(),
                  gl_->bounds().height() * gl_->layer().contentsScale()};
    glViewport(0, 0, static_cast<GLsizei>(px.width), static_cast<GLsizei>(px.height));
    glClearColor(static_cast<GLfloat>(kGLClearColour.r), static_cast<GLfloat>(kGLClearColour.g),
                 static_cast<GLfloat>(kGLClearColour.b), 1);
    glClear(GL_COLOR_BUFFER_BIT);
    context_->presentRenderbuffer();
    GLESContext::setCurrentContext(nullptr);
  }

  std::shared_ptr<GLView> gl_;
  std::shared_ptr<GLESContext> context_;
  std::shared_ptr<DisplayLink> link_;
  GLuint framebuffer_ = 0, renderbuffer_ = 0;
};

// ---- Menu and application ----------------------------------------------------------

class MenuScreen : public BelowBars {
 public:
  MenuScreen() { setTitle("Sample"); }
  // Has to agree with the entries of kRows and with the row numbers tested in didSelectRow.
  int numberOfRows(TableView&, int) override { return 3; }
  std::shared_ptr<TableViewCell> cellForRow(TableView& table, IndexPath p) override {
    auto cell = table.dequeueReusableCell("menu");
    if (!cell) cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "menu");
    cell->textLabel().setText(kRows[static_cast<std::size_t>(p.row)]);
    cell->setAccessoryType(TableViewCellAccessory::DisclosureIndicator);
    return cell;
  }
  void didSelectRow(TableView& table, IndexPath p) override {
    table.deselectRow(p, true);
    std::shared_ptr<ViewController> next;
    if (p.row == 0) next = std::make_shared<ControlsScreen>();
    if (p.row == 1) next = std::make_shared<ListScreen>();
    if (p.row == 2) next = std::make_shared<GLScreen>();
    if (auto* nav = navigationController()) nav->pushViewController(next, true);
  }

 private:
  inline static const std::vector<std::string> kRows{"Controls", "List", "GL"};
};

// Answers the notification center: an arriving notification is shown as an alert, and opening one
// logs its title and clears the badge before reporting completion.
class NotificationHandler : public UserNotificationCenterDelegate {
 public:
  void willPresent(UserNotificationCenter&, const DeliveredNotification&,
                   std::function<void(unsigned)> completion) override {
    completion(kPresentationAlert);
  }
  void didReceive(UserNotificationCenter&, const DeliveredNotification& n,
                  std::function<void()> completion) override {
    note("opened " + n.request.content.title);
    Application::shared().setApplicationIconBadgeNumber(0);
    completion();
  }
};

class SampleApplication : public ApplicationDelegate {
 public:
  bool didFinishLaunching(Application&, const Value&) override {
    // Kept in a member so that the handler lives as long as the application object, whichever way
    // the center holds its delegate.
    handler_ = std::make_shared<NotificationHandler>();
    UserNotificationCenter::current().setDelegate(handler_);
    window_ = std::make_shared<Window>(Screen::main().bounds());
    window_->setBackgroundColor(Color{1, 1, 1, 1});
    window_->setRootViewController(
        std::make_shared<NavigationController>(std::make_shared<MenuScreen>()));
    window_->makeKeyAndVisible();
    return true;
  }

 private:
  std::shared_ptr<Window> window_;
  std::shared_ptr<NotificationHandler> handler_;
};

}  // namespace

std::shared_ptr<ApplicationDelegate> makeSampleApplication() {
  return std::make_shared<SampleApplication>();
}

}  // namespace korva::ui::sample
