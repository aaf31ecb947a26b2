#include "engine/map/GridTileDraw.h"

#include <GLES2/gl2.h>

#include "engine/gfx/CVQGL.h"
#include "engine/render/BaseLayer.h"

namespace _korva_framework {

bool BindLayerArray(CBaseLayer& layer, const _korva_vi::CVString& name, const void* data, int bytes,
                    int attribute, int components) {
  unsigned buffer = 0;
  _korva_vi::vi_map::CVQGL* gl = layer.GetQGL();
  if (gl != nullptr && gl->IsSupportedVBO() != 0 && !name.IsEmpty() && bytes > 0) {
    buffer = layer.GetVBOFromGroup(name);
    if (buffer == 0) buffer = layer.AddVBOToGroup(name, data, bytes);
    if (buffer != 0 && layer.IsVBOBufferSizeValid(buffer, bytes, __FILE__, __LINE__) == 0) {
      buffer = 0;
    }
  }
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glVertexAttribPointer(static_cast<GLuint>(attribute), components, GL_FLOAT, GL_FALSE, 0,
                        buffer != 0 ? nullptr : data);
  return buffer != 0;
}

}  // namespace _korva_framework
