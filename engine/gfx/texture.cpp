// Textures and the textured quad; see texture.h.
#include "engine/gfx/texture.h"

#include <GLES2/gl2.h>

#include <cmath>
#include <cstring>

#include "engine/base/CQVDBBuffer.h"
#include "engine/base/CVMem.h"
#include "engine/base/wide_char.h"
#include "engine/gfx/CQGLProgram.h"
#include "engine/gfx/CVQGL.h"
#include "engine/gfx/gl_state.h"
#include "engine/gfx/text_image.h"

namespace _korva_vi::vi_map {
namespace {

// Creates, fills, deletes and draws 2-D textures, and forwards label text to the functions of
// text_image.h. The create functions share one path: zero the name, refuse null pixels, generate
// and bind a name, set filtering and wrapping, then upload tightly packed rows. They bind directly
// and make the state cache forget its texture, whereas DrawTextrue binds through that cache. A new
// texture is still bound when its create function returns. The stacked mipmap variant also repacks
// each level through a staging buffer that persists between calls.
struct PixelFormat {
  GLenum format;
  GLenum type;
  unsigned bytes;
};

// The bytes field is the size of one pixel and gives the row strides of the stacked mipmap upload:
// 64 pixels at 16 bits make 128 bytes. For other depths out is left unwritten, so callers must
// test the result before using it.
bool FormatForDepth(unsigned bits, PixelFormat* out) {
  switch (bits) {
    case 16: *out = {GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2}; return true;
    case 24: *out = {GL_RGB, GL_UNSIGNED_BYTE, 3}; return true;
    case 32: *out = {GL_RGBA, GL_UNSIGNED_BYTE, 4}; return true;
    default: return false;
  }
}

// Acts on whichever texture is bound, so it must follow the bind. GL's default minification filter
// expects mipmaps, and a texture without them would be incomplete unless the filter is set. Core
// ES 2 also requires clamping for sizes that are not powers of two.
void SetParameters(GLint minFilter) {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Errors raised by earlier, unrelated calls must not be read as a failure of
// the bind that follows.
void DiscardPendingErrors() {
  // Each glGetError call returns and clears one flag, and several may be pending. The cap of 16
  // ends the loop even if GL keeps reporting an error.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

// Steps shared by the create functions: a fresh name bound as the 2-D
// texture. False (name 0) when GL gives no name or the bind fails.
bool GenerateAndBind(unsigned& name) {
  GLuint id = 0;
  glGenTextures(1, &id);
  name = id;
  if (name == 0) return false;
  DiscardPendingErrors();
  glBindTexture(GL_TEXTURE_2D, name);
  // Bound behind the frame's state cache (gl_state.h), and the fresh name may
  // be one the cache last saw bound before it was deleted: the next bind of
  // it must reach GL.
  GLForgetTexture2D();
  if (glGetError() != GL_NO_ERROR) {
    // A name that will never be handed out is of no use to anyone.
    glDeleteTextures(1, &id);
    name = 0;
    return false;
  }
  return true;
}

}  // namespace

unsigned CreateTextrue(unsigned& name, int internalFormat, unsigned width, unsigned height,
                       unsigned format, unsigned type, const void* pixels) {
  name = 0;
  // Null pixels are refused before any GL call, so no texture name is generated for them.
  if (pixels == nullptr || !GenerateAndBind(name)) return 0;
  SetParameters(GL_LINEAR);
  // The default alignment is 4, which would make GL expect padded rows: an RGB row of 5 pixels is
  // 15 bytes but would be stepped over as 16. The setting belongs to the context and stays at 1
  // afterwards.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, static_cast<GLsizei>(width),
               static_cast<GLsizei>(height), 0, format, type, pixels);
  return name;
}

unsigned CreateTextrue(unsigned& name, unsigned width, unsigned height, unsigned bits,
                       const void* pixels) {
  name = 0;
  if (pixels == nullptr || !GenerateAndBind(name)) return 0;
  SetParameters(GL_LINEAR);
  PixelFormat f;
  if (FormatForDepth(bits, &f)) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The same value serves as internal format and as format because ES 2 requires the two to
    // match.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(f.format), static_cast<GLsizei>(width),
                 static_cast<GLsizei>(height), 0, f.format, f.type, pixels);
  }
  return name;
}

unsigned CreateMipMapTextrue(unsigned& name, int internalFormat, unsigned width, unsigned height,
                             unsigned format, unsigned type, const void* pixels) {
  name = 0;
  if (pixels == nullptr || !GenerateAndBind(name)) return 0;
  SetParameters(GL_LINEAR_MIPMAP_LINEAR);
  // GenerateAndBind ended with no error pending, so an error seen here comes from the parameter
  // calls.
  if (glGetError() != GL_NO_ERROR) {
    GLuint id = name;
    glDeleteTextures(1, &id);
    name = 0;
    return 0;
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, static_cast<GLsizei>(width),
               static_cast<GLsizei>(height), 0, format, type, pixels);
  // Has to follow the upload, since the smaller levels are computed from level 0. The trilinear
  // filter set above needs the complete chain, and core ES 2 builds one just for power-of-two
  // sizes.
  glGenerateMipmap(GL_TEXTURE_2D);
  return name;
}

unsigned CreateMipMapTextrue(unsigned& name, unsigned width, unsigned chainHeight, unsigned bits,
                             const void* pixels) {
  // One staging buffer for the life of the process, grown as needed; only the
  // GL thread uses it.
  static CQVDBBuffer staging;
  name = 0;
  if (pixels == nullptr) return 0;
  // The index of the last level, the base-2 logarithm of the width rounded down: a width of 64
  // gives 6, meaning seven levels from 64 down to 1.
  const int levels =
      width > 0 ? static_cast<int>(std::log(static_cast<double>(static_cast<float>(width))) /
                                   0.6931471805599453)
                : -1;
  GLuint id = 0;
  glGenTextures(1, &id);
  name = id;
  if (name == 0) return 0;
  // Room for the entire stacked image, more than any single level needs. The 64-bit product is
  // checked against the signed 32-bit maximum before it is narrowed for Allocate; a zero width,
  // zero height or a depth below 8 bits gives 0 and is refused.
  const std::uint64_t stagingBytes = static_cast<std::uint64_t>(width) * (bits / 8) * chainHeight;
  unsigned char* buffer =
      stagingBytes > 0 && stagingBytes <= 0x7FFFFFFFu
          ? static_cast<unsigned char*>(staging.Allocate(static_cast<unsigned>(stagingBytes)))
          : nullptr;
  if (buffer == nullptr) {
    glDeleteTextures(1, &id);
    name = 0;
    return 0;
  }
  DiscardPendingErrors();
  glBindTexture(GL_TEXTURE_2D, name);
  // Bound behind the frame's state cache (gl_state.h), and the fresh name may
  // be one the cache last saw bound before it was deleted: the next bind of
  // it must reach GL.
  GLForgetTexture2D();
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &id);
    name = 0;
    return 0;
  }
  SetParameters(GL_LINEAR_MIPMAP_LINEAR);
  PixelFormat f;
  if (!FormatForDepth(bits, &f)) return name;
  const auto* source = static_cast<const unsigned char*>(pixels);
  const std::size_t sourceStride = static_cast<std::size_t>(width) * f.bytes;
  std::size_t row = 0;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Walks down the stacked image, with row marking where the current level starts. For width 4 and
  // chainHeight 8, level 0 is 4 x 4 at rows 0 to 3, level 1 is 2 x 2 at rows 4 and 5, and level 2
  // is 1 x 1 at row 6.
  for (int i = 0; i <= levels; ++i) {
    const unsigned levelWidth = width >> i;
    const unsigned levelHeight = chainHeight >> (i + 1);
    const std::size_t levelStride = static_cast<std::size_t>(levelWidth) * f.bytes;
    // Source rows are spaced by the full width although a level fills just their left part. ES 2
    // has no row-length setting to skip the rest, so the rows are packed together first. GL copies
    // the data during the upload, which lets the next level overwrite the buffer.
    for (unsigned r = 0; r < levelHeight; ++r)
      std::memcpy(buffer + r * levelStride, source + (row + r) * sourceStride, levelStride);
    glTexImage2D(GL_TEXTURE_2D, i, static_cast<GLint>(f.format), static_cast<GLsizei>(levelWidth),
                 static_cast<GLsizei>(levelHeight), 0, f.format, f.type, buffer);
    row += levelHeight;
  }
  return name;
}

// Zeroing the name makes a second call harmless. The state cache is not told here; the create
// functions make it forget its texture, since GL may hand out the same name again.
void ReleaseTextrue(unsigned& name) {
  if (name != 0) {
    GLuint id = name;
    glDeleteTextures(1, &id);
  }
  name = 0;
}

unsigned CreateFontTextrue(unsigned& name, const unsigned short* text, unsigned fontSize,
                           unsigned fontStyle, unsigned& textWidth, unsigned& textHeight,
                           unsigned& textureWidth, unsigned& textureHeight, unsigned long textColor,
                           unsigned long haloColor, unsigned long backgroundColor,
                           unsigned haloWidth) {
  return CreateFontTextrueOS(name, text, fontSize, fontStyle, textWidth, textHeight, textureWidth,
                             textureHeight, textColor, haloColor, backgroundColor, haloWidth);
}

int GetFontTextrueSize(const unsigned short* text, unsigned fontSize, unsigned fontStyle,
                       unsigned short* widths, float scale) {
  // The fraction is dropped: size 13 at scale 1.5 is measured at 19. The scale must be positive,
  // as it is also inverted below.
  const unsigned scaledSize = static_cast<unsigned>(static_cast<float>(fontSize) * scale);
  const int result = GetFontTextrueSizeOS(text, scaledSize, fontStyle, widths);
  // Must come before wcslen, because a 0 result can mean that text is null.
  if (result == 0) return result;
  const float inverse = 1.0f / scale;
  const unsigned n = wcslen(text);
  // Scales back in place and truncates: 40 measured at scale 1.5 becomes 26.
  for (unsigned i = 0; i < n; ++i)
    widths[i] = static_cast<unsigned short>(static_cast<float>(widths[i]) * inverse);
  return result;
}

unsigned char* CreateTextImage(const unsigned short* text, tagFontStyle& style, CVSize& textSize,
                               CVSize& imageSize) {
  // The sizes go to locals first because GenTextImage writes them even when it then fails; the
  // caller's structures are filled after success alone.
  unsigned textWidth = 0, textHeight = 0, imageWidth = 0, imageHeight = 0;
  unsigned char* pixels = CreateTextImageOS(
      text, style.fontSize, style.fontStyle, textWidth, textHeight, imageWidth, imageHeight,
      static_cast<unsigned long>(style.textColor), static_cast<unsigned long>(style.haloColor),
      static_cast<unsigned long>(style.backgroundColor), style.haloWidth);
  if (pixels == nullptr) return nullptr;
  textSize.cx = static_cast<int>(textWidth);
  textSize.cy = static_cast<int>(textHeight);
  imageSize.cx = static_cast<int>(imageWidth);
  imageSize.cy = static_cast<int>(imageHeight);
  return pixels;
}

// Matches the CVMem allocation in GenTextImage, so these pixels must not go to free or delete.
void ReleaseFontImage(unsigned char* pixels) { CVMem::Deallocate(pixels); }

void DrawTextrue(CVQGL* view, unsigned texture, const _VPointF3* positions,
                 const _VPointF2* texCoords, unsigned count, float alpha, unsigned colour) {
  // glIsTexture also turns away names that were generated but never bound. Like the program check
  // below, this returns before any render state changes.
  if (texture == 0 || positions == nullptr || texCoords == nullptr || count == 0 ||
      glIsTexture(texture) != GL_TRUE)
    return;
  CQGLProgram* program = view->m_pGLProgramCache->GetGLProgram(3);
  if (program == nullptr) return;
  GLSetDepthTest(false);
  GLSetBlend(true);
  GLBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // GL uniform calls affect the program in use, so this precedes the uniform updates.
  program->Use();
  program->UpdateMVPUniform();
  // With a non-zero colour the alpha argument is ignored and opacity comes from the top byte:
  // 0x80FFFFFF draws white at about half opacity.
  if (colour != 0) {
    program->UpdateColorUniform((colour & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f,
                                ((colour >> 16) & 0xFF) / 255.0f, ((colour >> 24) & 0xFF) / 255.0f);
  } else {
    program->UpdateColorUniform(1.0f, 1.0f, 1.0f, alpha);
  }
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(2);
  GLBindTexture2D(texture);
  // These are client-memory pointers, which GL would take as buffer offsets if a buffer were bound
  // to GL_ARRAY_BUFFER. Both arrays must hold count entries and stay valid until the draw call
  // returns.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, positions);
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 0, texCoords);
  // Every triangle shares the first vertex: four vertices give triangles 0-1-2 and 0-2-3.
  glDrawArrays(GL_TRIANGLE_FAN, 0, static_cast<GLsizei>(count));
  glDisableVertexAttribArray(2);
  glDisableVertexAttribArray(0);
  // Blending is switched off again, but the depth test stays disabled, so later drawing that needs
  // it must enable it.
  GLSetBlend(false);
}

void debug_glDrawElements(unsigned, int, unsigned, const void*) {}

}  // namespace _korva_vi::vi_map
