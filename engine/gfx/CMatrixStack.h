// The fixed-function style matrix stacks that GL ES 2 lacks: a model-view and
// a projection stack, a current mode selecting between them, and the product
// that shader programs load as their model-view-projection uniform.
//
// Used only on the thread that owns the GL context; no locking. A stack is
// never left without a current matrix: popping the last one keeps it in place.
#pragma once

#include "engine/base/CVList.h"
#include "engine/gfx/matrix.h"

namespace _korva_vi::vi_map {

class CMatrixStack {
 public:
  static constexpr unsigned kModelView = 0x1700;
  static constexpr unsigned kProjection = 0x1701;

  CMatrixStack();
  CMatrixStack(const CMatrixStack&) = delete;
  CMatrixStack& operator=(const CMatrixStack&) = delete;

  // Mode 0x1700 and one identity on each stack.
  void reset();
  // Any value is stored; every mode but 0x1700 reads and changes the
  // projection top, while push and pop act only for 0x1700 and 0x1701.
  void qglMatrixMode(unsigned mode);
  void qglLoadIdentity();
  void qglLoadMatrixf(const float* m);
  void qglPushMatrix();
  void qglPopMatrix();
  void qglTranslatef(float x, float y, float z);
  void qglRotatef(float degrees, float ax, float ay, float az);
  void qglScalef(float x, float y, float z);
  void qglFrustumf(float left, float right, float bottom, float top, float nearZ, float farZ);
  void qglOrthof(float left, float right, float bottom, float top, float nearZ, float farZ);

  // The top of the model-view stack for 0x1700, of the projection stack
  // otherwise; valid until that stack is next popped.
  CMatrix* currentMatrix(unsigned mode);
  // out = projection top x model-view top, computed on every call.
  void currentMVP(CMatrix& out);

 private:
  using Stack = CVList<CMatrix, const CMatrix&>;
  Stack* Selected();       // for load and multiply
  Stack* PushPopTarget();  // null for modes other than the two stacks
  void MultiplyCurrent(const float* right);

  Stack m_modelView;
  Stack m_projection;
  unsigned m_mode;
};

}  // namespace _korva_vi::vi_map
