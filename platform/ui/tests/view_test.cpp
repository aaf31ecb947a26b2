/*
 * Checks the view tree: hierarchy edits, hit testing, coordinate conversion, frame geometry,
 * layout and the main-thread rule. Tests build small trees, change them through the views' own
 * calls and compare order, frames or converted points with numbers worked out by hand. Children
 * are placed in their parent's bounds, so a bounds origin or a turn moves them for hit testing and
 * conversion alike. Refused or unsettled operations are recognised by captured log lines, so the
 * capture has to start before the call under test.
 */
#include "platform/ui/view.h"

#include <gtest/gtest.h>

#include <numbers>
#include <thread>

#include "platform/base/log.h"
#include "platform/ui/window.h"

namespace korva::ui {
namespace {

constexpr double kPi = std::numbers::pi;

std::shared_ptr<View> viewAt(Rect frame) { return std::make_shared<View>(frame); }

TEST(ViewHierarchy, InsertPastTheEndAppendsAndReAddingMoves) {
  auto root = viewAt({0, 0, 100, 100});
  auto a = viewAt({}), b = viewAt({}), c = viewAt({});
  root->addSubview(a);
  // Index 99 is past the end and appends, giving a, b; index 0 then puts c ahead of both in the
  // list.
  root->insertSubview(b, 99);
  root->insertSubview(c, 0);
  EXPECT_EQ(root->subviews(), (std::vector<std::shared_ptr<View>>{c, a, b}));
  // Front is the end of the list and back its start: c, a, b becomes a, b, c and then b, a, c.
  root->bringSubviewToFront(c.get());
  root->sendSubviewToBack(b.get());
  EXPECT_EQ(root->subviews(), (std::vector<std::shared_ptr<View>>{b, a, c}));
  auto other = viewAt({});
  other->addSubview(a);
  EXPECT_EQ(root->subviews().size(), 2u);
  EXPECT_EQ(a->superview(), other.get());
  a->removeFromSuperview();
  EXPECT_EQ(a->superview(), nullptr);
  // A view cannot become its own ancestor.
  log::CapturedLines lines;
  // root holds b, so this would close a loop; the call leaves root where it was and logs the
  // refusal.
  b->addSubview(root);
  EXPECT_EQ(root->superview(), nullptr);
  EXPECT_TRUE(lines.contains("refused"));
}

TEST(ViewHierarchy, WindowReachesTheSubtreeAndDidMoveToWindowRuns) {
  struct Watcher : View {
    using View::View;
    int moves = 0;
    void didMoveToWindow() override { ++moves; }
  };
  auto window = std::make_shared<Window>(Rect{0, 0, 100, 100});
  auto parent = viewAt({});
  auto child = std::make_shared<Watcher>(Rect{});
  // Neither view is in a window yet, so nothing is reported; entering and leaving the window below
  // count one each.
  parent->addSubview(child);
  EXPECT_EQ(child->moves, 0);
  window->addSubview(parent);
  EXPECT_EQ(child->window(), window.get());
  parent->removeFromSuperview();
  EXPECT_EQ(child->window(), nullptr);
  EXPECT_EQ(child->moves, 2);
}

TEST(ViewHitTest, SkipsHiddenTransparentInactiveAndOutsideViews) {
  struct Case {
    const char* name;
    std::function<void(View& parent, View& child)> change;
    Point at;  // in the root
    // False accepts another view or none at all, since the check compares the result with the
    // child only.
    bool childHit;
  };
  const std::vector<Case> cases = {
      {"plain", [](View&, View&) {}, {25, 25}, true},
      {"hidden", [](View&, View& c) { c.setHidden(true); }, {25, 25}, false},
      {"alpha 0", [](View&, View& c) { c.setAlpha(0); }, {25, 25}, false},
      {"no interaction",
       [](View&, View& c) { c.setUserInteractionEnabled(false); },
       {25, 25},
       false},
      {"parent without interaction",
       [](View& p, View&) { p.setUserInteractionEnabled(false); },
       {25, 25},
       false},
      // The child reaches past its parent; the part outside is never hit,
      // clipped or not.
      {"outside its parent",
       [](View&, View& c) {
         // The child spans 40 to 80 and the parent ends at 50, so (60, 60) is on the child but off
         // the parent.
         c.setFrame({40, 40, 40, 40});
       },
       {60, 60},
       false},
      {"clipped",
       [](View& p, View& c) {
         p.setClipsToBounds(true), c.setFrame({40, 40, 40, 40});
       },
       {45, 45},
       true},
      {"turned 90 degrees",
       [](View&, View& c) {
         // Turning about the centre (20, 15) makes the 40 by 10 view cover x 15 to 25 and y -5 to
         // 35, so (20, 30) hits. The frame is set before the turn, while it still describes the
         // plain rectangle.
         c.setFrame({0, 10, 40, 10}), c.setTransform(AffineTransform::rotation(kPi / 2));
       },
       {20, 30},
       true},
      {"turned 90 degrees, off the turned shape",
       [](View&, View& c) {
         // (5, 15) lies in the rectangle before the turn and outside it after.
         c.setFrame({0, 10, 40, 10}), c.setTransform(AffineTransform::rotation(kPi / 2));
       },
       {5, 15},
       false},
      {"bounds origin shifts the child",
       [](View& p, View& c) {
         // An origin of -3 shows the child at 3 to 13 in the parent, so (2, 2) becomes (-1, -1) in
         // its bounds and misses.
         p.setBounds({-3, -3, 50, 50}), c.setFrame({0, 0, 10, 10});
       },
       {2, 2},
       false},
      {"bounds origin, on the shifted child",
       [](View& p, View& c) {
         // (12, 12) becomes (9, 9), inside the child's 10 by 10.
         p.setBounds({-3, -3, 50, 50}), c.setFrame({0, 0, 10, 10});
       },
       {12, 12},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, as the changes are not undone.
    auto root = viewAt({0, 0, 200, 200});
    auto parent = viewAt({0, 0, 50, 50});
    auto child = viewAt({10, 10, 30, 30});
    root->addSubview(parent);
    parent->addSubview(child);
    c.change(*parent, *child);
    auto hit = root->hitTest(c.at, nullptr);
    EXPECT_EQ(hit == child, c.childHit) << (hit ? "hit something else" : "hit nothing");
  }
}

TEST(ViewConversion, BoundsOriginAndTurnsConvertBothWays) {
  auto root = viewAt({0, 0, 300, 300});
  auto a = viewAt({10, 20, 100, 100});
  a->setBounds({-3, -3, 100, 100});
  auto b = viewAt({0, 0, 40, 20});
  a->addSubview(b);
  root->addSubview(a);
  // b's origin sits 3 points right and down of a's top-left.
  const Point p = b->convertPointToView({0, 0}, nullptr);
  // 10 + 0 - (-3) = 13 and 20 + 0 - (-3) = 23; the null target means the top of the tree, here a
  // root without a window.
  EXPECT_NEAR(p.x, 13, 1e-9);
  EXPECT_NEAR(p.y, 23, 1e-9);
  const Point back = b->convertPointFromView({13, 23}, nullptr);
  EXPECT_NEAR(back.x, 0, 1e-9);
  EXPECT_NEAR(back.y, 0, 1e-9);
}

TEST(ViewConversion, RoundTripsThroughThreeTransformedViews) {
  auto window = std::make_shared<Window>(Rect{0, 0, 400, 400});
  auto v1 = viewAt({50, 60, 200, 150});
  auto v2 = viewAt({10, 5, 100, 80});
  auto v3 = viewAt({20, 10, 30, 40});
  v1->setTransform(AffineTransform::rotation(0.3));
  v2->setTransform(concat(AffineTransform::scale(1.5, 0.75), AffineTransform::rotation(-1.1)));
  v3->setLayerTransform(rotate(Transform3D::scale(2, 2, 1), 0.7, 0, 0, 1));
  v2->setBounds({-3, -3, 100, 80});
  window->addSubview(v1);
  v1->addSubview(v2);
  v2->addSubview(v3);
  auto other = viewAt({300, 10, 50, 50});
  other->setTransform(AffineTransform::rotation(kPi / 2));
  window->addSubview(other);
  for (Point p : {Point{0, 0}, Point{12.5, -7}, Point{30, 40}}) {
    // The targets are the window, an ancestor and a view in another branch, which needs the way up
    // and down again. The casts give the list one element type.
    for (const View* to : {static_cast<const View*>(nullptr), static_cast<const View*>(v1.get()),
                           static_cast<const View*>(other.get())}) {
      const Point there = v3->convertPointToView(p, to);
      const Point again = v3->convertPointFromView(there, to);
      EXPECT_NEAR(again.x, p.x, 1e-9);
      EXPECT_NEAR(again.y, p.y, 1e-9);
    }
  }
  // The rectangle form agrees with the point form at a corner when no turn is involved.
  auto plain = viewAt({5, 5, 10, 10});
  v1->addSubview(plain);
  const Rect r = plain->convertRectToView({0, 0, 10, 10}, v1.get());
  EXPECT_NEAR(r.origin.x, 5, 1e-9);
}

TEST(ViewGeometry, FrameFollowsTransformAndSettingFrameKeepsBoundsOrigin) {
  auto v = viewAt({10, 10, 40, 20});
  v->setBounds({5, 5, 40, 20});
  // The bounds take the new size and keep their origin (5, 5); the centre moves to the middle of
  // the new frame, (30, 15).
  v->setFrame({0, 0, 60, 30});
  EXPECT_EQ(v->bounds(), (Rect{5, 5, 60, 30}));
  EXPECT_EQ(v->center(), (Point{30, 15}));
  v->setTransform(AffineTransform::rotation(kPi / 2));
  // Now the box around the turned view, so width and height trade places.
  const Rect f = v->frame();
  EXPECT_NEAR(f.width(), 30, 1e-9);
  EXPECT_NEAR(f.height(), 60, 1e-9);
  EXPECT_EQ(v->layer().transform().affine(), v->transform());
}

TEST(ViewLayout, AutoresizingSharesTheChangeAmongFlexibleParts) {
  auto parent = viewAt({0, 0, 100, 100});
  auto stretch = viewAt({10, 10, 80, 20});
  stretch->setAutoresizingMask(kFlexibleWidth);
  auto pinned = viewAt({70, 70, 20, 20});
  pinned->setAutoresizingMask(kFlexibleLeftMargin | kFlexibleTopMargin);
  parent->addSubview(stretch);
  parent->addSubview(pinned);
  // The parent grows by 100 and 50. stretch has fixed margins, so its width takes the 100; pinned
  // keeps its size, and its left and top margins take 100 and 50.
  parent->setFrame({0, 0, 200, 150});
  EXPECT_EQ(stretch->frame(), (Rect{10, 10, 180, 20}));
  EXPECT_EQ(pinned->frame(), (Rect{170, 120, 20, 20}));
}

TEST(ViewLayout, ConstraintsPlaceViewsAgainstTheirSuperviewAndSiblings) {
  auto parent = viewAt({0, 0, 320, 480});
  auto bar = viewAt({});
  auto body = viewAt({});
  parent->addSubview(bar);
  parent->addSubview(body);
  using A = LayoutAttribute;
  // An entry reads as first attribute = second attribute * multiplier + constant; the bar's height
  // has no second view, so the constant 44 stands alone. The body then runs from 20 + 44 = 64 to
  // 480 and is 0.5 * 320 = 160 wide, centred at 160.
  parent->addConstraints({
      {bar, A::Left, parent, A::Left, 1, 0},
      {bar, A::Right, parent, A::Right, 1, 0},
      {bar, A::Top, parent, A::Top, 1, 20},
      {bar, A::Height, {}, A::None, 1, 44},
      {body, A::Top, bar, A::Bottom, 1, 0},
      {body, A::Bottom, parent, A::Bottom, 1, 0},
      {body, A::Width, parent, A::Width, 0.5, 0},
      {body, A::CenterX, parent, A::CenterX, 1, 0},
  });
  parent->layoutIfNeeded();
  EXPECT_EQ(bar->frame(), (Rect{0, 20, 320, 44}));
  EXPECT_EQ(body->frame(), (Rect{80, 64, 160, 416}));
}

TEST(ViewLayout, AChainOfConstraintsSettlesWhateverItsLengthAndOrder) {
  // Each link is placed against the one before it; the constraints name the
  // far end first, so a view is read before the view it hangs from is placed.
  auto parent = viewAt({0, 0, 320, 480});
  std::vector<std::shared_ptr<View>> links;
  for (int i = 0; i < 5; ++i) {
    links.push_back(viewAt({0, 0, 40, 30}));
    parent->addSubview(links.back());
  }
  using A = LayoutAttribute;
  std::vector<LayoutConstraint> constraints;
  for (int i = 4; i > 0; --i) {
    constraints.push_back({links[i], A::Top, links[i - 1], A::Top, 1, 50});
    // Starts 10 after the previous link's right edge; with a width of 40 that is 50 per link, the
    // same as the step down. Link 4 lands at (216, 296).
    constraints.push_back({links[i], A::Left, links[i - 1], A::Right, 1, 10});
  }
  constraints.push_back({links[0], A::Top, parent, A::Top, 1, 96});
  constraints.push_back({links[0], A::Left, parent, A::Left, 1, 16});
  parent->addConstraints(constraints);
  log::CapturedLines lines;
  parent->layoutIfNeeded();
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(links[i]->frame(), (Rect{16 + 50.0 * i, 96 + 50.0 * i, 40, 30})) << "link " << i;
  EXPECT_FALSE(lines.contains("layout constraints"));
}

TEST(ViewLayout, ConstraintsThatContradictEachOtherStopAndSaySo) {
  auto parent = viewAt({0, 0, 320, 480});
  auto a = viewAt({0, 0, 10, 10}), b = viewAt({0, 0, 10, 10});
  parent->addSubview(a);
  parent->addSubview(b);
  using A = LayoutAttribute;
  // With widths of 10, a must sit 10 right of b and b 10 right of a, so satisfying one breaks the
  // other.
  parent->addConstraints({{a, A::Left, b, A::Right, 1, 0}, {b, A::Left, a, A::Right, 1, 0}});
  log::CapturedLines lines;
  parent->layoutIfNeeded();
  EXPECT_TRUE(lines.contains("layout constraints still move views after 3 passes"));
}

TEST(ViewThreads, ChangesFromAnotherThreadAreRefusedAndLogged) {
  auto v = viewAt({0, 0, 10, 10});
  log::CapturedLines lines;
  // Joined before the checks, so the call has finished by the time the frame and the log are read.
  std::thread([&] { v->setFrame({0, 0, 50, 50}); }).join();
  EXPECT_EQ(v->frame(), (Rect{0, 0, 10, 10}));
  EXPECT_TRUE(lines.contains("View::setFrame called off the main thread"));
}

}  // namespace
}  // namespace korva::ui
