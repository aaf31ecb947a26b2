// Shader programs and the per-view program cache; see CQGLProgram.h.
#include "engine/gfx/CQGLProgram.h"

#include <GLES2/gl2.h>

#include <memory>
#include <vector>

#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/CVQGL.h"
#include "engine/gfx/gl_state.h"
#include "engine/system/CVLog.h"

namespace _korva_vi::vi_map {

// Holds the shader sources, builds them into programs and keeps the default ones in a cache. The
// cache creates a program object per default type and passes its source pair to
// InitWithShaderSources, which compiles both stages, attaches them and links. Link fixes the
// attribute locations and looks up the uniforms that the Update methods later write. To draw, a
// caller takes a program by index, calls Use, then updates the uniforms, because those writes go
// to whichever program is current.
const char* const str_PositionPureColor_vert =
    "uniform mat4 u_MVPMatrix; attribute vec4 a_position; void main() { gl_Position = u_MVPMatrix "
    "* a_position; }";
const char* const str_PositionPureColor_frag =
    "precision lowp float; uniform vec4 u_color; void main() { gl_FragColor = u_color; }";
const char* const str_PositionColor_vert =
    "uniform mat4 u_MVPMatrix; attribute vec4 a_position; attribute vec4 a_color; varying lowp "
    "vec4 v_fragmentColor; void main() { gl_Position = u_MVPMatrix * a_position; v_fragmentColor = "
    "a_color; }";
const char* const str_PositionColor_frag =
    "precision lowp float; varying vec4 v_fragmentColor; void main() { gl_FragColor = "
    "v_fragmentColor; }";
// One vertex source serves both textured programs.
constexpr char kPositionTextureVert[] =
    "uniform mat4 u_MVPMatrix; attribute vec4 a_position; attribute vec2 a_texCoord; varying "
    "mediump vec2 v_texCoord; void main() { gl_Position = u_MVPMatrix * a_position; v_texCoord = "
    "a_texCoord; }";
const char* const str_PositionTexture_vert = kPositionTextureVert;
const char* const str_PositionTexture_frag =
    "precision lowp float; uniform sampler2D s_Texture0; varying vec2 v_texCoord; void main() { "
    "gl_FragColor = texture2D(s_Texture0, v_texCoord); }";
const char* const str_PositionTexturePureColor_vert = kPositionTextureVert;
const char* const str_PositionTexturePureColor_frag =
    "precision lowp float; uniform sampler2D s_Texture0; uniform vec4 u_color; varying vec2 "
    "v_texCoord; void main() { gl_FragColor = u_color * texture2D(s_Texture0, v_texCoord); }";
const char* const str_PositionTextureColor_vert =
    "uniform mat4 u_MVPMatrix; attribute vec4 a_position; attribute vec2 a_texCoord; attribute "
    "vec4 a_color; varying lowp vec4 v_fragmentColor; varying mediump vec2 v_texCoord; void main() "
    "{ gl_Position = u_MVPMatrix * a_position; v_fragmentColor = a_color; v_texCoord = a_texCoord; "
    "}";
const char* const str_PositionTextureColor_frag =
    "precision lowp float; uniform sampler2D s_Texture0; varying vec4 v_fragmentColor; varying "
    "vec2 v_texCoord; void main() { gl_FragColor = v_fragmentColor * texture2D(s_Texture0, "
    "v_texCoord); }";
// The colour comes from the first texture and the opacity from the red channel of the second. The
// colour is then multiplied by that opacity: a red of 0.8 with opacity 0.5 becomes 0.4, which is
// premultiplied output.
const char* const str_ETC1ASPositionTextureColor_frag =
    "precision mediump float; uniform sampler2D s_Texture0; uniform sampler2D s_Texture1; varying "
    "vec4 v_fragmentColor; varying vec2 v_texCoord; void main() { vec4 texColor = "
    "vec4(texture2D(s_Texture0, v_texCoord).rgb, texture2D(s_Texture1, v_texCoord).r); "
    "texColor.rgb *= texColor.a; gl_FragColor = v_fragmentColor * texColor; }";

namespace {
constexpr int kLogPriority = 4;
// LoadDefaultGLPrograms builds types 0 to 3 only; types 4 and 5 stay in the source table and can
// be built through LoadDefaultGLProgram.
constexpr int kDefaultProgramsAtStart = 4;
}  // namespace

void ShowShaderLog(unsigned shader) {
  GLint length = -1;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // The length GL reports includes the terminating zero, so a buffer of exactly this size holds a
  // printable string. A length of 0 means there is no log.
  if (length <= 0) return;
  std::vector<char> log(static_cast<std::size_t>(length));
  glGetShaderInfoLog(shader, length, nullptr, log.data());
  CVLog::Log(kLogPriority, "Shader compile log:\n%s\n", log.data());
}

CQGLProgram::CQGLProgram(CVQGL* view) : m_view(view) {}

CQGLProgram* CQGLProgram::CreateWithShaderSources(CVQGL* view, const char* vertexSource,
                                                  const char* fragmentSource) {
  std::unique_ptr<CQGLProgram> program(new CQGLProgram(view));
  // A failed link has already deleted its program and set m_program to 0, so only a compile
  // failure can arrive below with a program still to delete.
  if (!program->InitWithShaderSources(vertexSource, fragmentSource)) {
    // This object is discarded, so its GL program must not outlive it.
    if (program->m_program != 0) {
      glDeleteProgram(program->m_program);
      // The name may come back for another program.
      GLForgetState();
    }
    return nullptr;
  }
  // Ownership passes to the caller, who must delete the object.
  return program.release();
}

// Needs a current GL context. Each call creates a new program object and overwrites m_program, so
// it is meant to run once per object.
bool CQGLProgram::InitWithShaderSources(const char* vertexSource, const char* fragmentSource) {
  m_program = glCreateProgram();
  GLuint vertex = 0, fragment = 0;
  if (vertexSource != nullptr && !CompileShader(&vertex, GL_VERTEX_SHADER, vertexSource))
    return false;
  if (fragmentSource != nullptr && !CompileShader(&fragment, GL_FRAGMENT_SHADER, fragmentSource)) {
    // The vertex shader compiled but is attached to nothing yet, so it has to be deleted here. The
    // fragment shader was already dropped by CompileShader.
    if (vertex != 0) glDeleteShader(vertex);
    return false;
  }
  // Shader name 0 is not a shader; attaching it would only raise a GL error
  // that a later error check (texture creation) would mistake for its own.
  if (vertex != 0) glAttachShader(m_program, vertex);
  if (fragment != 0) glAttachShader(m_program, fragment);
  // GL only marks an attached shader for deletion and keeps it until it is detached or its program
  // goes, so deleting before the link is allowed and leaves no shader names to track.
  if (vertex != 0) glDeleteShader(vertex);
  if (fragment != 0) glDeleteShader(fragment);
  return Link();
}

// On success the caller owns the shader name in *shader. On a compile failure the source and the
// compiler's log are written out and *shader is set back to 0.
bool CQGLProgram::CompileShader(unsigned* shader, unsigned type, const char* source) {
  if (source == nullptr) return false;
  *shader = glCreateShader(type);
  glShaderSource(*shader, 1, &source, nullptr);
  glCompileShader(*shader);
  GLint status = 0;
  glGetShaderiv(*shader, GL_COMPILE_STATUS, &status);
  if (status != 0) return status == GL_TRUE;
  GLint length = 0;
  glGetShaderiv(*shader, GL_SHADER_SOURCE_LENGTH, &length);
  if (length > 0) {
    std::vector<char> text(static_cast<std::size_t>(length));
    glGetShaderSource(*shader, length, nullptr, text.data());
    CVLog::Log(kLogPriority, "glCompileShader ERROR: Failed to compile shader:\n%s\n", text.data());
    ShowShaderLog(*shader);
  } else {
    CVLog::Log(kLogPriority, "glCompileShader ERROR: Failed to compile shader\n");
  }
  // The failed shader is attached to nothing; drop it rather than leak it.
  glDeleteShader(*shader);
  *shader = 0;
  return false;
}

bool CQGLProgram::Link() {
  // Attribute bindings take effect at the next link, so they must come before glLinkProgram. Fixed
  // locations let callers set up their arrays the same way for every program.
  glBindAttribLocation(m_program, 0, "a_position");
  glBindAttribLocation(m_program, 1, "a_color");
  glBindAttribLocation(m_program, 2, "a_texCoord");
  glLinkProgram(m_program);
  GLint status = 0;
  glGetProgramiv(m_program, GL_LINK_STATUS, &status);
  if (status == 0) {
    CVLog::Log(kLogPriority, "ERROR: Failed to link program: %i", m_program);
    glDeleteProgram(m_program);
    GLForgetState();
    m_program = 0;
    // Lookups in program 0 answer -1; asking GL would only raise an error.
    m_mvpLocation = -1;
    m_colorLocation = -1;
    return false;
  }
  m_mvpLocation = glGetUniformLocation(m_program, "u_MVPMatrix");
  m_colorLocation = glGetUniformLocation(m_program, "u_color");
  const GLint sampler = glGetUniformLocation(m_program, "s_Texture0");
  // glUniform1i writes to the current program, so this one has to be made current first. Programs
  // without the sampler answer -1 and leave the current program as it was.
  if (sampler != -1) {
    GLUseProgram(m_program);
    glUniform1i(sampler, 0);
  }
  return status == GL_TRUE;
}

void CQGLProgram::Use() { GLUseProgram(m_program); }

// Call Use first, because the matrix is written to the current program. The view must have its
// matrix stack by then. The product is recomputed on each call, so call again after any change to
// the stacks.
void CQGLProgram::UpdateMVPUniform() {
  CMatrix mvp;
  m_view->m_pMatrixStack->currentMVP(mvp);
  glUniformMatrix4fv(m_mvpLocation, 1, GL_FALSE, mvp.m);
}

// Writes to the current program as well, so Use must come before it.
void CQGLProgram::UpdateColorUniform(float r, float g, float b, float a) {
  if (m_colorLocation != -1) glUniform4f(m_colorLocation, r, g, b, a);
}

CQGLProgramCache::CQGLProgramCache(CVQGL* view) : m_view(view) {}

// Frees the program objects held here but issues no GL call, so it needs no current context.
CQGLProgramCache::~CQGLProgramCache() = default;

// The caller owns the returned cache. The programs are compiled during this call, so the GL
// context must already be current.
CQGLProgramCache* CQGLProgramCache::CreateInstance(CVQGL* view) {
  auto cache = std::make_unique<CQGLProgramCache>(view);
  cache->Init();
  return cache.release();
}

bool CQGLProgramCache::Init() {
  // Room for all six types of the source table, though only four are added at the start.
  m_programs.reserve(6);
  LoadDefaultGLPrograms();
  return true;
}

void CQGLProgramCache::LoadDefaultGLPrograms() {
  for (int type = 0; type < kDefaultProgramsAtStart; ++type) {
    auto program = std::make_unique<CQGLProgram>(m_view);
    LoadDefaultGLProgram(program.get(), type);
    // Added even when the build failed, because callers pick programs by index and index must
    // equal type. Dropping a failed type 1 would make index 1 return the program of type 2.
    m_programs.push_back(std::move(program));
  }
}

bool CQGLProgramCache::LoadDefaultGLProgram(CQGLProgram* program, int type) {
  // Each row is one type: the address of its vertex source pointer, then that of its fragment
  // source pointer. Row order is what gives a type its meaning, so new rows belong at the end.
  static const char* const* const kSources[6][2] = {
      {&str_PositionPureColor_vert, &str_PositionPureColor_frag},
      {&str_PositionColor_vert, &str_PositionColor_frag},
      {&str_PositionTexture_vert, &str_PositionTexture_frag},
      {&str_PositionTexturePureColor_vert, &str_PositionTexturePureColor_frag},
      {&str_PositionTextureColor_vert, &str_PositionTextureColor_frag},
      {&str_PositionTextureColor_vert, &str_ETC1ASPositionTextureColor_frag},
  };
  if (type < 0 || type > 5) {
    CVLog::Log(kLogPriority, "ERROR: %s:%d, error shader type", "LoadDefaultGLProgram", 84);
    return false;
  }
  return program->InitWithShaderSources(*kSources[type][0], *kSources[type][1]);
}

CQGLProgram* CQGLProgramCache::GetGLProgram(int index) {
  // The sign is tested before the cast, since a negative index would become a very large unsigned
  // value. The cache keeps ownership of the program it returns.
  if (index < 0 || static_cast<std::size_t>(index) >= m_programs.size()) return nullptr;
  return m_programs[static_cast<std::size_t>(index)].get();
}

}  // namespace _korva_vi::vi_map
