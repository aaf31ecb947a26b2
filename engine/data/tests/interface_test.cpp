// The kind engine interface's own answers, and the visible-area record.
#include <gtest/gtest.h>

#include "engine/data/IVQVDBaseInterface.h"
#include "engine/data/tagQuadrangle.h"

namespace {

using _korva_vi::CQVDBBuffer;
using _korva_vi::CQVDBEntiySet;
using _korva_vi::CQVDBID;
using _korva_vi::CQVDEDataCfg;
using _korva_vi::CVArray;
using _korva_vi::CVBundle;
using _korva_vi::CVRect;
using _korva_vi::CVString;
using _korva_vi::EQVDBAction;
using _korva_vi::IVQVDBaseInterface;
using _korva_vi::tagQuadrangle;

// An engine that keeps every default the interface offers: its own calls
// only record that they ran.
class DefaultsEngine final : public IVQVDBaseInterface {
 public:
  _korva_framework::VHRESULT QueryInterface(const CVString&, void**) override {
    return _korva_framework::V_E_NOINTERFACE;
  }
  // The count is only reported and nothing is deleted at zero, so an engine can live on the stack,
  // as the test below has it.
  int Release() override { return --m_nRefCount; }
  int AddRef() override { return ++m_nRefCount; }
  int Init(const CVString& cfgRoot, const CVString&, const CVString&, const CVString&,
           CQVDEDataCfg*, CQVDBBuffer*, int, int, int, int, int) override {
    // An empty cfgRoot is the one input that fails, and it returns before the flag is touched, so
    // IsInitOK still answers 0 afterwards.
    if (cfgRoot.IsEmpty()) return 0;
    m_bInitOK = 1;
    return 1;
  }
  int GetIDSet(std::uint16_t, tagQuadrangle*, CVArray<CQVDBID>&, int, CVBundle*) override {
    return 1;
  }
  int GetBacks(CQVDBID*, int, CQVDBEntiySet*&) override { return 1; }
  int OnCommand(EQVDBAction, void*, void**) override { return -1; }
  int DataRelease() override {
    m_bInitOK = 0;
    return 1;
  }
};

TEST(KindEngineInterface, DefaultsAnswerZeroAndIsInitOKFollowsInit) {
  DefaultsEngine engine;
  // Calls go through the base because the GetIDSet override hides the base's other overloads: the
  // one taking a CVString would not be found on DefaultsEngine itself.
  IVQVDBaseInterface& e = engine;
  tagQuadrangle view;
  view.ptRT = {100, 100};
  CVArray<CQVDBID> ids, tab;
  CQVDBID key;
  // Starts null so the check after GetLable can tell that the default left the out pointer alone.
  CQVDBEntiySet* set = nullptr;
  EXPECT_EQ(e.GetIDSet(16, &view, CVString("00000000000000000001"), ids, 1), 0);
  EXPECT_EQ(e.IsExisted(ids), 0);
  EXPECT_EQ(e.GetIDThumb(16, &view, ids, 0), 0);
  EXPECT_EQ(e.GetIDTab(16, &view, ids, tab, nullptr), 0);
  EXPECT_EQ(e.GetLable(&key, 1, set), 0);
  EXPECT_EQ(set, nullptr);
  EXPECT_EQ(e.OpenCache(), 0);
  EXPECT_EQ(e.CloseCache(), 0);
  EXPECT_EQ(e.ResumeCache(), 0);
  e.ReleaseCacheData();
  // Answering 0 is not enough: the defaults must also have added nothing to the caller's arrays.
  EXPECT_EQ(ids.GetSize(), 0);
  EXPECT_EQ(tab.GetSize(), 0);

  EXPECT_EQ(e.IsInitOK(), 0);
  EXPECT_EQ(e.Init(CVString(""), CVString("o"), CVString("t"), CVString(""), nullptr, nullptr, 0, 0,
                   0, 0, 0),
            0);
  EXPECT_EQ(e.IsInitOK(), 0);
  EXPECT_NE(e.Init(CVString("c"), CVString("o"), CVString("t"), CVString(""), nullptr, nullptr, 0,
                   0, 0, 0, 0),
            0);
  EXPECT_EQ(e.IsInitOK(), 1);
  e.DataRelease();
  EXPECT_EQ(e.IsInitOK(), 0);
}

TEST(Quadrangle, BoundRectTakesTheExtremesWithTopAsTheGreatestY) {
  tagQuadrangle q;
  // Each corner supplies exactly one extreme (left -30, top 90, right 70, bottom -20), so
  // overlooking any corner breaks a check.
  q.ptLB = {-30, 5};
  q.ptLT = {-10, 90};
  q.ptRT = {70, 60};
  q.ptRB = {40, -20};
  const CVRect r = q.GetBoundRect();
  EXPECT_EQ(r.left, -30);
  EXPECT_EQ(r.top, 90);
  EXPECT_EQ(r.right, 70);
  EXPECT_EQ(r.bottom, -20);
  // Top 90 lies above bottom -20 with y growing upwards; an emptiness test that expects top to be
  // less than bottom would fail here.
  EXPECT_FALSE(r.IsRectEmpty());

  tagQuadrangle point;
  // With all corners equal the rect has no area but keeps its position, negative y included.
  point.ptLB = point.ptLT = point.ptRT = point.ptRB = {1234, -5678};
  const CVRect empty = point.GetBoundRect();
  EXPECT_TRUE(empty.IsRectEmpty());
  EXPECT_EQ(empty, CVRect(1234, -5678, 1234, -5678));
  // A line (two distinct corners) is empty too.
  tagQuadrangle line;
  // The box gets width from x = 10 but no height, and one zero extent is enough to be empty.
  line.ptRT = line.ptRB = {10, 0};
  EXPECT_TRUE(line.GetBoundRect().IsRectEmpty());
}

}  // namespace
