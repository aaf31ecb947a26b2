// A tile draw object drawn on Mesa the way a layer draws one: fills as
// indexed triangles of the short surface vertices, border bands as one strip
// from the vertex buffer registered under the object's buffer name, casings
// of every road before any body, and the arrow texture the builder
// registered, repeated along its band. Pixels are probed where the geometry
// puts the edges; the frame is kept as a PNG artifact under the build tree.
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/CQGLProgram.h"
#include "engine/gfx/CVQGL.h"
#include "engine/gfx/tests/gl_test_support.h"
#include "engine/render/GridDrawObj.h"
#include "engine/render/tests/grid_draw_fixture.h"

namespace _korva_framework {
namespace {

using namespace grid_test;
using namespace _korva_vi::vi_map;

constexpr int kSize = 256;

// Tile units are pixels with the tile's origin at the frame's lower left.
class TileCanvas {
 public:
  TileCanvas() : m_frame(kSize, kSize), m_view(m_frame.gl()) {
    m_view.m_pMatrixStack->qglPushMatrix();
    m_view.m_pMatrixStack->qglTranslatef(-kSize / 2.0f, -kSize / 2.0f, 0);
  }
  ~TileCanvas() { m_view.m_pMatrixStack->qglPopMatrix(); }

  // Program 0 (uniform colour) or 3 (texture times colour) for a pass.
  void Use(int number, const tagDrawKey& pass) {
    CQGLProgram* program = m_view.m_pGLProgramCache->GetGLProgram(number);
    ASSERT_NE(nullptr, program);
    program->Use();
    program->UpdateMVPUniform();
    program->UpdateColorUniform(pass.color.r, pass.color.g, pass.color.b, pass.color.a);
  }

  void Fill(const GridDrawObj& obj, const tagDrawKey& pass) {
    Use(0, pass);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_SHORT, GL_FALSE, 0, obj.surfaceVertices.GetData());
    glDrawElements(GL_TRIANGLES, pass.count, GL_UNSIGNED_SHORT,
                   obj.surfaceIndices.GetData() + pass.first);
    glDisableVertexAttribArray(0);
  }

  // A strip pass from the buffer the layer holds under the object's name.
  void StripFromBuffer(CBaseLayer& layer, const GridDrawObj& obj, const tagDrawKey& pass) {
    const VertexArrayF& vertices = obj.LineSet(0).vertices;
    unsigned buffer = layer.GetVBOFromGroup(obj.vboKeyF3);
    if (buffer == 0) {
      buffer = layer.AddVBOToGroup(obj.vboKeyF3, vertices.GetData(), vertices.GetSize() * 12);
    }
    ASSERT_NE(0u, buffer);
    ASSERT_EQ(1, layer.IsVBOBufferSizeValid(buffer, vertices.GetSize() * 12, __FILE__, __LINE__));
    Use(0, pass);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glDrawArrays(GL_TRIANGLE_STRIP, pass.first, pass.count);
    glDisableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }

  // An indexed band pass from the CPU arrays, textured when `texture` is set.
  void Band(const GridDrawObj& obj, const tagDrawKey& pass, unsigned texture = 0) {
    const GridLineArrays& set = obj.LineSet(0);
    Use(texture != 0 ? 3 : 0, pass);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, set.vertices.GetData());
    if (texture != 0) {
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
      glEnableVertexAttribArray(2);
      glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 0, set.texCoords.GetData());
    }
    glDrawElements(GL_TRIANGLES, pass.count, GL_UNSIGNED_SHORT, set.indices.GetData() + pass.first);
    glDisableVertexAttribArray(2);
    glDisableVertexAttribArray(0);
  }

 private:
  View2D m_frame;
  CVQGL& m_view;
};

class GridPixelsTest : public GridGLTest {
 protected:
  void SetUp() override {
    GridGLTest::SetUp();
    MakeFrame(kSize, kSize);
  }
  // RGB under the tile point (x, y).
  Rgb At(float x, float y) {
    return Pixel(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(kSize - y)));
  }
};

TEST_F(GridPixelsTest, FillsBordersCasingsAndArrowsLandWhereTheGeometryPutsThem) {
  GeoLayer areas(_korva_vi::QVDB_LAYER_REGIONS2D);
  areas.Area(ids::kArea, Square(40, 40, 80));
  GeoLayer roads(_korva_vi::QVDB_LAYER_ARCS);
  roads.Line(ids::kCased, {{130, 180, 0}, {240, 180, 0}})
      .Line(ids::kCased, {{185, 130, 0}, {185, 240, 0}})
      .Line(ids::kArrowed, {{130, 60, 0}, {240, 60, 0}});
  const CQVDBID key = Key();
  auto surface = Obj(_korva_vi::QVDB_LAYER_REGIONS2D);
  surface->FormatVBOKey(&key, 0);
  surface->CalculateGridSurface(&key, areas.get(), 18, MAPSTYLE_NORMAL);
  surface->CalculateGridSurfaceBorderVBO(&key, areas.get(), 18, MAPSTYLE_NORMAL);
  auto lines = Obj(_korva_vi::QVDB_LAYER_ARCS);
  lines->CalculateGridLine(&key, roads.get(), 18, 1, MAPSTYLE_NORMAL);
  ASSERT_EQ(1, surface->surfacePasses.GetSize());
  ASSERT_EQ(1, surface->borderPasses.GetSize());
  ASSERT_EQ(1, lines->borderPasses.GetSize()) << "both cased roads are one set";
  ASSERT_EQ(2, lines->lineBodyPasses.GetSize());
  ASSERT_EQ(1, lines->arrowPasses.GetSize());

  // The arrow's texture, made on this thread from the name the builder held.
  auto* arrowStyle = static_cast<_korva_vi::tagMapDisIconStyle*>(m_engine.GetResParam(
      ids::kArrowed, 18, _korva_vi::MAPDISSTYLE_ARROW, MAPSTYLE_NORMAL, _korva_vi::MAPSCENE_NONE));
  ASSERT_NE(nullptr, arrowStyle);
  tagImageTextrueRes* arrow = layer.AttachTextrueToGroup(
      lines->arrowPasses[0].textureName, arrowStyle, nullptr, _korva_vi::MAPSCENE_NONE);
  ASSERT_NE(nullptr, arrow);
  ASSERT_NE(0u, arrow->GlName());

  {
    TileCanvas canvas;
    canvas.Fill(*surface, surface->surfacePasses[0]);
    canvas.StripFromBuffer(layer, *surface, surface->borderPasses[0]);
    for (int i = 0; i < lines->borderPasses.GetSize(); ++i)
      canvas.Band(*lines, lines->borderPasses[i]);
    for (int i = 0; i < lines->lineBodyPasses.GetSize(); ++i)
      canvas.Band(*lines, lines->lineBodyPasses[i]);
    canvas.Band(*lines, lines->arrowPasses[0], arrow->GlName());
    ASSERT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
  }

  // The fill and its border, 2 wide each side of the edge at x = 40 (strip
  // form: half width = border width).
  EXPECT_EQ(kRed, At(80.5f, 80.5f));
  EXPECT_EQ(kRed, At(43.5f, 80.5f));
  EXPECT_EQ(kBlue, At(40.5f, 80.5f));
  EXPECT_EQ(kBlue, At(38.5f, 80.5f));
  EXPECT_EQ(kWhite, At(36.5f, 80.5f));
  EXPECT_EQ(kBlue, At(80.5f, 119.5f)) << "top edge";
  EXPECT_EQ(kWhite, At(80.5f, 123.5f));

  // The cased roads: 3 each side; where they cross, a body, never a casing.
  EXPECT_EQ(kGreen, At(185.5f, 180.5f));
  EXPECT_EQ(kGreen, At(150.5f, 182.5f));
  EXPECT_EQ(kWhite, At(150.5f, 183.5f));
  EXPECT_EQ(kGreen, At(187.5f, 220.5f));
  EXPECT_EQ(kWhite, At(188.5f, 220.5f));

  // The arrow band: 16 wide (8 each side), over the plain body.
  EXPECT_EQ(kGreen, At(150.5f, 67.5f));
  EXPECT_EQ(kWhite, At(150.5f, 68.5f));
  EXPECT_EQ(kGreen, At(150.5f, 52.5f));
  EXPECT_EQ(kWhite, At(150.5f, 51.5f));

  // Nothing between the objects.
  EXPECT_EQ(kWhite, At(10.5f, 200.5f));
  EXPECT_EQ(kWhite, At(160.5f, 120.5f));

  SaveArtifact("grid_tile.png");

  surface.reset();
  lines.reset();
  for (const auto& [name, count] : layer.Counts(CBaseLayer::ResourceGroup::kBuffers))
    EXPECT_EQ(0, count) << name;
  layer.ReleaseImageRes();
}

}  // namespace
}  // namespace _korva_framework
