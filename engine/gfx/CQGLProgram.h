// The GLSL programs every engine primitive is drawn with: CQGLProgram is one
// compiled and linked program with its matrix and colour uniform locations;
// CQGLProgramCache builds the default programs once per GL view and hands them
// out by index.
//
// All calls issue GL and run on the thread owning the current context. A
// program never owns vertex data: callers bind their own arrays to the fixed
// attribute locations (0 "a_position", 1 "a_color", 2 "a_texCoord").
#pragma once

#include <memory>
#include <vector>

namespace _korva_vi::vi_map {

class CVQGL;

extern const char* const str_PositionPureColor_vert;
extern const char* const str_PositionPureColor_frag;
extern const char* const str_PositionColor_vert;
extern const char* const str_PositionColor_frag;
extern const char* const str_PositionTexture_vert;
extern const char* const str_PositionTexture_frag;
extern const char* const str_PositionTexturePureColor_vert;
extern const char* const str_PositionTexturePureColor_frag;
extern const char* const str_PositionTextureColor_vert;
extern const char* const str_PositionTextureColor_frag;
extern const char* const str_ETC1ASPositionTextureColor_frag;

class CQGLProgram {
 public:
  // Not owned; supplies the matrix stack for UpdateMVPUniform.
  explicit CQGLProgram(CVQGL* view);
  // Leaves the GL program object alone: it goes with the context.
  ~CQGLProgram() = default;

  // A built program, or null (nothing left behind) when the build fails.
  static CQGLProgram* CreateWithShaderSources(CVQGL* view, const char* vertexSource,
                                              const char* fragmentSource);
  // A missing source contributes shader name 0. After a compile failure the
  // created program object stays unlinked and both locations stay -1.
  bool InitWithShaderSources(const char* vertexSource, const char* fragmentSource);
  bool CompileShader(unsigned* shader, unsigned type, const char* source);
  // A failed link deletes the program object and leaves program 0 and both
  // locations -1. A program with "s_Texture0" is left current with that
  // sampler on unit 0.
  bool Link();
  void Use();
  void UpdateMVPUniform();
  // Does nothing for a program without "u_color".
  void UpdateColorUniform(float r, float g, float b, float a);

  unsigned m_program = 0;
  int m_mvpLocation = -1;
  int m_colorLocation = -1;
  CVQGL* m_view;
};

void ShowShaderLog(unsigned shader);

class CQGLProgramCache {
 public:
  explicit CQGLProgramCache(CVQGL* view);
  ~CQGLProgramCache();
  CQGLProgramCache(const CQGLProgramCache&) = delete;
  CQGLProgramCache& operator=(const CQGLProgramCache&) = delete;

  // A cache holding the four start-up programs at indices 0..3.
  static CQGLProgramCache* CreateInstance(CVQGL* view);
  bool Init();
  // Appends programs 0..3 whatever their build result.
  void LoadDefaultGLPrograms();
  // Types 0..5 of the default table; any other type is logged and nothing built.
  bool LoadDefaultGLProgram(CQGLProgram* program, int type);
  // Null for an index at or beyond the number of programs held.
  CQGLProgram* GetGLProgram(int index);

 private:
  std::vector<std::unique_ptr<CQGLProgram>> m_programs;
  CVQGL* m_view;
};

}  // namespace _korva_vi::vi_map
