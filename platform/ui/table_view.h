// Tables: rows of cells in sections, plain or grouped, scrolled by dragging,
// with section header titles, cells reused by identifier, selection, edit
// mode and swipe-to-delete, and a pull-to-refresh control. Main thread only.
//
// Only rows that lie in the visible part get cells; a row coming into view is
// announced by willDisplay (paging relies on it). A row of height 0 gets no
// cell: it is not drawn, hit or found. A touch that a row handled is still
// passed on up the responder chain (screens end editing on any touch).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace korva::ui {

class TableView;

struct IndexPath {
  int section = 0;
  int row = 0;
  auto operator<=>(const IndexPath&) const = default;
};

enum class TableViewStyle { Plain, Grouped };
enum class TableViewCellStyle { Default, Subtitle };
enum class TableViewCellAccessory { None, DisclosureIndicator, Checkmark };
enum class TableViewCellEditingStyle { None, Delete, Insert };

inline constexpr double kDefaultRowHeight = 44;

class TableViewCell : public View {
 public:
  TableViewCell(TableViewCellStyle style, std::string reuseIdentifier);

  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  TableViewCellStyle style() const { return style_; }
  View& contentView() const { return *content_; }
  Label& textLabel() const { return *text_; }
  // Only subtitle cells have one.
  Label* detailTextLabel() const { return detail_.get(); }
  ImageView& imageView() const { return *image_; }
  TableViewCellAccessory accessoryType() const { return accessory_; }
  void setAccessoryType(TableViewCellAccessory accessory);
  const std::shared_ptr<View>& accessoryView() const { return accessoryView_; }
  void setAccessoryView(std::shared_ptr<View> view);
  bool isSelected() const { return selected_; }
  void setSelected(bool selected, bool animated = false);
  // Clears the labels, image and accessory before the cell is handed out again.
  virtual void prepareForReuse();
  void layoutSubviews() override;
  void draw(GraphicsContext& context, const Rect& rect) override;

 private:
  friend class TableView;
  std::string reuseIdentifier_;
  TableViewCellStyle style_;
  std::shared_ptr<View> content_;
  std::shared_ptr<Label> text_;
  std::shared_ptr<Label> detail_;
  std::shared_ptr<ImageView> image_;
  std::shared_ptr<View> accessoryView_;
  std::shared_ptr<Button> deleteButton_;
  TableViewCellAccessory accessory_ = TableViewCellAccessory::None;
  bool selected_ = false;
  IndexPath indexPath_;
};

// Questions a table asks; absent answers take the platform's defaults.
class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual int numberOfSections(TableView&) { return 1; }
  virtual int numberOfRows(TableView& table, int section) = 0;
  virtual std::shared_ptr<TableViewCell> cellForRow(TableView& table, IndexPath indexPath) = 0;
  virtual std::optional<std::string> titleForHeader(TableView&, int /*section*/) {
    return std::nullopt;
  }
  virtual bool canEditRow(TableView&, IndexPath) { return true; }
  // The user deleted (or inserted) a row; without an override nothing can be
  // deleted (no swipe, no delete button).
  virtual void commitEditing(TableView&, TableViewCellEditingStyle, IndexPath) {}
  virtual bool implementsCommitEditing() const { return false; }
};

class TableViewDelegate {
 public:
  virtual ~TableViewDelegate() = default;
  virtual std::optional<double> heightForRow(TableView&, IndexPath) { return std::nullopt; }
  // A titled header taller than the default (28 points, 38 grouped) draws its
  // title in a band of the default height at its bottom, right above its
  // rows; the space above is free (for bars lying over the table, say).
  virtual std::optional<double> heightForHeader(TableView&, int /*section*/) {
    return std::nullopt;
  }
  virtual void willDisplayCell(TableView&, TableViewCell&, IndexPath) {}
  virtual void didSelectRow(TableView&, IndexPath) {}
  virtual TableViewCellEditingStyle editingStyleForRow(TableView&, IndexPath) {
    return TableViewCellEditingStyle::Delete;
  }
};

// Pulled down past 60 points, the table's refresh control starts refreshing
// and sends value-changed; endRefreshing closes it.
class RefreshControl : public Control {
 public:
  RefreshControl() : Control({0, 0, 0, 60}) {}
  bool isRefreshing() const { return refreshing_; }
  void beginRefreshing() { refreshing_ = true; }
  void endRefreshing() { refreshing_ = false; }

 private:
  bool refreshing_ = false;
};

class TableView : public View {
 public:
  TableView(Rect frame, TableViewStyle style);

  TableViewStyle style() const { return style_; }
  void setDataSource(std::weak_ptr<TableViewDataSource> source);
  void setDelegate(std::weak_ptr<TableViewDelegate> delegate);
  double rowHeight() const { return rowHeight_; }
  void setRowHeight(double height);

  // A cell waiting for reuse under the identifier, or null.
  std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& identifier);
  // Forgets the cells and asks for everything again.
  void reloadData();
  // Between the two, height and row changes collect; endUpdates lays the
  // rows out again, animating their frames over 0.3 s.
  void beginUpdates();
  void endUpdates();
  // The data source already dropped the rows; they go from the screen.
  void deleteRows(const std::vector<IndexPath>& rows, bool animated);

  std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
  void selectRow(IndexPath indexPath, bool animated);
  // Animated: the highlight fades over 0.3 s.
  void deselectRow(IndexPath indexPath, bool animated);

  bool isEditing() const { return editing_; }
  void setEditing(bool editing, bool animated = false);

  // Cells on screen, by row.
  std::shared_ptr<TableViewCell> cellForRow(IndexPath indexPath) const;
  std::vector<IndexPath> indexPathsForVisibleRows() const;
  std::optional<IndexPath> indexPathForRowAtPoint(Point point) const;  // table coordinates
  Rect rectForRow(IndexPath indexPath) const;

  double contentOffset() const { return bounds().origin.y; }
  void setContentOffset(double y);
  double contentHeight() const;
  void scrollToRow(IndexPath indexPath);

  void setRefreshControl(std::shared_ptr<RefreshControl> control);
  const std::shared_ptr<RefreshControl>& refreshControl() const { return refresh_; }

  // Shows the delete button of a row as a swipe to the left does.
  void showDeleteConfirmation(IndexPath indexPath);
  // Taps the shown delete button: the data source commits the deletion.
  void confirmDelete(IndexPath indexPath);

  void layoutSubviews() override;
  void touchesBegan(const TouchList& touches, const Event& event) override;
  void touchesMoved(const TouchList& touches, const Event& event) override;
  void touchesEnded(const TouchList& touches, const Event& event) override;
  void touchesCancelled(const TouchList& touches, const Event& event) override;

 private:
  struct Geometry {
    std::vector<double> headerTop, headerHeight;
    std::vector<std::vector<double>> rowTop, rowHeight;
    double height = 0;
  };
  Geometry measure();
  void tile();
  void recycle(const std::shared_ptr<TableViewCell>& cell);
  void showDeleteButton(TableViewCell& cell, bool shown);

  TableViewStyle style_;
  std::weak_ptr<TableViewDataSource> dataSource_;
  std::weak_ptr<TableViewDelegate> delegate_;
  double rowHeight_ = kDefaultRowHeight;
  Geometry geometry_;
  std::optional<Geometry> previous_;  // while an update lays rows out again
  std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
  std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> reuse_;
  std::vector<std::shared_ptr<Label>> headers_;
  std::optional<IndexPath> selected_;
  std::optional<IndexPath> confirming_;
  bool editing_ = false;
  int updates_ = 0;
  std::shared_ptr<RefreshControl> refresh_;
  // The current drag.
  std::optional<Point> touchStart_;  // table coordinates at the start
  Point touchStartInWindow_;
  double offsetAtStart_ = 0;
  bool dragging_ = false;
  bool swiping_ = false;
};

class TableViewController : public ViewController,
                            public TableViewDataSource,
                            public TableViewDelegate {
 public:
  explicit TableViewController(TableViewStyle style = TableViewStyle::Plain) : style_(style) {}
  const std::shared_ptr<TableView>& tableView();
  void loadView() override;
  int numberOfRows(TableView&, int) override { return 0; }
  std::shared_ptr<TableViewCell> cellForRow(TableView&, IndexPath) override { return nullptr; }

 private:
  TableViewStyle style_;
  std::shared_ptr<TableView> table_;
};

}  // namespace korva::ui
