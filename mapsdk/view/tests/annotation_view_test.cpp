// Annotation views on their own: framing by image and offsets, the
// notifications they post, taps and the callout's bounce, dragging on the
// stepped clock, pins and their colours, reuse and the 3-D tilt.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "mapsdk/view/QRVPinAnnotationView.h"
#include "platform/base/log.h"
#include "mapsdk/view/tests/annotation_support.h"
#include "platform/ui/layer.h"
#include "platform/ui/tests/ui_test_support.h"

namespace {

using annotation_testing::NotificationRecorder;
using annotation_testing::Posted;
using korva::ui::Point;
using korva::ui::Rect;
using korva::ui::Size;
using Drag = QRVAnnotationViewDragState;

class Place : public QRVAnnotation {
 public:
  korva::Coordinate coordinate() const override { return {39.9, 116.4}; }
};

// Opaque white pixels, four bytes each, in an image of scale 2, so 60 by 40 pixels make 30 by 20
// points. Widening the width first keeps the byte count from being multiplied as int.
std::shared_ptr<korva::ui::Image> imageOfPixels(int width, int height) {
  korva::RgbaImage pixels;
  pixels.width = width;
  pixels.height = height;
  pixels.pixels.assign(static_cast<std::size_t>(width) * height * 4, 255);
  return korva::ui::Image::fromPixels(std::move(pixels), 2);
}

class AnnotationViews : public annotation_testing::WindowFixture {
 protected:
  std::shared_ptr<QRVAnnotationView> addView(Rect frame) {
    auto view = std::make_shared<QRVAnnotationView>(std::make_shared<Place>(), "id");
    view->setFrame(frame);
    window_->addSubview(view);
    return view;
  }
};

TEST_F(AnnotationViews, ANewImageResizesTheViewAboutTheSameAnnotationPoint) {
  auto view = addView({100, 100, 10, 10});
  view->setCenterOffset({4, -6});
  // Anchor: origin + half size - offset = (101, 111).
  view->setImage(imageOfPixels(60, 40));
  // The origin comes to (90, 95): the anchor less half the new size, with the offset added back.
  // The anchor itself must not move, or an annotation would slide off its place whenever its image
  // changed size.
  EXPECT_EQ(view->frame(), (Rect{101 - 15 + 4, 111 - 10 - 6, 30, 20})) << "60 × 40 px at 2x";
  EXPECT_EQ(view->layer().contents(), view->image()->pixels());
  // Without an image the whole frame collapses, origin included, not just the size.
  view->setImage(nullptr);
  EXPECT_EQ(view->frame(), Rect{});
  EXPECT_EQ(view->image(), nullptr);
}

TEST_F(AnnotationViews, OffsetsPostOrMoveOnlyWhenTheyChange) {
  NotificationRecorder recorder;
  auto view = addView({50, 50, 20, 20});
  view->setCenterOffset({0, -10});
  view->setCenterOffset({0, -10});
  ASSERT_EQ(recorder.names(),
            std::vector<std::string>{QRVNotificationUptateAnnotationCenterOffset});
  EXPECT_EQ(recorder.posted[0].view, view);
  // The sender is null for an offset post, so an observer finds the view under its key, not by the
  // object.
  EXPECT_EQ(recorder.posted[0].object, nullptr);

  // A callout offset moves the open callout by the new offset, once.
  auto callout = std::make_shared<QRVActionPaopaoView>();
  callout->setFrame({10, 10, 100, 40});
  view->setPaopaoView(callout);
  view->setCalloutOffset({3, 4});
  EXPECT_EQ(callout->frame().origin, (Point{10, 10})) << "not selected: the callout stays";
  view->setSelected(true);
  view->setCalloutOffset({5, -2});
  view->setCalloutOffset({5, -2});
  // The offset is added whole to the callout's present origin: (10, 10) plus (5, -2) gives (15,
  // 8). Moving by the difference from the earlier (3, 4) would give (12, 4), and acting on the
  // repeated call would give (20, 6).
  EXPECT_EQ(callout->frame(), (Rect{15, 8, 100, 40}));
  EXPECT_EQ(recorder.posted.size(), 1u) << "callout offsets post nothing";
}

TEST_F(AnnotationViews, TapsAskForSelectionAndBounceTheCalloutTheMapViewAttached) {
  NotificationRecorder recorder;
  auto view = addView({100, 100, 30, 30});
  // The map view's answer: select and attach a callout inside the post.
  recorder.onPost = [](const Posted& p) {
    // Runs while the tap is still being handled. The checks after the tap look for the bounce at
    // once, without advancing the clock, so the callout has to be attached inside the post.
    if (p.name != QRVNotificationSelectAnnotationView || !p.view) return;
    p.view->setSelected(true);
    if (p.view->canShowCallout()) p.view->setPaopaoView(std::make_shared<QRVActionPaopaoView>());
  };
  korva::ui::testing::Fingers fingers(*window_);
  struct Case {
    const char* what;
    bool enabled, selected, canShowCallout;
    bool posts, bounces;
  };
  const Case cases[] = {
      {"enabled and unselected", true, false, true, true, true},
      {"no callout to bounce", true, false, false, true, false},
      {"already selected", true, true, true, false, false},
      {"disabled", false, false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    advance(0.5);  // each tap a first tap
    // Cleared before the setters below, so a post made by one of them would upset the count as
    // well.
    recorder.posted.clear();
    view->setEnabled(c.enabled);
    // A posting row leaves the view selected through the handler above, so every input is set
    // again for each row.
    view->setSelected(c.selected);
    view->setCanShowCallout(c.canShowCallout);
    // A callout left from an earlier row could still carry its animation and pass for a new
    // bounce.
    view->setPaopaoView(nullptr);
    fingers.tap({115, 115});
    ASSERT_EQ(recorder.posted.size(), c.posts ? 1u : 0u);
    if (c.posts) {
      EXPECT_EQ(recorder.posted[0].name, QRVNotificationSelectAnnotationView);
      EXPECT_EQ(recorder.posted[0].view, view);
    }
    // In the rows that post nothing the handler never runs, so there is no callout and bounce
    // stays null. The cast also gives null for an animation of another kind.
    auto callout = view->paopaoView();
    auto bounce = callout ? std::dynamic_pointer_cast<korva::ui::KeyframeAnimation>(
                                callout->layer().animationForKey(kQRVPaopaoAnimationKey))
                          : nullptr;
    ASSERT_EQ(bounce != nullptr, c.bounces);
    if (bounce) {
      EXPECT_EQ(bounce->keyPath(), "transform.scale");
      EXPECT_EQ(bounce->keyTimes.size(), 12u);
      EXPECT_EQ(bounce->duration(), std::chrono::milliseconds(600));
      // The callout grows from nothing, overshoots to 1.2 at the third of its key values and
      // settles at its true size within 0.6 s.
      EXPECT_DOUBLE_EQ(std::get<double>(bounce->values.front()), 0);
      EXPECT_DOUBLE_EQ(std::get<double>(bounce->values[2]), 1.2);
      EXPECT_DOUBLE_EQ(std::get<double>(bounce->values.back()), 1.0);
    }
  }
}

TEST_F(AnnotationViews, ADragLiftsTheViewTwentyPointsAndFollowsTheFinger) {
  NotificationRecorder recorder;
  auto annotation = std::make_shared<Place>();
  auto view = std::make_shared<QRVAnnotationView>(annotation, "id");
  view->setFrame({100, 200, 20, 30});
  window_->addSubview(view);
  view->setDraggable(true);
  std::vector<std::pair<Drag, Drag>> states;
  // The states are read inside each post, since the view has moved on to another state by the time
  // the gesture is over.
  recorder.onPost = [&](const Posted& p) {
    if (p.name == QRVNotificationUptateAnnotationCoordinate) {
      EXPECT_EQ(p.object, static_cast<const QRVAnnotation*>(annotation.get()));
      EXPECT_EQ(p.view, view);
      states.emplace_back(view->dragState(), view->oldDragState());
    }
  };
  korva::ui::testing::Fingers fingers(*window_);
  // The finger lands on the view's centre: (100, 200) plus half of 20 by 30.
  auto finger = fingers.down({110, 215});
  advance(0.9);
  EXPECT_TRUE(recorder.posted.empty()) << "held for less than 1.0 s";
  // Brings the hold to 1.1 s, past the one-second mark, so the drag starts without the finger
  // having moved.
  advance(0.2);
  ASSERT_EQ(recorder.names(),
            (std::vector<std::string>{QRVNotificationClearPaopao,
                                      QRVNotificationUptateAnnotationCoordinate}));
  EXPECT_EQ(view->frame().origin, (Point{100, 180})) << "lifted by 20";
  fingers.move(finger, {150, 235});
  // The finger went from (110, 215) to (150, 235), a step of (40, 20), which takes the lifted
  // origin (100, 180) to (140, 200).
  EXPECT_EQ(view->frame().origin, (Point{140, 200})) << "moved by the finger, 20 above";
  fingers.up(finger);
  // Letting go leaves the view where it was dragged: the lift of 20 is not undone, though a last
  // coordinate post still goes out with the Ending state.
  EXPECT_EQ(view->frame().origin, (Point{140, 200}));
  // Each pair is the new state and the one before it, so the old state of a row must equal the new
  // state of the row above.
  const std::vector<std::pair<Drag, Drag>> expected{{Drag::Starting, Drag::None},
                                                    {Drag::Dragging, Drag::Starting},
                                                    {Drag::Ending, Drag::Dragging}};
  EXPECT_EQ(states, expected);

  // Off again: a long press no longer drags.
  view->setDraggable(false);
  recorder.posted.clear();
  // This is the centre of the view at its new origin (140, 200), so the silence comes from the
  // switch and not from a touch that missed.
  auto again = fingers.down({150, 215});
  advance(1.2);
  fingers.up(again);
  EXPECT_TRUE(recorder.posted.empty());
}

TEST_F(AnnotationViews, ADisabledViewIgnoresTheLongPress) {
  NotificationRecorder recorder;
  auto view = addView({100, 200, 20, 30});
  view->setDraggable(true);
  view->setEnabled(false);
  korva::ui::testing::Fingers fingers(*window_);
  auto finger = fingers.down({110, 215});
  // Held past the one second that starts a drag in the test above, with dragging on, so only the
  // disabled state can stop it.
  advance(1.2);
  fingers.move(finger, {150, 235});
  fingers.up(finger);
  EXPECT_TRUE(recorder.posted.empty());
  EXPECT_EQ(view->dragState(), Drag::None);
  EXPECT_EQ(view->frame().origin, (Point{100, 200}));
}

TEST_F(AnnotationViews, PinsStandOnTheirPointInOneOfThreeColours) {
  NotificationRecorder recorder;
  auto pin = std::make_shared<QRVPinAnnotationView>(std::make_shared<Place>(), "pin");
  ASSERT_NE(pin->image(), nullptr);
  EXPECT_EQ(pin->image(), QRVPinAnnotationView::pinImage(QRVPinAnnotationColorRed));
  const Size size = pin->frame().size;
  EXPECT_EQ(size, (Size{20, 32}));
  // Half the height of 32, upwards: the view's centre sits 16 points above the annotation's point,
  // which leaves the bottom edge on it.
  EXPECT_EQ(pin->centerOffset(), (Point{0, -16})) << "bottom centre on the point";
  // The recorder was made before the pin, so it catches the post sent during construction.
  // Observers have to cope with such a post, which names no view.
  ASSERT_EQ(recorder.posted.size(), 1u) << "the initialiser's offset";
  EXPECT_FALSE(recorder.posted[0].hasViewKey) << "nothing owns the view yet";
  EXPECT_FALSE(pin->animatesDrop());

  struct Step {
    QRVPinAnnotationColor set;
    QRVPinAnnotationColor expected;
  };
  // A colour out of range keeps the last good one instead of falling back to a default: 3 leaves
  // the initial 0, but 99 comes after 1 and leaves 1.
  for (const auto& [set, expected] :
       {Step{3, 0}, Step{1, 1}, Step{99, 1}, Step{2, 2}, Step{0, 0}}) {
    pin->setPinColor(set);
    EXPECT_EQ(pin->pinColor(), expected) << set;
    // Compares pointers, so pinImage has to give the same image object for a colour on every call.
    EXPECT_EQ(pin->image(), QRVPinAnnotationView::pinImage(expected)) << set;
  }
  EXPECT_EQ(pin->centerOffset(), (Point{0, -16})) << "colours keep the offset";
  EXPECT_NE(QRVPinAnnotationView::pinImage(1), QRVPinAnnotationView::pinImage(2));
  EXPECT_EQ(QRVPinAnnotationView::pinImage(3), nullptr);
}

TEST_F(AnnotationViews, ReuseForgetsTheAnnotationAndSelectionButKeepsTheLook) {
  auto view = addView({0, 0, 10, 10});
  view->setImage(imageOfPixels(20, 20));
  view->setCenterOffset({1, 2});
  view->setCalloutOffset({3, 4});
  view->setSelected(true);
  view->setDraggable(true);
  view->setPaopaoView(std::make_shared<QRVActionPaopaoView>());
  auto image = view->image();
  // Image, both offsets and the drag switch survive, so whoever reuses the view must set them
  // again if the next annotation needs other values.
  view->prepareForReuse();
  EXPECT_EQ(view->annotation(), nullptr);
  EXPECT_FALSE(view->isSelected());
  EXPECT_EQ(view->paopaoView(), nullptr);
  EXPECT_EQ(view->image(), image);
  EXPECT_EQ(view->centerOffset(), (Point{1, 2}));
  EXPECT_EQ(view->calloutOffset(), (Point{3, 4}));
  EXPECT_TRUE(view->isDraggable());
}

// A view whose last holder lets go on another thread (an answer's thread)
// still ends: the refused removals of its recognisers are said once each.
TEST_F(AnnotationViews, AViewReleasedOffTheMainThreadEnds) {
  auto view = std::make_shared<QRVAnnotationView>(std::make_shared<Place>(), "id");
  korva::log::CapturedLines lines;
  // The view was never added to a window, so the moved pointer is its last holder and the
  // destructor runs on this thread. Joining first makes sure its log lines are in before they are
  // counted.
  std::thread([held = std::move(view)]() mutable { held.reset(); }).join();
  std::size_t refusals = 0;
  for (const auto& line : lines.lines())
    if (line.find("View::removeGestureRecognizer called off the main thread") != std::string::npos)
      ++refusals;
  EXPECT_EQ(refusals, 1u);
}

TEST_F(AnnotationViews, ThreeDViewsTiltByTheOverlookAndTurnWithTheMap) {
  auto view = addView({0, 0, 10, 10});
  view->update3DView(0, 0);
  EXPECT_TRUE(view->layer().transform().isIdentity());
  view->update3DView(90, 0);
  const auto& m = view->layer().transform().m;
  // Turned a quarter back: x maps to -y.
  EXPECT_NEAR(m[0][0], 0, 1e-6);
  // This entry is minus the sine of the 90 degree turn, so its sign tells the direction, which the
  // zero cosine above cannot.
  EXPECT_NEAR(m[0][1], -1, 1e-6);
  view->update3DView(0, -30);
  const auto& t = view->layer().transform().m;
  EXPECT_NEAR(t[1][1], std::cos(30 * M_PI / 180), 1e-6) << "tilted about x";
  // Each call sets the transform afresh: had the earlier quarter turn been kept, this entry would
  // be 0. The tilt alone leaves x at 1 and shrinks y to cos 30°, about 0.866.
  EXPECT_NEAR(t[0][0], 1, 1e-6);
}

}  // namespace
