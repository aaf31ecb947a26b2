// Matrix stacks; see CMatrixStack.h.
#include "engine/gfx/CMatrixStack.h"

#include <cstring>

namespace _korva_vi::vi_map {
namespace {
// Keeps the model-view and projection matrices as two lists whose head is the current matrix. The
// mode set by qglMatrixMode decides which head the load, translate, rotate, scale and projection
// calls change in place, while push and pop add or remove a head. currentMVP reads both heads
// whatever the mode is. reset, also run by the constructor, puts one identity on each list, and
// every GetHead call relies on that entry being there.
constexpr int kBlockSize = 10;

CMatrix Identity() {
  CMatrix m;
  mtxLoadIdentity(m.m);
  return m;
}
}  // namespace

CMatrixStack::CMatrixStack()
    : m_modelView(kBlockSize), m_projection(kBlockSize), m_mode(kModelView) {
  reset();
}

void CMatrixStack::reset() {
  m_mode = kModelView;
  m_modelView.RemoveAll();
  m_projection.RemoveAll();
  const CMatrix id = Identity();
  m_modelView.AddHead(id);
  m_projection.AddHead(id);
}

void CMatrixStack::qglMatrixMode(unsigned mode) { m_mode = mode; }

CMatrixStack::Stack* CMatrixStack::Selected() {
  return m_mode == kModelView ? &m_modelView : &m_projection;
}

CMatrixStack::Stack* CMatrixStack::PushPopTarget() {
  if (m_mode == kModelView) return &m_modelView;
  if (m_mode == kProjection) return &m_projection;
  return nullptr;
}

void CMatrixStack::qglLoadIdentity() { mtxLoadIdentity(Selected()->GetHead().m); }

void CMatrixStack::qglLoadMatrixf(const float* m) {
  std::memcpy(Selected()->GetHead().m, m, sizeof(CMatrix::m));
}

void CMatrixStack::qglPushMatrix() {
  Stack* s = PushPopTarget();
  if (s == nullptr) return;
  // The top is copied to a local first, so AddHead is not handed a reference into the list it is
  // changing.
  const CMatrix top = s->GetHead();
  s->AddHead(top);
}

void CMatrixStack::qglPopMatrix() {
  Stack* s = PushPopTarget();
  // An unpaired pop would leave the stack without a current matrix, which
  // every later draw reads; the last matrix stays instead.
  if (s == nullptr || s->GetCount() <= 1) return;
  s->RemoveHead();
}

void CMatrixStack::qglTranslatef(float x, float y, float z) {
  mtxTranslateApply(Selected()->GetHead().m, x, y, z);
}

void CMatrixStack::qglRotatef(float degrees, float ax, float ay, float az) {
  mtxRotateApply(Selected()->GetHead().m, degrees, ax, ay, az);
}

void CMatrixStack::qglScalef(float x, float y, float z) {
  mtxScaleApply(Selected()->GetHead().m, x, y, z);
}

// Multiplies on the right, so the newest transform is the first one applied to a vertex. The copy
// keeps the left operand intact while the product is written over it.
void CMatrixStack::MultiplyCurrent(const float* right) {
  float* current = Selected()->GetHead().m;
  float copy[16];
  std::memcpy(copy, current, sizeof copy);
  mtxMultiply(current, copy, right);
}

// Combines with the current matrix instead of replacing it, so a fresh projection needs
// qglLoadIdentity first.
void CMatrixStack::qglFrustumf(float left, float right, float bottom, float top, float nearZ,
                               float farZ) {
  float f[16];
  mtxLoadFrustum(f, left, right, bottom, top, nearZ, farZ);
  MultiplyCurrent(f);
}

void CMatrixStack::qglOrthof(float left, float right, float bottom, float top, float nearZ,
                             float farZ) {
  float o[16];
  mtxLoadOrthographic(o, left, right, bottom, top, nearZ, farZ);
  MultiplyCurrent(o);
}

CMatrix* CMatrixStack::currentMatrix(unsigned mode) {
  return mode == kModelView ? &m_modelView.GetHead() : &m_projection.GetHead();
}

void CMatrixStack::currentMVP(CMatrix& out) {
  mtxMultiply(out.m, m_projection.GetHead().m, m_modelView.GetHead().m);
}

}  // namespace _korva_vi::vi_map
