/*
 * Shows a scrolling list of sections and rows, with cells just for the rows in sight. measure
 * turns the answers of the data source and delegate into tops and heights; tile compares these
 * with bounds, whose origin is the scroll offset, pools the cells that left and asks the data
 * source for the ones that came in. Reloads, updates and deletions therefore measure first and
 * tile after, while scrolling only tiles. Touches turn into a drag, a swipe that opens a delete
 * button, or a tap that selects. The controller at the end serves as data source and delegate of
 * its own table.
 */
#include "platform/ui/table_view.h"

#include <algorithm>
#include <cmath>

#include "platform/base/log.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/screen.h"

namespace korva::ui {
namespace {

constexpr double kDragSlop = 10;
// Used twice: how far a pull must go to start a refresh, and where the table rests while the
// refresh runs.
constexpr double kPullToRefresh = 60;
constexpr double kDeleteButtonWidth = 74;
const Color kSelectedGrey{0.85, 0.85, 0.85, 1};

// A titled header's default height, which is also the band its title takes.
double titledHeaderHeight(TableViewStyle style) {
  return style == TableViewStyle::Grouped ? 38 : 28;
}

}  // namespace

// ---- TableViewCell ------------------------------------------------------------

TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : View({0, 0, Screen::main().bounds().width(), kDefaultRowHeight}),
      reuseIdentifier_(std::move(reuseIdentifier)),
      style_(style) {
  setBackgroundColor(Color{1, 1, 1, 1});
  setClipsToBounds(true);
  // Image and labels sit in this inner view, so that layoutSubviews can narrow them all at once to
  // make room for an accessory.
  content_ = std::make_shared<View>(bounds());
  addSubview(content_);
  image_ = std::make_shared<ImageView>();
  content_->addSubview(image_);
  text_ = std::make_shared<Label>();
  content_->addSubview(text_);
  // detail_ stays null in the other styles, so each use of it has to test for null first.
  if (style == TableViewCellStyle::Subtitle) {
    detail_ = std::make_shared<Label>();
    detail_->setFont(systemFont(12));
    detail_->setTextColor({0.45, 0.45, 0.45, 1});
    content_->addSubview(detail_);
  }
}

void TableViewCell::setAccessoryType(TableViewCellAccessory accessory) {
  accessory_ = accessory;
  // Both are needed: draw paints the accessory, and layoutSubviews takes its 33 points off the
  // content.
  setNeedsDisplay();
  setNeedsLayout();
}

void TableViewCell::setAccessoryView(std::shared_ptr<View> view) {
  // The old view must leave the cell before the member is overwritten, or it would stay on screen
  // with nothing here pointing to it. Passing null just clears the accessory.
  if (accessoryView_) accessoryView_->removeFromSuperview();
  accessoryView_ = std::move(view);
  if (accessoryView_) addSubview(accessoryView_);
  setNeedsLayout();
}

void TableViewCell::setSelected(bool selected, bool animated) {
  selected_ = selected;
  const Color colour = selected ? kSelectedGrey : Color{1, 1, 1, 1};
  if (!animated) {
    setBackgroundColor(colour);
    return;
  }
  // The highlight fades: the colour changes when the fade ends.
  auto self = std::static_pointer_cast<TableViewCell>(weak_from_this().lock());
  // The completion needs shared ownership to keep the cell alive until it runs. A cell that no
  // shared_ptr owns changes colour at once instead.
  if (!self) {
    setBackgroundColor(colour);
    return;
  }
  View::animate(
      0.3, [] {},
      [self, colour, selected](bool) {
        // The state may have changed during the fade. If a row is deselected with animation and
        // selected again before the end, the late white is skipped and the grey stays.
        if (self->selected_ == selected) self->setBackgroundColor(colour);
      });
}

// Runs when a cell leaves the pool, not when it enters. Only what is listed here is reset; a font,
// text colour or extra subview set by a data source stays and must be set again for each row.
void TableViewCell::prepareForReuse() {
  text_->setText("");
  if (detail_) detail_->setText("");
  image_->setImage(nullptr);
  setAccessoryType(TableViewCellAccessory::None);
  setAccessoryView(nullptr);
  setSelected(false);
  setHidden(false);
}

// Works from the right edge inwards: the accessory takes its room first, then the image from the
// left, and the text gets the rest. In a cell 320 wide with a disclosure indicator, right is 287;
// a 29-point image moves x from 15 to 59, and the text is 287 - 59 - 8 = 220 wide.
void TableViewCell::layoutSubviews() {
  View::layoutSubviews();
  const Rect b = bounds();
  double right = b.width();
  // An accessory view wins over the accessory type: only its own width plus a 15-point margin is
  // taken off.
  if (accessoryView_) {
    const Size s = accessoryView_->frame().size;
    accessoryView_->setFrame(
        {right - s.width - 15, (b.height() - s.height) / 2, s.width, s.height});
    right -= s.width + 15;
  } else if (accessory_ != TableViewCellAccessory::None) {
    right -= 33;
  }
  content_->setFrame({0, 0, right, b.height()});
  double x = 15;
  if (auto image = image_->image()) {
    const Size s = image->size();
    image_->setFrame({x, (b.height() - s.height) / 2, s.width, s.height});
    x += s.width + 15;
  } else {
    image_->setFrame({x, 0, 0, 0});
  }
  // Kept at zero or more, since a wide image or accessory in a narrow cell would give a negative
  // width.
  const double w = std::max(0.0, right - x - 8);
  // Two lines only when there is detail text; otherwise the title gets the full height and is
  // centred by the label's own rules.
  if (detail_ && !detail_->text().empty()) {
    text_->setFrame({x, b.height() / 2 - 20, w, 22});
    detail_->setFrame({x, b.height() / 2 + 2, w, 16});
  } else {
    text_->setFrame({x, 0, w, b.height()});
    if (detail_) detail_->setFrame({x, 0, 0, 0});
  }
  if (deleteButton_)
    deleteButton_->setFrame({b.width() - kDeleteButtonWidth, 0, kDeleteButtonWidth, b.height()});
}

void TableViewCell::draw(GraphicsContext& context, const Rect& rect) {
  StrokeStyle line;
  line.width = 2;
  // The marks are centred 20 points from the right edge and reach at most 26 points in, inside the
  // 33 that layoutSubviews keeps free.
  const double cx = rect.maxX() - 20, cy = rect.midY();
  switch (accessory_) {
    case TableViewCellAccessory::DisclosureIndicator:
      context.beginPath();
      context.moveTo({cx - 3, cy - 6});
      context.addLineTo({cx + 3, cy});
      context.addLineTo({cx - 3, cy + 6});
      context.strokePath({0.75, 0.75, 0.75, 1}, line);
      break;
    case TableViewCellAccessory::Checkmark:
      context.beginPath();
      context.moveTo({cx - 6, cy});
      context.addLineTo({cx - 2, cy + 4});
      context.addLineTo({cx + 6, cy - 5});
      context.strokePath({0, 0.48, 1, 1}, line);
      break;
    case TableViewCellAccessory::None: break;
  }
  // The separator under the row.
  context.fillRect({rect.minX() + 15, rect.maxY() - 0.5, rect.width() - 15, 0.5},
                   {0.8, 0.8, 0.8, 1});
}

// ---- TableView --------------------------------------------------------------

TableView::TableView(Rect frame, TableViewStyle style) : View(frame), style_(style) {
  setClipsToBounds(true);
  setMultipleTouchEnabled(false);
  setBackgroundColor(style == TableViewStyle::Grouped ? Color{0.94, 0.94, 0.96, 1}
                                                      : Color{1, 1, 1, 1});
}

void TableView::setDataSource(std::weak_ptr<TableViewDataSource> source) {
  // The reference is weak, so the table never keeps its source alive; each method locks it and
  // copes with a source that is gone.
  dataSource_ = std::move(source);
  reloadData();
}

void TableView::setDelegate(std::weak_ptr<TableViewDelegate> delegate) {
  delegate_ = std::move(delegate);
  reloadData();
}

void TableView::setRowHeight(double height) {
  rowHeight_ = std::max(0.0, height);
  reloadData();
}

// Gives back the cell pooled last under this identifier, already reset, or null when there is none
// and the caller has to make one. The cell leaves the pool for good; it returns only through
// recycle, after tile has shown it.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& identifier) {
  auto it = reuse_.find(identifier);
  if (it == reuse_.end() || it->second.empty()) return nullptr;
  auto cell = std::move(it->second.back());
  it->second.pop_back();
  cell->prepareForReuse();
  return cell;
}

// Does not touch visible_: the caller must erase the entry too, or the same cell would be both
// shown and up for reuse. The delete button goes because its action holds the path of the old row.
void TableView::recycle(const std::shared_ptr<TableViewCell>& cell) {
  cell->removeFromSuperview();
  showDeleteButton(*cell, false);
  reuse_[cell->reuseIdentifier()].push_back(cell);
}

void TableView::reloadData() {
  if (!requireMainThread("TableView::reloadData")) return;
  // Cells go to the pool before tile asks for new ones, so the data source can dequeue them
  // straight away.
  for (auto& [path, cell] : visible_) recycle(cell);
  visible_.clear();
  // The open delete button and the selection are kept by index path, which may mean another row
  // after a reload.
  confirming_.reset();
  selected_.reset();
  geometry_ = measure();
  setNeedsLayout();
  tile();
}

// Asks for every section and row, in sight or not, and returns the result without storing it, so
// endUpdates can keep the old geometry beside the new. Example, plain style, one titled section,
// three rows of 44: the header is at 0 with height 28, the rows are at 28, 72 and 116, and the
// height is 160. With no data source the geometry has no sections.
TableView::Geometry TableView::measure() {
  Geometry g;
  auto source = dataSource_.lock();
  if (!source) return g;
  auto delegate = delegate_.lock();
  const int sections = std::max(0, source->numberOfSections(*this));
  double y = style_ == TableViewStyle::Grouped ? 18 : 0;
  for (int s = 0; s < sections; ++s) {
    const auto title = source->titleForHeader(*this, s);
    std::optional<double> header = delegate ? delegate->heightForHeader(*this, s) : std::nullopt;
    // Defaults: a titled header is 28 points (38 grouped); an untitled one
    // has no height in a plain table and 18 points of space in a grouped one.
    const double h = header  ? *header
                     : title ? titledHeaderHeight(style_)
                             : (style_ == TableViewStyle::Grouped && s > 0 ? 18 : 0);
    g.headerTop.push_back(y);
    g.headerHeight.push_back(h);
    y += h;
    const int rows = std::max(0, source->numberOfRows(*this, s));
    // Each section gets its list even with no rows, so the row lists and header lists share the
    // same section index.
    g.rowTop.emplace_back();
    g.rowHeight.emplace_back();
    for (int r = 0; r < rows; ++r) {
      std::optional<double> rh = delegate ? delegate->heightForRow(*this, {s, r}) : std::nullopt;
      const double height = std::max(0.0, rh.value_or(rowHeight_));
      g.rowTop.back().push_back(y);
      g.rowHeight.back().push_back(height);
      y += height;
    }
  }
  g.height = y;
  return g;
}

double TableView::contentHeight() const { return geometry_.height; }

// A path outside the geometry gives an empty Rect rather than an error. tile relies on this to
// drop cells whose row no longer exists.
Rect TableView::rectForRow(IndexPath p) const {
  if (p.section < 0 || p.section >= int(geometry_.rowTop.size()) || p.row < 0 ||
      p.row >= int(geometry_.rowTop[p.section].size()))
    return {};
  return {0, geometry_.rowTop[p.section][p.row], bounds().width(),
          geometry_.rowHeight[p.section][p.row]};
}

void TableView::layoutSubviews() {
  View::layoutSubviews();
  tile();
}

// Brings cells and headers in line with geometry_ and the visible part. The order matters: cells
// out of sight are pooled before new ones are asked for, so a scroll by one row can reuse the cell
// that just left.
void TableView::tile() {
  auto source = dataSource_.lock();
  if (!source) return;
  auto delegate = delegate_.lock();
  const Rect visible = bounds();
  // Headers are few: rebuilt each time.
  for (auto& h : headers_) h->removeFromSuperview();
  headers_.clear();
  for (std::size_t s = 0; s < geometry_.headerTop.size(); ++s) {
    const auto title = source->titleForHeader(*this, static_cast<int>(s));
    if (!title || geometry_.headerHeight[s] <= 0) continue;
    // The title sits in the header's bottom band, right above its rows: a
    // taller header (the first one of a screen whose bars lie over the table)
    // gives the rest as space above, which the bars may cover.
    const double band = std::min(geometry_.headerHeight[s], titledHeaderHeight(style_));
    // Example, grouped: a header at 18 with height 102 has a band of 38, so the label starts at 18
    // + 102 - 38 = 82 and ends at 120, where the first row begins.
    auto label = std::make_shared<Label>(Rect{
        15, geometry_.headerTop[s] + geometry_.headerHeight[s] - band, visible.width() - 30, band});
    label->setText(*title);
    label->setFont(systemFont(style_ == TableViewStyle::Grouped ? 13 : 15));
    label->setTextColor({0.43, 0.43, 0.45, 1});
    headers_.push_back(label);
    addSubview(label);
  }
  // Cells that left the visible part (or whose row is now empty) go back.
  for (auto it = visible_.begin(); it != visible_.end();) {
    const Rect r = rectForRow(it->first);
    if (r.size.height <= 0 || !r.intersects(visible)) {
      recycle(it->second);
      it = visible_.erase(it);
    } else {
      ++it;
    }
  }
  for (std::size_t s = 0; s < geometry_.rowTop.size(); ++s) {
    for (std::size_t r = 0; r < geometry_.rowTop[s].size(); ++r) {
      const IndexPath path{int(s), int(r)};
      const Rect frame = rectForRow(path);
      if (frame.size.height <= 0 || !frame.intersects(visible)) continue;
      auto it = visible_.find(path);
      // A row already shown keeps its cell and is not asked for again; only its frame follows the
      // geometry. New content for it needs reloadData.
      if (it != visible_.end()) {
        it->second->setFrame(frame);
        continue;
      }
      auto cell = source->cellForRow(*this, path);
      if (!cell) continue;
      // Must be set before any delete button is made, as showDeleteButton reads the path from the
      // cell.
      cell->indexPath_ = path;
      // During an update a new cell grows from where its row was before.
      Rect start = frame;
      // Rows are matched by index path. A row that grows from 0 to 216 points at y 264 starts
      // there with height 0 and opens up; a path the old geometry lacks starts at its final frame.
      if (previous_ && s < previous_->rowTop.size() && r < previous_->rowTop[s].size())
        start = {0, previous_->rowTop[s][r], frame.width(), previous_->rowHeight[s][r]};
      // Without this a reused cell would slide in from the frame of its former row when tile runs
      // inside an animation.
      View::performWithoutAnimation([&] { cell->setFrame(start); });
      if (start != frame) cell->setFrame(frame);
      // The table, not the cell, remembers the selection, so a selected row that scrolls away and
      // back is grey again.
      cell->setSelected(selected_ == path);
      // Index 0 puts cells behind the headers and whatever else the table holds.
      insertSubview(cell, 0);
      // Recorded before the delegate hears of it, so cellForRow already finds the cell from within
      // willDisplayCell.
      visible_[path] = cell;
      if (delegate) delegate->willDisplayCell(*this, *cell, path);
    }
  }
}

void TableView::beginUpdates() { ++updates_; }

// Pairs may nest, and only the outermost end does the work. It measures heights and counts again
// but keeps the cells in sight, which move to their new frames within the animation.
void TableView::endUpdates() {
  if (updates_ > 0) --updates_;
  if (updates_ > 0) return;
  View::animate(0.3, [this] {
    previous_ = geometry_;
    geometry_ = measure();
    for (auto& [path, cell] : visible_) cell->setFrame(rectForRow(path));
    tile();
    // Dropped as soon as tile is done; otherwise rows scrolled in later would also start from old
    // positions.
    previous_.reset();
  });
}

// The data source must have removed the rows before this call, since measure asks it for the new
// counts and tile for the cells.
void TableView::deleteRows(const std::vector<IndexPath>& rows, bool animated) {
  // Later rows move up: every cell is handed back and the rows asked again.
  (void)rows;
  for (auto& [path, cell] : visible_) recycle(cell);
  visible_.clear();
  confirming_.reset();
  selected_.reset();
  if (animated) {
    View::animate(0.3, [this] {
      geometry_ = measure();
      tile();
    });
  } else {
    geometry_ = measure();
    tile();
  }
}

std::shared_ptr<TableViewCell> TableView::cellForRow(IndexPath p) const {
  auto it = visible_.find(p);
  return it == visible_.end() ? nullptr : it->second;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
  std::vector<IndexPath> out;
  for (const auto& entry : visible_) out.push_back(entry.first);
  return out;
}

// Takes a point in the table's scrolled coordinates and looks at y alone. The lower edge belongs
// to the next row: with rows at 0 and 44, both 44 high, y 44 is the second. Headers, gaps and rows
// of no height give nothing.
std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) const {
  for (std::size_t s = 0; s < geometry_.rowTop.size(); ++s)
    for (std::size_t r = 0; r < geometry_.rowTop[s].size(); ++r) {
      const double top = geometry_.rowTop[s][r], h = geometry_.rowHeight[s][r];
      if (h > 0 && p.y >= top && p.y < top + h) return IndexPath{int(s), int(r)};
    }
  return std::nullopt;
}

// Keeps at most one row selected. The animation applies only to the row that loses the selection;
// the new one turns grey at once. The delegate is not told here, but in touchesEnded.
void TableView::selectRow(IndexPath p, bool animated) {
  if (selected_ && *selected_ != p)
    if (auto old = cellForRow(*selected_)) old->setSelected(false, animated);
  selected_ = p;
  if (auto cell = cellForRow(p)) cell->setSelected(true, false);
}

void TableView::deselectRow(IndexPath p, bool animated) {
  if (selected_ == p) selected_.reset();
  if (auto cell = cellForRow(p)) cell->setSelected(false, animated);
}

void TableView::setEditing(bool editing, bool) {
  editing_ = editing;
  // A button opened by a swipe is closed first, so that confirming_ is empty in either mode.
  if (confirming_)
    if (auto cell = cellForRow(*confirming_)) showDeleteButton(*cell, false);
  confirming_.reset();
  // In edit mode every deletable row shows its delete button at once.
  auto source = dataSource_.lock();
  for (auto& [path, cell] : visible_)
    showDeleteButton(*cell, editing && source && source->implementsCommitEditing() &&
                                source->canEditRow(*this, path));
}

void TableView::showDeleteButton(TableViewCell& cell, bool shown) {
  if (!shown) {
    if (cell.deleteButton_) cell.deleteButton_->removeFromSuperview();
    cell.deleteButton_ = nullptr;
    return;
  }
  if (cell.deleteButton_) return;
  auto button = std::make_shared<Button>(ButtonType::Custom);
  button->setTitle("Delete", kControlStateNormal);
  button->setBackgroundColor(Color{1, 0.23, 0.19, 1});
  // Copied into the action, so the button stays tied to this row even if the cell is given another
  // path.
  const IndexPath path = cell.indexPath_;
  // The button may outlive the table (a touch in flight holds it).
  std::weak_ptr<View> weak = weak_from_this();
  button->addTarget(
      [weak, path](Control&) {
        if (auto table = weak.lock()) static_cast<TableView&>(*table).confirmDelete(path);
      },
      kControlEventTouchUpInside);
  cell.deleteButton_ = button;
  cell.addSubview(button);
  cell.setNeedsLayout();
  // Places the button now; its frame is set only in the cell's layoutSubviews.
  cell.layoutIfNeeded();
}

// Opens the button for one row if the source can delete it and the delegate, when there is one,
// names Delete as its style. A button open on another row is closed, so swipes leave one at a
// time.
void TableView::showDeleteConfirmation(IndexPath p) {
  auto source = dataSource_.lock();
  if (!source || !source->implementsCommitEditing() || !source->canEditRow(*this, p)) return;
  auto delegate = delegate_.lock();
  if (delegate && delegate->editingStyleForRow(*this, p) != TableViewCellEditingStyle::Delete)
    return;
  if (confirming_ && *confirming_ != p)
    if (auto old = cellForRow(*confirming_)) showDeleteButton(*old, false);
  confirming_ = p;
  if (auto cell = cellForRow(p)) showDeleteButton(*cell, true);
}

void TableView::confirmDelete(IndexPath p) {
  auto source = dataSource_.lock();
  if (!source || !source->implementsCommitEditing()) return;
  // Cleared before the source is called, because it may well reload or delete rows from inside
  // commitEditing. The table removes no row by itself.
  confirming_.reset();
  source->commitEditing(*this, TableViewCellEditingStyle::Delete, p);
}

void TableView::setContentOffset(double y) {
  Rect b = bounds();
  const double most = std::max(0.0, geometry_.height - b.height());
  // With 1000 points of content in a view of 480 the offset stays within 0 and 520; content
  // shorter than the view gives 0 only. While a refresh runs the lower limit is -60.
  b.origin.y = std::clamp(y, refresh_ && refresh_->isRefreshing() ? -kPullToRefresh : 0.0, most);
  View::performWithoutAnimation([&] { setBounds(b); });
  tile();
}

// Scrolls no further than needed: in a view of 480 at offset 0, a row from 440 to 484 gives offset
// 4, and a row already in full view changes nothing.
void TableView::scrollToRow(IndexPath p) {
  const Rect r = rectForRow(p);
  if (r.minY() < contentOffset())
    setContentOffset(r.minY());
  else if (r.maxY() > contentOffset() + bounds().height())
    setContentOffset(r.maxY() - bounds().height());
}

void TableView::setRefreshControl(std::shared_ptr<RefreshControl> control) {
  refresh_ = std::move(control);
}

void TableView::touchesBegan(const TouchList& touches, const Event& event) {
  // Two coordinate systems on purpose: the point in the table finds the row under the finger, the
  // point in the window measures the movement.
  touchStart_ = touches.front()->locationInView(this);
  touchStartInWindow_ = touches.front()->locationInView(nullptr);
  offsetAtStart_ = contentOffset();
  dragging_ = swiping_ = false;
  View::touchesBegan(touches, event);
}

void TableView::touchesMoved(const TouchList& touches, const Event& event) {
  if (touchStart_) {
    // Measured in the window, since the table's own coordinates scroll.
    const Point now = touches.front()->locationInView(nullptr);
    const double dx = now.x - touchStartInWindow_.x, dy = now.y - touchStartInWindow_.y;
    // Decided once, then kept until the touch ends. A move of dx 5, dy 12 is a drag; dx -12, dy 3
    // is a swipe.
    if (!dragging_ && !swiping_) {
      if (std::fabs(dy) > kDragSlop && std::fabs(dy) >= std::fabs(dx))
        dragging_ = true;
      else if (dx < -kDragSlop)
        swiping_ = true;
    }
    if (dragging_) {
      // Counted from the offset at the start, not from the last move, so nothing adds up: from
      // 100, a finger 30 points higher gives 130.
      const double wanted = offsetAtStart_ - dy;
      Rect b = bounds();
      // Pulling past the top is allowed while a refresh control is there.
      b.origin.y = std::min(wanted, std::max(0.0, geometry_.height - b.height()));
      if (!refresh_) b.origin.y = std::max(0.0, b.origin.y);
      View::performWithoutAnimation([&] { setBounds(b); });
      tile();
    }
  }
  View::touchesMoved(touches, event);
}

void TableView::touchesEnded(const TouchList& touches, const Event& event) {
  if (touchStart_) {
    if (dragging_) {
      // Tested before the offset is put back below, which would wipe out the pull. Let go at -75,
      // the table starts a refresh and settles at -60 while it runs; let go at -30, it returns to
      // 0.
      if (refresh_ && contentOffset() <= -kPullToRefresh && !refresh_->isRefreshing()) {
        refresh_->beginRefreshing();
        refresh_->sendActionsForControlEvents(kControlEventValueChanged);
      }
      setContentOffset(contentOffset());
    } else if (swiping_) {
      if (auto p = indexPathForRowAtPoint(*touchStart_)) showDeleteConfirmation(*p);
    } else if (auto p = indexPathForRowAtPoint(*touchStart_)) {
      // While a delete button is open, a tap on a row only closes it and selects nothing.
      if (confirming_) {
        // A tap elsewhere closes an open delete button.
        if (auto cell = cellForRow(*confirming_)) showDeleteButton(*cell, false);
        confirming_.reset();
      } else if (!editing_) {
        // Selected before the delegate is told, so didSelectRow can deselect the row again.
        selectRow(*p, false);
        if (auto delegate = delegate_.lock()) delegate->didSelectRow(*this, *p);
      }
    }
  }
  touchStart_.reset();
  dragging_ = swiping_ = false;
  View::touchesEnded(touches, event);
}

void TableView::touchesCancelled(const TouchList& touches, const Event& event) {
  // A cancelled touch selects nothing and starts no refresh; the offset is still clamped, since
  // the drag may have left the table pulled past its top.
  touchStart_.reset();
  dragging_ = swiping_ = false;
  setContentOffset(contentOffset());
  View::touchesCancelled(touches, event);
}

// ---- TableViewController ------------------------------------------------------

const std::shared_ptr<TableView>& TableViewController::tableView() {
  // Called for its effect: it has loadView run if needed, which fills table_.
  view();
  return table_;
}

void TableViewController::loadView() {
  table_ = std::make_shared<TableView>(Screen::main().bounds(), style_);
  // Set before the sources below, since each of those setters reloads at once and calls back into
  // this controller.
  setView(table_);
  auto self = weak_from_this().lock();
  if (!self) return;  // a controller that no shared_ptr owns cannot be a weak data source
  // Shares the controller's own reference count, so the weak pointer in the table expires with the
  // controller and the two form no ownership cycle.
  table_->setDataSource(
      std::shared_ptr<TableViewDataSource>(self, static_cast<TableViewDataSource*>(this)));
  table_->setDelegate(
      std::shared_ptr<TableViewDelegate>(self, static_cast<TableViewDelegate*>(this)));
}

}  // namespace korva::ui
