/*
 * Exercises the software replacement for the fixed-function matrix stacks, without needing a GL
 * context. The selected mode decides which stack the load, multiply, push and pop calls act on,
 * while currentMatrix reads either stack whatever the mode, and currentMVP multiplies the two tops
 * as projection times model-view. Mode 0x1700 is model-view and 0x1701 is projection.
 */
#include "engine/gfx/CMatrixStack.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace _korva_vi::vi_map;

namespace {

// A bitwise comparison: it holds only when both sides went through the same arithmetic.
bool Equal(const float* a, const float* b) { return std::memcmp(a, b, 16 * sizeof(float)) == 0; }

CMatrix Identity() {
  CMatrix m;
  mtxLoadIdentity(m.m);
  return m;
}

}  // namespace

TEST(MatrixStack, StartsWithIdentitiesInModelViewMode) {
  CMatrixStack stack;
  CMatrix mvp;
  stack.currentMVP(mvp);
  EXPECT_TRUE(Equal(Identity().m, mvp.m));
  stack.qglTranslatef(1, 2, 3);
  EXPECT_EQ(1.0f, stack.currentMatrix(0x1700)->m[12]);
  EXPECT_TRUE(Equal(Identity().m, stack.currentMatrix(0x1701)->m));
}

TEST(MatrixStack, PopRestoresWhatPushSaved) {
  CMatrixStack stack;
  stack.qglRotatef(30, 0, 0, 1);
  // Copied by value, because currentMatrix returns a pointer to the live top, which the next calls
  // change.
  CMatrix before = *stack.currentMatrix(0x1700);
  stack.qglPushMatrix();
  EXPECT_TRUE(Equal(before.m, stack.currentMatrix(0x1700)->m));
  stack.qglTranslatef(1, 2, 3);
  EXPECT_FALSE(Equal(before.m, stack.currentMatrix(0x1700)->m));
  stack.qglPopMatrix();
  EXPECT_TRUE(Equal(before.m, stack.currentMatrix(0x1700)->m));
}

TEST(MatrixStack, ModeSelectsTheStackAndUnknownModesOnlyLoadIntoProjection) {
  CMatrixStack stack;
  stack.qglTranslatef(5, 0, 0);  // model-view top differs from identity
  stack.qglMatrixMode(0x1701);
  stack.qglScalef(2, 2, 2);
  stack.qglPushMatrix();
  stack.qglScalef(3, 3, 3);
  EXPECT_EQ(6.0f, stack.currentMatrix(0x1701)->m[0]);
  EXPECT_EQ(5.0f, stack.currentMatrix(0x1700)->m[12]);
  stack.qglPopMatrix();
  EXPECT_EQ(2.0f, stack.currentMatrix(0x1701)->m[0]);

  // An unknown mode still sends loads and multiplications to the projection top, but push and pop
  // do nothing. Hence the scale of 4 survives the pop.
  stack.qglMatrixMode(0x1702);
  stack.qglLoadIdentity();  // acts on the projection top
  EXPECT_TRUE(Equal(Identity().m, stack.currentMatrix(0x1701)->m));
  stack.qglPushMatrix();  // nothing
  stack.qglScalef(4, 4, 4);
  stack.qglPopMatrix();  // nothing: the scale stays
  EXPECT_EQ(4.0f, stack.currentMatrix(0x1701)->m[0]);
  EXPECT_EQ(5.0f, stack.currentMatrix(0x1700)->m[12]);
}

TEST(MatrixStack, FrustumAndOrthoMultiplyTheCurrentMatrix) {
  CMatrixStack stack;
  stack.qglMatrixMode(0x1701);
  stack.qglFrustumf(-1, 1, -2, 2, 3, 30);
  float f[16];
  mtxLoadFrustum(f, -1, 1, -2, 2, 3, 30);
  EXPECT_TRUE(Equal(f, stack.currentMatrix(0x1701)->m));

  stack.qglMatrixMode(0x1700);
  stack.qglTranslatef(0, 0, -5);
  CMatrix mvp;
  stack.currentMVP(mvp);
  float t[16], expected[16];
  mtxLoadTranslate(t, 0, 0, -5);
  mtxMultiply(expected, f, t);
  EXPECT_TRUE(Equal(expected, mvp.m));

  stack.qglLoadIdentity();
  stack.qglScalef(2, 2, 2);
  stack.qglOrthof(0, 10, 0, 10, -1, 1);
  float o[16], s[16];
  mtxLoadOrthographic(o, 0, 10, 0, 10, -1, 1);
  mtxLoadScale(s, 2, 2, 2);
  // New factors go on the right, so the scale set first stays on the left: s * o, not o * s.
  mtxMultiply(expected, s, o);
  EXPECT_TRUE(Equal(expected, stack.currentMatrix(0x1700)->m));
}

TEST(MatrixStack, DeepPushesReuseTheirNodesAndTheLastMatrixSurvivesAnUnpairedPop) {
  CMatrixStack stack;
  stack.qglTranslatef(7, 0, 0);
  const CMatrix first = *stack.currentMatrix(0x1700);
  // Each round goes from 7 to 7 + 25 = 32 and back. The second one checks that values left from
  // the first do not show through.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 25; ++i) {
      stack.qglPushMatrix();
      stack.qglTranslatef(1, 0, 0);
    }
    EXPECT_EQ(32.0f, stack.currentMatrix(0x1700)->m[12]);
    for (int i = 0; i < 25; ++i) stack.qglPopMatrix();
    EXPECT_TRUE(Equal(first.m, stack.currentMatrix(0x1700)->m));
  }
  // Everything pushed has already been popped, so these two pops must leave the last matrix in
  // place.
  stack.qglPopMatrix();
  stack.qglPopMatrix();
  ASSERT_NE(nullptr, stack.currentMatrix(0x1700));
  EXPECT_TRUE(Equal(first.m, stack.currentMatrix(0x1700)->m));
  stack.reset();
  EXPECT_TRUE(Equal(Identity().m, stack.currentMatrix(0x1700)->m));
}
