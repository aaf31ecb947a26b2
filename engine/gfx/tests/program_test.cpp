/*
 * Checks the shader programs built at start-up and those built by hand, asking GL itself for link
 * state, current program and uniform values. The fixture makes a surface and then initialises a
 * CVQGL, whose program cache already holds its default programs when a test begins. Tests either
 * take a program from a cache slot or bind a CQGLProgram to the view and load or compile it.
 * Uniform values go to the current program, so Use comes before each Update call. Several checks
 * end with glGetError, because a pending error would surface in a later, unrelated call.
 */
#include "engine/gfx/CQGLProgram.h"

#include <set>

#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/CVQGL.h"
#include "gl_test_support.h"

using namespace _korva_vi::vi_map;

namespace {

class ProgramTest : public gfx_test::GLTest {
 protected:
  void SetUp() override {
    MakeSurface(16, 16);
    // The surface comes first because building programs needs a current GL context; TearDown runs
    // the other way round and shuts the view down before the base fixture.
    view_.VQGLInit(nullptr);
  }
  void TearDown() override {
    view_.VGQLUnInit();
    GLTest::TearDown();
  }
  CVQGL view_;
};

GLint CurrentProgram() {
  GLint p = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &p);
  return p;
}

}  // namespace

TEST_F(ProgramTest, StartUpBuildsFourLinkedDefaultsAndNothingBeyond) {
  CQGLProgramCache* cache = view_.m_pGLProgramCache.get();
  ASSERT_NE(nullptr, cache);
  // Collecting the GL names shows that the slots hold distinct programs: two slots sharing one
  // would give a set smaller than 4.
  std::set<unsigned> names;
  for (int i = 0; i < 4; ++i) {
    CQGLProgram* p = cache->GetGLProgram(i);
    ASSERT_NE(nullptr, p) << i;
    GLint linked = 0;
    glGetProgramiv(p->m_program, GL_LINK_STATUS, &linked);
    EXPECT_EQ(GL_TRUE, linked) << i;
    EXPECT_NE(-1, p->m_mvpLocation) << i;
    names.insert(p->m_program);
  }
  EXPECT_EQ(4u, names.size());
  // Slots 4 and 5 stay empty after start-up, although LoadDefaultGLProgram accepts those types
  // when called directly.
  EXPECT_EQ(nullptr, cache->GetGLProgram(4));
  EXPECT_EQ(nullptr, cache->GetGLProgram(5));
  // Only the pure-colour programs have a colour uniform.
  EXPECT_NE(-1, cache->GetGLProgram(0)->m_colorLocation);
  EXPECT_EQ(-1, cache->GetGLProgram(1)->m_colorLocation);
  EXPECT_EQ(-1, cache->GetGLProgram(2)->m_colorLocation);
  EXPECT_NE(-1, cache->GetGLProgram(3)->m_colorLocation);
  EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
}

TEST_F(ProgramTest, TexturedProgramsAreLeftCurrentWithTheirSamplerOnUnitZero) {
  for (int type : {2, 3, 4, 5}) {
    // Unbinding first keeps the program of the previous pass from satisfying the current-program
    // check.
    glUseProgram(0);
    CQGLProgram program(&view_);
    ASSERT_TRUE(view_.m_pGLProgramCache->LoadDefaultGLProgram(&program, type)) << type;
    EXPECT_EQ(static_cast<GLint>(program.m_program), CurrentProgram()) << type;
    GLint unit = -1;
    glGetUniformiv(program.m_program, glGetUniformLocation(program.m_program, "s_Texture0"), &unit);
    EXPECT_EQ(0, unit) << type;
  }
  glUseProgram(0);
  CQGLProgram plain(&view_);
  ASSERT_TRUE(view_.m_pGLProgramCache->LoadDefaultGLProgram(&plain, 1));
  EXPECT_EQ(0, CurrentProgram());
}

TEST_F(ProgramTest, ColourUniformIsLoadedOnlyWhereTheProgramHasOne) {
  CQGLProgram* pure = view_.m_pGLProgramCache->GetGLProgram(0);
  pure->Use();
  pure->UpdateColorUniform(0.25f, 0.5f, 0.75f, 1.0f);
  GLfloat c[4] = {0, 0, 0, 0};
  glGetUniformfv(pure->m_program, pure->m_colorLocation, c);
  EXPECT_FLOAT_EQ(0.5f, c[1]);
  // This program's colour location is -1, and updating the colour must still raise no GL error.
  CQGLProgram* perVertex = view_.m_pGLProgramCache->GetGLProgram(1);
  perVertex->Use();
  perVertex->UpdateColorUniform(1, 1, 1, 1);
  EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
}

TEST_F(ProgramTest, MatrixUniformCarriesTheStacksProduct) {
  view_.m_pMatrixStack->qglTranslatef(3, 4, 5);
  CQGLProgram* p = view_.m_pGLProgramCache->GetGLProgram(0);
  p->Use();
  p->UpdateMVPUniform();
  GLfloat m[16];
  glGetUniformfv(p->m_program, p->m_mvpLocation, m);
  // GL matrices are column-major, so the translation (3, 4, 5) sits in elements 12, 13 and 14.
  EXPECT_EQ(3.0f, m[12]);
  EXPECT_EQ(5.0f, m[14]);
}

TEST_F(ProgramTest, FailedBuildsLeaveTheDocumentedState) {
  const char* badFragment = "precision lowp float; void main() { gl_FragColor = undefined_thing; }";
  EXPECT_EQ(nullptr,
            CQGLProgram::CreateWithShaderSources(&view_, str_PositionPureColor_vert, badFragment));

  // Compile failure: program object made, never linked, locations untouched.
  CQGLProgram compileFail(&view_);
  EXPECT_FALSE(compileFail.InitWithShaderSources(str_PositionPureColor_vert, badFragment));
  EXPECT_NE(0u, compileFail.m_program);
  EXPECT_EQ(-1, compileFail.m_mvpLocation);
  EXPECT_EQ(-1, compileFail.m_colorLocation);

  // Link failure: the fragment shader reads a varying the vertex shader lacks.
  const char* needsVarying =
      "precision lowp float; varying vec4 v_missing; void main() { gl_FragColor = v_missing; }";
  // Unlike a compile failure, a link failure resets m_program to 0, so a non-zero m_program alone
  // does not prove a usable program; the returned bool does.
  CQGLProgram linkFail(&view_);
  EXPECT_FALSE(linkFail.InitWithShaderSources(str_PositionPureColor_vert, needsVarying));
  EXPECT_EQ(0u, linkFail.m_program);
  EXPECT_EQ(-1, linkFail.m_mvpLocation);
  EXPECT_EQ(-1, linkFail.m_colorLocation);

  // A vertex shader alone cannot link in GL ES 2.
  CQGLProgram vertexOnly(&view_);
  EXPECT_FALSE(vertexOnly.InitWithShaderSources(str_PositionPureColor_vert, nullptr));
  EXPECT_EQ(0u, vertexOnly.m_program);

  // The 99 shows that a null source is refused without writing the output name.
  unsigned shader = 99;
  EXPECT_FALSE(compileFail.CompileShader(&shader, GL_VERTEX_SHADER, nullptr));
  EXPECT_EQ(99u, shader);

  CQGLProgram untouched(&view_);
  EXPECT_FALSE(view_.m_pGLProgramCache->LoadDefaultGLProgram(&untouched, 6));
  EXPECT_EQ(0u, untouched.m_program);
  // None of this leaves a GL error behind for the next caller to trip over.
  EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());

  CQGLProgram* good =
      CQGLProgram::CreateWithShaderSources(&view_, str_PositionColor_vert, str_PositionColor_frag);
  ASSERT_NE(nullptr, good);
  EXPECT_NE(0u, good->m_program);
  // The caller owns what CreateWithShaderSources returns and deletes it while the view is still
  // initialised.
  delete good;
}
