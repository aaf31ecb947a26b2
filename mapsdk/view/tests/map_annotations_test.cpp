// The map view's annotation side against a small host: a flat projection
// (1024 points per degree, so test points convert exactly), a touch view in a key window, and a
// recording delegate. Lists, the view dictionary and reuse queue, placement and its visibility
// margins, 3-D placement, pin drops on the stepped clock, selection with callouts, drags back to
// coordinates and fitting the map.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mapsdk/view/QRVMapAnnotations.h"
#include "mapsdk/view/QRVPinAnnotationView.h"
#include "mapsdk/view/tests/annotation_support.h"
#include "platform/ui/layer.h"
#include "platform/ui/tests/ui_test_support.h"

namespace {

using korva::Coordinate;
using korva::ui::Point;
using korva::ui::Rect;
using korva::ui::Size;
using Method = QRVAnnotationDelegateMethod;
using ViewPtr = std::shared_ptr<QRVAnnotationView>;

// An annotation whose coordinate can be moved, as a drag does, and whose hash can be forced.
class Marker : public QRVAnnotation {
 public:
  explicit Marker(Coordinate c, std::optional<std::string> title = std::nullopt,
                  std::optional<std::string> subtitle = std::nullopt)
      : coordinate_(c), title_(std::move(title)), subtitle_(std::move(subtitle)) {}
  Coordinate coordinate() const override { return coordinate_; }
  std::optional<std::string> title() const override { return title_; }
  std::optional<std::string> subtitle() const override { return subtitle_; }
  void setCoordinate(Coordinate c) override { coordinate_ = c; }
  // Claims every optional method, so an absent title is seen through its empty value and not
  // through a missing method.
  bool respondsTo(QRVAnnotationMethod) const override { return true; }
  std::uint64_t hash() const override { return hash_ ? *hash_ : QRVAnnotation::hash(); }
  // When set, it replaces the inherited hash, so two separate markers can be made to collide.
  std::optional<std::uint64_t> hash_;

 private:
  Coordinate coordinate_;
  std::optional<std::string> title_, subtitle_;
};

// Point (x, y) is at latitude 40 - y / 1024, longitude 116 + x / 1024.
Coordinate at(Point p) { return {40 - p.y / 1024, 116 + p.x / 1024}; }

// Stands in for the map: public fields hold the answers it gives, and further fields record what
// the annotation side asked of it, so a test sets the first before a call and reads the others
// after it.
class Host : public QRVMapAnnotationsHost {
 public:
  std::shared_ptr<korva::ui::View> touchView;
  Size size{320, 480};
  QRMapStatus status{};
  // The delegate methods the host claims to implement; a test can take one out to act as a
  // delegate without it.
  std::vector<Method> implemented{
      Method::viewForAnnotation,       Method::didAddAnnotationViews,
      Method::didSelectAnnotationView, Method::didDeselectAnnotationView,
      Method::didChangeDragState,      Method::annotationViewForBubble};
  // Left empty, the delegate supplies no view, and the annotation gets the default pin.
  std::function<ViewPtr(const std::shared_ptr<QRVAnnotation>&)> viewFor;
  std::vector<std::string> calls;
  // One entry for each report, holding the number of views in it, so a report that never came
  // differs from one with no views.
  std::vector<std::size_t> addedCounts;
  // Each pair holds the new state first and the old one second.
  std::vector<std::pair<QRVAnnotationViewDragState, QRVAnnotationViewDragState>> drags;
  // The last centre asked for, with its animated flag; empty until a call comes, so a test can
  // also prove that none did. The same goes for the rectangle below.
  std::optional<std::pair<Coordinate, bool>> centred;
  std::optional<std::pair<QRVMapRect, bool>> shown;
  QRVMapRect visible = QRVMapRectMake(0, 0, 100, 100);
  int paints = 0;
  bool drawFlag = false;

  std::shared_ptr<korva::ui::View> annotationParentView() override { return touchView; }
  std::shared_ptr<korva::ui::View> internalMapView() override { return touchView; }
  // The inverse of at(): y grows as latitude falls. The scale is a power of two, so dividing and
  // multiplying by it loses no digits.
  Point pointForCoordinate(Coordinate c) override {
    return {(c.longitude - 116) * 1024, (40 - c.latitude) * 1024};
  }
  Coordinate coordinateForPoint(Point p) override { return at(p); }
  Size mapViewSize() override { return size; }
  QRMapStatus internalMapStatus() override { return status; }
  void setDrawFlag(bool flag) override { drawFlag = flag; }
  void setCenterCoordinate(Coordinate c, bool animated) override { centred = {c, animated}; }
  QRVMapRect visibleMapRect() override { return visible; }
  void setVisibleMapRect(const QRVMapRect& rect, bool animated) override {
    shown = {rect, animated};
  }
  void updateMap() override { ++paints; }
  bool delegateImplements(Method m) override {
    return std::find(implemented.begin(), implemented.end(), m) != implemented.end();
  }
  ViewPtr delegateViewForAnnotation(const std::shared_ptr<QRVAnnotation>& a) override {
    return viewFor ? viewFor(a) : nullptr;
  }
  void delegateDidAddAnnotationViews(const std::vector<ViewPtr>& views) override {
    addedCounts.push_back(views.size());
  }
  void delegateDidSelectAnnotationView(const ViewPtr&) override { calls.push_back("select"); }
  void delegateDidDeselectAnnotationView(const ViewPtr&) override { calls.push_back("deselect"); }
  void delegateDidChangeDragState(const ViewPtr&, QRVAnnotationViewDragState now,
                                  QRVAnnotationViewDragState old) override {
    drags.emplace_back(now, old);
  }
  void delegateAnnotationViewForBubble(const ViewPtr&) override { calls.push_back("bubble"); }
};

class MapAnnotations : public annotation_testing::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    // The touch view is put in the window before the annotation side is made, because the host
    // hands it out as the parent of annotation views and touches have to reach it through the
    // window.
    host_.touchView = std::make_shared<korva::ui::View>(Rect{0, 0, 320, 480});
    window_->addSubview(host_.touchView);
    side_ = std::make_shared<QRVMapAnnotations>(host_);
    side_->registerNotifications();
  }
  void TearDown() override {
    // The annotation side goes before the window it works in.
    side_.reset();
    WindowFixture::TearDown();
  }
  std::shared_ptr<Marker> marker(Point p, std::optional<std::string> title = std::nullopt,
                                 std::optional<std::string> subtitle = std::nullopt) {
    return std::make_shared<Marker>(at(p), std::move(title), std::move(subtitle));
  }

  // Declared before side_, and so destroyed after it, since side_ is built on this host.
  Host host_;
  std::shared_ptr<QRVMapAnnotations> side_;
};

TEST_F(MapAnnotations, ListsViewsAndTheReuseQueue) {
  auto a = marker({50, 50});
  auto b = marker({80, 80});
  side_->addAnnotation(a);
  // The list keeps the duplicate and the map is repainted, but no second view is made and nothing
  // is reported to the delegate.
  side_->addAnnotation(a);
  side_->addAnnotations({b});
  EXPECT_EQ(side_->annotations(), (std::vector<std::shared_ptr<QRVAnnotation>>{a, a, b}));
  // One repaint for each of the three add calls, the repeated one included.
  EXPECT_EQ(host_.paints, 3);
  EXPECT_TRUE(host_.drawFlag);
  EXPECT_EQ(host_.addedCounts, (std::vector<std::size_t>{1, 1})) << "one view for a, one for b";

  auto viewA = side_->viewForAnnotation(a);
  ASSERT_NE(viewA, nullptr);
  EXPECT_EQ(viewA->reuseIdentifier(), kQRVDefaultAnnotationViewID) << "the default red pin";
  EXPECT_EQ(viewA->annotation(), a);
  EXPECT_EQ(viewA->superview(), host_.touchView.get());
  EXPECT_EQ(viewA->frame().size, (Size{20, 32}));
  // The pin is 20 x 32, so its origin is (50 - 10, 50 - 32).
  EXPECT_EQ(viewA->frame().origin, (Point{40, 18})) << "bottom centre on the point";
  EXPECT_EQ(side_->viewForAnnotation(nullptr), nullptr);

  // One removal takes out both entries of the annotation. The view leaves its parent and lets go
  // of its annotation, ready to be used for another.
  side_->removeAnnotation(a);
  EXPECT_EQ(side_->annotations(), (std::vector<std::shared_ptr<QRVAnnotation>>{b}));
  EXPECT_EQ(side_->viewForAnnotation(a), nullptr);
  EXPECT_EQ(viewA->superview(), nullptr);
  EXPECT_EQ(viewA->annotation(), nullptr);

  // One slot per identifier: the view comes out once, the slot holds the
  // latest one.
  EXPECT_EQ(side_->dequeueReusableAnnotationViewWithIdentifier(std::nullopt), nullptr);
  // Taking the view out empties the slot, so the second request gets nothing.
  EXPECT_EQ(side_->dequeueReusableAnnotationViewWithIdentifier(kQRVDefaultAnnotationViewID), viewA);
  EXPECT_EQ(side_->dequeueReusableAnnotationViewWithIdentifier(kQRVDefaultAnnotationViewID),
            nullptr);
  auto c = marker({10, 10});
  side_->addAnnotation(c);
  auto viewC = side_->viewForAnnotation(c);
  // Set on the view directly, so that the removal below has a selection to undo.
  viewC->setSelected(true);
  // Both views carry the default identifier and b goes first, so c's view takes over the single
  // slot and b's cannot be dequeued any more.
  side_->removeAnnotations({b, c});
  EXPECT_EQ(side_->dequeueReusableAnnotationViewWithIdentifier(kQRVDefaultAnnotationViewID), viewC)
      << "the latest view replaced b's";
  EXPECT_FALSE(viewC->isSelected()) << "deselected on removal";
  EXPECT_TRUE(side_->annotations().empty());
}

TEST_F(MapAnnotations, EqualHashesShareOneViewAndTheDelegatesViewIsUsed) {
  auto first = marker({50, 50});
  auto second = marker({90, 90});
  first->hash_ = second->hash_ = 77;
  auto own = std::make_shared<QRVAnnotationView>(nullptr, "own");
  own->setFrame({0, 0, 10, 10});
  // The second marker gets null here. Without the equal hash it would have been given a default
  // pin, and the touch view would hold two subviews.
  host_.viewFor = [&](const std::shared_ptr<QRVAnnotation>& a) {
    return a == first ? own : nullptr;
  };
  side_->addAnnotations({first, second});
  EXPECT_EQ(side_->viewForAnnotation(first), own);
  // Views are looked up by hash, so the second marker finds the first one's view, although that
  // view is attached to the first marker.
  EXPECT_EQ(side_->viewForAnnotation(second), own);
  EXPECT_EQ(own->annotation(), first) << "the second never got a view of its own";
  EXPECT_EQ(host_.touchView->subviews().size(), 1u);
}

TEST_F(MapAnnotations, ViewsBeyondOneMapSizeOutsideAreHiddenUnlessSelected) {
  struct Case {
    Point point;
    // Shown while -W < x < 2W and -H < y < 2H, with both ends left out: x = 640 and x = -320 are
    // hidden, -319 is shown, and so is y = 959 but not 960.
    bool shown;
  };
  // The map is 320 × 480.
  const Case cases[] = {
      {{480, 100}, true},    // 1.5 W
      {{640, 100}, false},   // exactly 2 W
      {{-320, 100}, false},  // exactly -W
      {{-319, 100}, true},  {{100, 959}, true}, {{100, 960}, false}, {{100, -480}, false},
  };
  for (const auto& c : cases) {
    auto a = marker(c.point);
    side_->addAnnotation(a);
    auto view = side_->viewForAnnotation(a);
    EXPECT_EQ(!view->isHidden(), c.shown) << c.point.x << ", " << c.point.y;
    // Selected, it shows after the next pass wherever it is.
    view->setCanShowCallout(false);
    side_->selectAnnotation(a, false);
    // Selecting alone is not relied on to show the view; this pass places the views again and
    // takes the selection into account.
    side_->checkAnnotationViews();
    EXPECT_FALSE(view->isHidden());
    // Removal also deselects the view, so if it is dequeued for the next case it does not show
    // merely because it was selected in this one.
    side_->removeAnnotation(a);
  }
}

TEST_F(MapAnnotations, APointTheMapCannotConvertHidesTheViewWhereItWas) {
  auto a = marker({100, 100});
  side_->addAnnotation(a);
  auto view = side_->viewForAnnotation(a);
  const Rect before = view->frame();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN in one axis is enough. The frame must stay untouched, because a NaN stored in it would
  // spoil later placements.
  side_->setAnnotationViewFrame(view, {nan, 100});
  EXPECT_TRUE(view->isHidden());
  EXPECT_EQ(view->frame(), before);
  // A 3-D view takes the map's rotation into its placement, so a rotation that is not a number can
  // reach it there.
  view->setEnabled3D(true);
  side_->setAnnotationViewFrame(view, {100, 100});
  // A valid point brings the view back, so hiding is not permanent.
  EXPECT_FALSE(view->isHidden());
  host_.status.rotation = nan;
  side_->setAnnotationViewFrame(view, {120, 100});
  EXPECT_TRUE(view->isHidden()) << "a rotation that is not a number";
  // The new point was 20 units further right; an unchanged x shows that the view was not moved.
  EXPECT_EQ(view->frame().origin.x, before.origin.x);
}

TEST_F(MapAnnotations, ThreeDViewsTurnTheirOffsetWithTheMap) {
  auto a = marker({100, 100});
  auto view = std::make_shared<QRVAnnotationView>(nullptr, "3d");
  view->setFrame({0, 0, 20, 20});
  // Ten points up while the map is not turned.
  view->setCenterOffset({0, -10});
  view->setEnabled3D(true);
  host_.viewFor = [&](const auto&) { return view; };
  // A quarter turn carries the upward offset over to the left, so x gets the -10 and y gets
  // nothing.
  host_.status.rotation = 90;
  side_->addAnnotation(a);
  // Origin (100 - 10 - 10, 100 - 10): the offset turned into x.
  EXPECT_EQ(view->layer().position(), (Point{90, 100}));
  EXPECT_EQ(view->annotationViewFrameSize(), (Size{20, 20}));
  EXPECT_FALSE(view->layer().transform().isIdentity()) << "turned with the map";

  host_.status.rotation = 0;
  host_.status.overlook = -60;     // offsets shrink by cos 60°
  // The larger frame comes after the first placement, which recorded 20 x 20, so the next
  // placement must work from the recorded size and not from the new one.
  view->setFrame({0, 0, 40, 40});  // the recorded size stays
  side_->setAnnotationViewFrame(view, {100, 100});
  EXPECT_EQ(view->annotationViewFrameSize(), (Size{20, 20}));
  EXPECT_EQ(view->bounds().size, (Size{40, 40})) << "the view keeps its own size";
  // The offset is -10 * cos 60° = -5. The recorded half size of 10 gives the origin (100 - 10, 100
  // - 10 - 5) = (90, 85), and half of the current 40 points gives the centre.
  EXPECT_EQ(view->layer().position(), (Point{90 + 20, 85 + 20}));
}

TEST_F(MapAnnotations, PinsDropFromTheTopOverTheirHeightOver200Seconds) {
  host_.size = {320, 600};
  struct Case {
    double top;      // the pin's resting top edge
    double seconds;  // 0: no drop
  };
  // The time is the resting top divided by 200, held between 0.5 and 1 second: 120 gives 0.6, 30
  // would give 0.15 and is raised to 0.5, and 300 would give 1.5 and is cut to 1.0. A top of 600,
  // level with the map's lower edge, gets no drop.
  for (const auto& c : {Case{120, 0.6}, Case{30, 0.5}, Case{300, 1.0}, Case{600, 0}}) {
    SCOPED_TRACE(c.top);
    auto pin = std::make_shared<QRVPinAnnotationView>(nullptr, "pin");
    pin->setAnimatesDrop(true);
    host_.viewFor = [&](const auto&) { return pin; };
    auto a = marker({100, c.top + 32});  // the pin stands 32 points above its point
    side_->addAnnotation(a);
    // The presentation layer holds what is on screen during an animation. Its position is the
    // pin's centre, so half the height is taken off to reach the top edge.
    const auto top = [&] {
      const auto shown = pin->layer().presentation();
      return shown.position.y - shown.bounds.size.height / 2;
    };
    EXPECT_DOUBLE_EQ(pin->frame().origin.y, c.top) << "the model is at rest at once";
    if (c.seconds == 0) {
      EXPECT_DOUBLE_EQ(top(), c.top);
    } else {
      EXPECT_NEAR(top(), 0, 1e-9) << "starts from the top";
      // Shortly before the end the pin must still be more than a point short of its place, and
      // 0.01 seconds after the end it must have arrived; the two steps enclose the duration.
      advance(c.seconds - 0.05);
      EXPECT_LT(top(), c.top - 1);
      advance(0.06);
      EXPECT_DOUBLE_EQ(top(), c.top);
    }
    side_->removeAnnotation(a);
  }
}

TEST_F(MapAnnotations, SelectionShowsTheTitleCalloutAboveTheView) {
  auto titled = marker({100, 200}, "Title", "Sub");
  side_->addAnnotation(titled);
  auto view = side_->viewForAnnotation(titled);
  // Three points down, so the callout overlaps the top of the view by that much.
  view->setCalloutOffset({0, 3});
  side_->selectAnnotation(titled, false);
  auto callout = view->paopaoView();
  ASSERT_NE(callout, nullptr);
  EXPECT_EQ(callout->superview(), host_.touchView.get());
  EXPECT_EQ(callout->getPaopaoButton()->label()->text(), "Title");
  EXPECT_EQ(callout->getPaopaoButton()->detailLabel()->text(), "Sub");
  const Rect pin = view->frame();
  EXPECT_DOUBLE_EQ(callout->frame().midX(), pin.midX());
  // The callout is centred over the view, and the offset is added to the view's top edge.
  EXPECT_DOUBLE_EQ(callout->frame().maxY(), pin.origin.y + 3) << "bottom on the view's top";
  EXPECT_EQ(host_.calls, std::vector<std::string>{"select"});
  EXPECT_TRUE(side_->isPaoPaoViewShow());

  // The callout's content reports the selected view.
  callout->onClickContentButton();
  EXPECT_EQ(host_.calls.back(), "bubble");

  side_->deselectAnnotation(titled, false);
  // Deselecting takes the callout off the screen, but the view goes on holding it. The flag is
  // cleared here and worked out again from the held callout at the next pass, which is why it
  // turns true below without a new selection.
  EXPECT_EQ(callout->superview(), nullptr);
  EXPECT_EQ(view->paopaoView(), callout) << "kept for the next selection";
  EXPECT_FALSE(side_->isPaoPaoViewShow());
  side_->checkAnnotationViews();
  EXPECT_TRUE(side_->isPaoPaoViewShow()) << "the view still holds its callout";

  // Untitled: selected silently. Without callouts: reported.
  host_.calls.clear();
  auto untitled = marker({50, 50});
  side_->addAnnotation(untitled);
  side_->selectAnnotation(untitled, false);
  EXPECT_TRUE(side_->viewForAnnotation(untitled)->isSelected());
  EXPECT_EQ(side_->viewForAnnotation(untitled)->paopaoView(), nullptr);
  // The view counts as selected, but with no title there is no callout and the delegate hears
  // nothing.
  EXPECT_TRUE(host_.calls.empty());
  auto plain = marker({60, 60}, "Plain");
  side_->addAnnotation(plain);
  side_->viewForAnnotation(plain)->setCanShowCallout(false);
  side_->selectAnnotation(plain, false);
  // The untitled view is closed first, and its closing is reported although its selection was not.
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"deselect", "select"}));
  EXPECT_FALSE(side_->viewForAnnotation(untitled)->isSelected()) << "the earlier one closed";
}

TEST_F(MapAnnotations, ClearPaopaoDeselectsOneViewPerCallInTheOrderViewsWereMade) {
  std::vector<std::shared_ptr<Marker>> markers;
  for (int i = 0; i < 4; ++i) {
    markers.push_back(marker({40.0 + 40 * i, 100}));
    side_->addAnnotation(markers.back());
  }
  // Set on the views directly, because selecting through the annotation side closes the earlier
  // selection and would leave just one. The order 3, 1, 2 differs from the order of creation, so
  // the results show which of the two is followed.
  for (int i : {3, 1, 2}) side_->viewForAnnotation(markers[i])->setSelected(true);
  EXPECT_EQ(side_->clearPaopao(), side_->viewForAnnotation(markers[1]));
  EXPECT_EQ(side_->clearPaopao(), side_->viewForAnnotation(markers[2]));
  EXPECT_EQ(side_->clearPaopao(), side_->viewForAnnotation(markers[3]));
  // With nothing left selected the call returns null, so a caller can repeat it until then to
  // clear everything.
  EXPECT_EQ(side_->clearPaopao(), nullptr);
}

TEST_F(MapAnnotations, ADragEndsAsTheCoordinateUnderTheViewsAnchor) {
  auto a = marker({100, 200});
  side_->addAnnotation(a);
  auto view = side_->viewForAnnotation(a);
  view->setDraggable(true);
  korva::ui::testing::Fingers fingers(*window_);
  // Inside the pin, which covers x from 90 to 110 and y from 168 to 200, but not on its anchor:
  // the drop must follow the anchor and not the finger.
  auto finger = fingers.down({100, 185});
  // The finger has to rest before the pin lifts; the move comes only after this hold, so it drags
  // the pin.
  advance(1.1);
  fingers.move(finger, {140, 185});
  fingers.up(finger);
  using S = QRVAnnotationViewDragState;
  // New state first, then the old one. The list ends with Ending, so no return to None is reported
  // to the delegate by then.
  const std::vector<std::pair<S, S>> expected{
      {S::Starting, S::None}, {S::Dragging, S::Starting}, {S::Ending, S::Dragging}};
  EXPECT_EQ(host_.drags, expected);
  // 40 right, and 20 up from the lift.
  const Coordinate moved = a->coordinate();
  // The anchor started at (100, 200). The finger moved 40 to the right at the same height, and the
  // lift adds 20 upward, which makes (140, 180).
  EXPECT_NEAR(moved.longitude, at({140, 180}).longitude, 1e-9);
  EXPECT_NEAR(moved.latitude, at({140, 180}).latitude, 1e-9);
}

TEST_F(MapAnnotations, FittingAndBounds) {
  auto a = marker({10, 10});
  auto b = marker({10, 10});
  auto c = marker({200, 300});
  // An empty list neither recentres nor fits the map.
  side_->showAnnotations({}, true);
  EXPECT_FALSE(host_.centred || host_.shown);
  side_->showAnnotations({a}, true);
  ASSERT_TRUE(host_.centred);
  EXPECT_EQ(host_.centred->first, a->coordinate());
  EXPECT_FALSE(host_.shown) << "one annotation only recentres";

  // Worked out with the SDK's own conversion and not with the host's flat projection, since the
  // fitted rectangle is in map points.
  const QRVMapPoint pa = QRVMapPointForCoordinateInternal(a->coordinate());
  side_->showAnnotations({a, b}, false);
  ASSERT_TRUE(host_.shown);
  // Two annotations at one place span no area, so the rectangle is widened to one unit each way; a
  // map could not be fitted to a size of zero.
  EXPECT_EQ(host_.shown->first, (QRVMapRect{pa, {1, 1}}));
  side_->showAnnotations({a, c}, true);
  const QRVMapPoint pc = QRVMapPointForCoordinateInternal(c->coordinate());
  // The rectangle grows from a sizeless one at the first annotation, so it touches both points
  // exactly.
  EXPECT_EQ(host_.shown->first, QRVMapRectUnionWithPoint(QRVMapRect{pa, {0, 0}}, pc))
      << "no margin";
  EXPECT_TRUE(host_.shown->second);
  host_.visible = QRVMapRectNull();
  side_->showAnnotations({a, c}, false);
  EXPECT_TRUE(std::isinf(host_.shown->first.origin.x)) << "the null rectangle passes unchanged";

  // Only a and c are added; b was merely fitted and must not be counted below.
  for (const auto& m : {a, c}) side_->addAnnotation(m);
  // c lies south-east of a, at (200, 300) against (10, 10), so ne holds the smaller latitude. The
  // first two-corner case therefore pairs a's latitude with c's longitude for its north-east
  // corner, and the reverse for the south-west one.
  const Coordinate ne = c->coordinate(), sw = a->coordinate();
  struct Case {
    // Points on the edge count as inside. Raising the southern edge by 1e-9 drops c, and lowering
    // the northern edge by as much drops a. Bounds shrunk to a single point still find the
    // annotation that stands there.
    QRVCoordinateBounds bounds;
    std::size_t count;
  };
  const Case cases[] = {
      {{{sw.latitude, ne.longitude}, {ne.latitude, sw.longitude}}, 2},  // both corners
      {{{sw.latitude, ne.longitude}, {ne.latitude + 1e-9, sw.longitude}}, 1},
      {{{sw.latitude - 1e-9, ne.longitude}, {ne.latitude, sw.longitude}}, 1},
      {{ne, ne}, 1},
  };
  for (const auto& cs : cases) {
    EXPECT_EQ(side_->annotationsInCoordinateBounds(cs.bounds).size(), cs.count);
  }
}

}  // namespace
