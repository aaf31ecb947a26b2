/*
 * Turns the line objects of one tile into vertex arrays and lists of passes, then draws those
 * lists. Building looks up the style record of a set of objects, and its width and flags decide
 * between indexed hairlines and triangle strips. Bodies, arrows and casings share one pair of band
 * arrays; a pass is a range in them with a colour and perhaps a texture name. Building has to come
 * before drawing, since it sets the buffer names and ranges that drawing reads. A texture name
 * registered while building is held by its pass until the destructor gives it back.
 */
#include "engine/render/CLineDrawObj.h"

#include <GLES2/gl2.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/CQGLProgram.h"
#include "engine/gfx/CVQGL.h"
#include "engine/gfx/gl_state.h"
#include "engine/model/CQVDBGeoBArc.h"
#include "engine/model/CQVDBGeoBArcLable.h"
#include "engine/render/BaseLayer.h"
#include "engine/render/CShapeAlgorithm.h"
#include "engine/render/grid_draw_support.h"

namespace _korva_framework {

using namespace grid_draw;
using _korva_vi::CQVDBGeoBArc;
using _korva_vi::tagMapDisIconStyle;
using _korva_vi::tagMapDisLineStyle;
using _korva_vi::vi_map::CQGLProgram;

namespace {

constexpr int kGrowth = 1024;
// Simple lines are indexed with 16 bits.
constexpr int kMaxSimpleLineVertices = 65536;
constexpr const char* kBodyTexture = "roadhat.png";
constexpr const char* kCasingTexture = "roadhalohat.png";

// Calls visit(line) for every line object of a set.
template <class Visit>
void ForEachArc(const CQVDBGeoObjSet& set, const Visit& visit) {
  for (int i = 0; i < set.objects.GetSize(); ++i) {
    // The cast yields null for a null entry as well as for an object of another type, so both are
    // skipped here.
    if (const auto* line = dynamic_cast<const CQVDBGeoBArc*>(set.objects[i])) visit(*line);
  }
}

// Calls visit(line) for every line that the arrow objects of a set hold.
template <class Visit>
void ForEachArrowPart(const CQVDBGeoObjSet& set, const Visit& visit) {
  for (int i = 0; i < set.objects.GetSize(); ++i) {
    const auto* arrow = dynamic_cast<const _korva_vi::CQVDBGeoBArcArrow*>(set.objects[i]);
    if (arrow == nullptr) continue;
    for (int p = 0; p < arrow->parts.GetSize(); ++p) {
      // An arrow object may hold null parts; they are passed over, so visitors can take a
      // reference.
      if (arrow->parts[p] != nullptr) visit(*arrow->parts[p]);
    }
  }
}

using BandVisit = std::function<void(const CQVDBGeoBArc&)>;

// The two-point line objects of a set.
void ForEachSegment(const CQVDBGeoObjSet& set, const BandVisit& visit) {
  ForEachArc(set, [&](const CQVDBGeoBArc& arc) {
    // Lines with one point, or with three and more, are left out of the walk and so get no
    // vertices.
    if (arc.pointCount == 2) visit(arc);
  });
}

// Style id, level and mode are stored because drawing may have to look the arrow's record up
// again, long after the build's arguments are gone.
tagDrawKey Pass(unsigned long color, int first, int count, unsigned styleId, unsigned level,
                EMAPSTYLE style) {
  tagDrawKey pass = ColorPass(color, first, count);
  pass.styleId = static_cast<int>(styleId);
  pass.level = static_cast<int>(level);
  pass.styleMode = style;
  return pass;
}

// Gives back one registration per pass, which matches the build: a set that registers a texture
// either adds one pass with that name or releases it at once. Passes drawn with the shared road
// textures carry no name and are skipped.
void ReleaseTextures(CBaseLayer& layer, const DrawKeyList& passes) {
  for (int i = 0; i < passes.GetSize(); ++i) {
    if (!passes[i].textureName.IsEmpty()) layer.ReleaseTextrueFromGroup(passes[i].textureName);
    if (!passes[i].secondTextureName.IsEmpty()) {
      layer.ReleaseTextrueFromGroup(passes[i].secondTextureName);
    }
  }
}

// The wrap mode belongs to the bound texture, not to the unit, so the bind has to come before the
// two parameters. Repeating lets one image run along a band many times.
void BindRepeating(unsigned texture) {
  _korva_vi::vi_map::GLBindTexture2D(texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
}

// Range and count are in vertices here, unlike the simple lines, whose passes count indices. All
// lines of a set go out as one strip.
void DrawStrip(const tagDrawKey& pass) { glDrawArrays(GL_TRIANGLE_STRIP, pass.first, pass.count); }

}  // namespace

// --- Construction and names ---

CLineDrawObj::CLineDrawObj() : CLineDrawObj(1) {}

// The arrays start empty. The flag given here picks what Draw shows: the subclasses pass 0, as
// they build body passes only.
CLineDrawObj::CLineDrawObj(int passFlag) : m_passFlag(passFlag) {
  m_bandVertices.SetSize(0, kGrowth);
  m_bandTexCoords.SetSize(0, kGrowth);
  m_bodyPasses.SetSize(0, kGrowth);
  m_arrowPasses.SetSize(0, kGrowth);
  m_casingPasses.SetSize(0, kGrowth);
  m_simplePasses.SetSize(0, kGrowth);
  m_simpleVertices.SetSize(0, kGrowth);
  m_simpleIndices.SetSize(0, kGrowth);
}

CLineDrawObj::~CLineDrawObj() {
  // Without a layer nothing can have been registered, because the build steps return early on a
  // null layer.
  if (m_layer == nullptr) return;
  for (const CVString* name : {&m_bandPositionName, &m_bandCoordinateName, &m_simpleLineName}) {
    // The subclasses leave the simple-line name empty, so that one is skipped for them.
    if (!name->IsEmpty()) m_layer->ReleaseVBOFromGroup(*name);
  }
  for (const DrawKeyList* passes :
       {&m_bodyPasses, &m_arrowPasses, &m_casingPasses, &m_simplePasses})
    ReleaseTextures(*m_layer, *passes);
}

void CLineDrawObj::Init(const CQVDBID& key, CBaseLayer* layer, float depth,
                        EQVDBGeoLayerType kind) {
  CDrawObj::Init(key, layer, depth, kind);
  // The icons get the same key, layer and depth but a point kind of their own in place of the line
  // kind.
  m_endIcons.Init(key, layer, depth, _korva_vi::QVDB_LAYER_POINT_ANGLES);
}

// The prefix keeps the three classes apart: for the same key and level they would otherwise ask
// for the same buffer names and mix up their vertices.
void CLineDrawObj::SetBufferNames(const CQVDBID* key, int level, const char* prefix,
                                  bool simpleLines) {
  const std::string p(prefix);
  m_bandPositionName = FormatBufferName(key, level, (p + "PolyLine_pt").c_str());
  m_bandCoordinateName = FormatBufferName(key, level, (p + "PolyLine_tx").c_str());
  if (simpleLines) m_simpleLineName = FormatBufferName(key, level, "SimpleLine");
}

void CLineDrawObj::FormatVBOKey(const CQVDBID* key, int level) {
  SetBufferNames(key, level, "", true);
}

// --- Building ---

_korva_vi::IVStyleInterface* CLineDrawObj::StyleEngine() const {
  return m_layer != nullptr ? m_layer->GetStyleMan() : nullptr;
}

_korva_vi::tagMapDisStyle* CLineDrawObj::Record(unsigned styleId, unsigned level,
                                                _korva_vi::EMAPDISSTYLE kind, EMAPSTYLE style,
                                                EMAPSCENE scene) const {
  _korva_vi::IVStyleInterface* engine = StyleEngine();
  if (engine == nullptr) return nullptr;
  _korva_vi::tagMapDisStyle* record = engine->GetResParam(styleId, level, kind, style, scene);
  // A record of another kind counts as none. Callers cast the result straight to the record type
  // of the kind they asked for, so this check is what makes their static_cast valid.
  return record != nullptr && record->kind == kind ? record : nullptr;
}

// The caller must have checked the layer. An empty name gives null, so a set whose record names no
// body texture ends up without a textured pass. The icon record is a temporary that carries just
// the name.
tagImageTextrueRes* CLineDrawObj::AddBodyTexture(const CVString& name, EMAPSCENE scene) const {
  if (name.IsEmpty()) return nullptr;
  tagMapDisIconStyle icon;
  icon.name = name;
  return m_layer->AddTextrueToGroup(name, &icon, nullptr, scene);
}

float CLineDrawObj::HalfWidth(const CQVDBGeoBArc& line, const tagMapDisLineStyle& record, double s,
                              double fallback) {
  if (line.ownWidth == 0) return static_cast<float>(fallback);
  // The shift drops the odd pixel of the extra width. With an own width of 40, an extra width of 5
  // and s = 2 this gives 40 / 20 + 2 * 2 = 6.
  return static_cast<float>(line.ownWidth / 20.0 + (record.extraWidth >> 1) * s);
}

void CLineDrawObj::Calculate(const CQVDBID* key, CQVDBGeoLayer* geoLayer, unsigned level,
                             EMAPSTYLE style, EMAPSCENE scene) {
  // The names are set before the null checks, through the virtual method, so a subclass puts in
  // its own prefix.
  FormatVBOKey(key, static_cast<int>(level));
  if (geoLayer == nullptr || m_layer == nullptr || StyleEngine() == nullptr) return;
  // The record's line width splits the work: exactly 1 goes to SimpleLines, 2 and up to Bands, and
  // 0 to neither.
  SimpleLines(geoLayer, level, style);
  Bands(key, geoLayer, level, style, scene);
}

void CLineDrawObj::SimpleLines(CQVDBGeoLayer* geoLayer, unsigned level, EMAPSTYLE style) {
  std::vector<_VPointF3> scratch;
  for (int s = 0; s < geoLayer->sets.GetSize(); ++s) {
    const CQVDBGeoObjSet* set = geoLayer->sets[s];
    if (!HasObjects(set)) continue;
    const auto* line = static_cast<const tagMapDisLineStyle*>(
        Record(set->style, level, _korva_vi::MAPDISSTYLE_LINE, style, _korva_vi::MAPSCENE_NORMAL));
    if (line == nullptr || line->lineWidth != 1) continue;
    // Simple passes are ranges of indices, so the start is taken from the index array, not from
    // the vertices.
    const int first = m_simpleIndices.GetSize();
    ForEachArc(*set, [&](const CQVDBGeoBArc& arc) {
      unsigned count = 0;
      const _VPointF3* points = FloatPoints(arc, scratch, count);
      // Read before the append, so it is the position of this line's first vertex in the shared
      // array.
      const int base = m_simpleVertices.GetSize();
      if (count == 0) return;
      m_simpleVertices.Append(points, static_cast<int>(count));
      // Each segment gets its own index pair, which keeps separate lines of a set unconnected in
      // one GL_LINES call. With base 10 and three points the pairs are 10, 11 and 11, 12. A single
      // point adds a vertex but no index. Writing j + 1 < count avoids the unsigned wrap that
      // count - 1 could have.
      for (unsigned j = 0; j + 1 < count; ++j) {
        m_simpleIndices.Add(static_cast<std::uint16_t>(base + j));
        m_simpleIndices.Add(static_cast<std::uint16_t>(base + j + 1));
      }
      // AddEndIcon reads the last two points, hence the check for at least two.
      if (line->endIcon != 0 && count >= 2) AddEndIcon(points, count, level, set->style, style);
    });
    const int added = m_simpleIndices.GetSize() - first;
    // A set that added no indices gets no pass, so drawing never issues an empty call for it.
    if (added == 0) continue;
    tagDrawKey pass = ColorPass(line->lineColor, first, added);
    pass.width = 1.0f;
    m_simplePasses.Add(pass);
  }
}

void CLineDrawObj::AddEndIcon(const _VPointF3* points, unsigned count, unsigned level,
                              unsigned styleId, EMAPSTYLE style) {
  const _VPointF3& at = points[count - 2];
  const _VPointF3& end = points[count - 1];
  // A tile unit is 2^(18 - data level) map units from the tile's corner.
  const double unit = std::exp2(18.0 - static_cast<std::int8_t>(m_id.dataLevel));
  // At data level 16 the unit is 2^2 = 4, so a point at x = 10.7 is cut to 10 and lands 40 map
  // units right of the left bound.
  const auto x = static_cast<int>(m_id.bound.left + static_cast<int>(at.x) * unit);
  const auto y = static_cast<int>(m_id.bound.bottom + static_cast<int>(at.y) * unit);
  // A compass heading (clockwise from north), as the icons turn.
  double heading = std::atan2(end.x - at.x, end.y - at.y) * 180.0 / M_PI;
  // atan2 takes x before y here, so the angle starts at the positive y axis. A segment running
  // straight right gives 90; one running straight left gives -90, which becomes 270.
  if (heading < 0) heading += 360.0;
  // Rounding can reach 360, for example from 359.6; the remainder brings that back to 0.
  const int angle = static_cast<int>(std::lround(heading)) % 360;
  m_endIcons.Calculate(x, y, angle, level, styleId, style, _korva_vi::MAPSCENE_NORMAL);
}

// Appends the set's arrow bands to the shared band arrays and records them in their own pass list.
// A missing arrow record or a failed registration returns before any vertex is added, and the
// set's body is still built.
void CLineDrawObj::Arrows(const CQVDBGeoObjSet& set, const tagMapDisLineStyle& line, unsigned level,
                          EMAPSTYLE style, EMAPSCENE scene, double s, bool wholeRepeats) {
  auto* arrow = static_cast<tagMapDisIconStyle*>(
      Record(set.style, level, _korva_vi::MAPDISSTYLE_ARROW, style, scene));
  if (arrow == nullptr) return;
  const CVString name = arrow->GetKey();
  const tagImageTextrueRes* entry = m_layer->AddTextrueToGroup(name, arrow, nullptr, scene);
  if (entry == nullptr) return;
  const double w = entry->imageWidth, h = entry->imageHeight;
  const int first = m_bandVertices.GetSize();
  std::vector<_VPointF3> scratch;
  ForEachArc(set, [&](const CQVDBGeoBArc& arc) {
    unsigned count = 0;
    const _VPointF3* points = FloatPoints(arc, scratch, count);
    // The image size sets the shape: a 16 by 32 image at s = 2 gives a half width of 16 and a
    // repeat length of 64. A line with its own width takes that for the half width instead, while
    // the repeat length stays.
    CShapeAlgorithm::GetPolyLineShape(points, count, HalfWidth(arc, line, s, w * s * 0.5),
                                      static_cast<float>(h * s), m_bandVertices, m_bandTexCoords,
                                      wholeRepeats ? 1 : 0, 0);
  });
  const int added = m_bandVertices.GetSize() - first;
  if (added == 0) {
    // No pass will hold this name, so the destructor would not find it; it has to be given back
    // here.
    m_layer->ReleaseTextrueFromGroup(name);
    return;
  }
  tagDrawKey pass = Pass(arrow->arrowColor, first, added, set.style, level, style);
  pass.textureName = name;
  m_arrowPasses.Add(pass);
}

void CLineDrawObj::Bands(const CQVDBID* key, CQVDBGeoLayer* geoLayer, unsigned level,
                         EMAPSTYLE style, EMAPSCENE scene) {
  const double s = WidthScale(key, level);
  std::vector<_VPointF3> scratch;
  for (int i = 0; i < geoLayer->sets.GetSize(); ++i) {
    const CQVDBGeoObjSet* set = geoLayer->sets[i];
    if (!HasObjects(set)) continue;
    const auto* line = static_cast<const tagMapDisLineStyle*>(
        Record(set->style, level, _korva_vi::MAPDISSTYLE_LINE, style, scene));
    if (line == nullptr || line->lineWidth < 2) continue;
    const bool cased = (line->flags & _korva_vi::LINESTYLE_FLAG_CASED) != 0;
    // Arrows comes before the body's start is read. It appends to the same arrays, and with the
    // two swapped the body pass would take in the arrow vertices as well.
    Arrows(*set, *line, level, style, scene, s, !cased);

    const int first = m_bandVertices.GetSize();
    // Adds an untextured-length band for each line of the set and returns how many vertices the
    // set gained since first. Without ownWidths, all lines get the fallback as half width.
    auto offsetBands = [&](double fallback, bool caps, bool ownWidths) {
      ForEachArc(*set, [&](const CQVDBGeoBArc& arc) {
        unsigned count = 0;
        const _VPointF3* points = FloatPoints(arc, scratch, count);
        const float half =
            ownWidths ? HalfWidth(arc, *line, s, fallback) : static_cast<float>(fallback);
        CShapeAlgorithm::GetPolyLineShape(points, count, half, m_bandVertices, m_bandTexCoords,
                                          caps ? 1 : 0);
      });
      return m_bandVertices.GetSize() - first;
    };

    if (cased) {
      // The fallback comes from the cased width, for example 12 * 1 * 0.5 = 6 at s = 1. One end
      // cap of 0 is enough to ask for caps on the band, and the objects' own widths count only
      // when the record has extra width.
      const int added =
          offsetBands(line->casedWidth * s * 0.5, line->firstEndCap == 0 || line->secondEndCap == 0,
                      line->extraWidth != 0);
      if (added == 0) continue;
      // Body and casing use the same vertex range. They differ in colour and in the shared texture
      // bound at draw time, so the casing needs no wider strip of its own.
      m_bodyPasses.Add(Pass(line->lineColor, first, added, set->style, level, style));
      m_casingPasses.Add(Pass(line->casingColor, first, added, set->style, level, style));
      continue;
    }
    const double fallback = line->lineWidth * s * 0.5;
    // A plain band gets a pass without a texture name, and that empty name is what later selects
    // the shared road texture and the line colour.
    if (line->flags & _korva_vi::LINESTYLE_FLAG_PLAIN) {
      const int added = offsetBands(fallback, line->firstEndCap == 0, true);
      if (added > 0)
        m_bodyPasses.Add(Pass(line->lineColor, first, added, set->style, level, style));
      continue;
    }
    TexturedBody(*set, *line, level, style, scene, s, true, false, ForEachArc<BandVisit>);
  }
}

void CLineDrawObj::TexturedBands(const CQVDBID* key, CQVDBGeoLayer* geoLayer, unsigned level,
                                 EMAPSTYLE style, EMAPSCENE scene, bool ownWidths, bool stretch,
                                 LineWalk forEachLine) {
  // The subclasses call this straight from their Calculate, without the base class's checks, so
  // the same three conditions are tested here.
  if (geoLayer == nullptr || m_layer == nullptr || StyleEngine() == nullptr) return;
  const double s = WidthScale(key, level);
  for (int i = 0; i < geoLayer->sets.GetSize(); ++i) {
    const CQVDBGeoObjSet* set = geoLayer->sets[i];
    if (!HasObjects(set)) continue;
    const auto* line = static_cast<const tagMapDisLineStyle*>(
        Record(set->style, level, _korva_vi::MAPDISSTYLE_LINE, style, scene));
    if (line == nullptr || line->lineWidth < 2) continue;
    TexturedBody(*set, *line, level, style, scene, s, ownWidths, stretch, forEachLine);
  }
}

void CLineDrawObj::TexturedBody(const CQVDBGeoObjSet& set, const tagMapDisLineStyle& line,
                                unsigned level, EMAPSTYLE style, EMAPSCENE scene, double s,
                                bool ownWidths, bool stretch, LineWalk forEachLine) {
  const tagImageTextrueRes* entry = AddBodyTexture(line.bodyTexture, scene);
  if (entry == nullptr) return;
  const double fallback = line.lineWidth * s * 0.5;
  // One repeat is as long as the scaled image height: 64 pixels at s = 0.5 give 32. The width
  // comes from the record or the object, not from the image.
  const auto repeat = static_cast<float>(entry->imageHeight * s);
  const int first = m_bandVertices.GetSize();
  std::vector<_VPointF3> scratch;
  forEachLine(set, [&](const CQVDBGeoBArc& arc) {
    unsigned count = 0;
    const _VPointF3* points = FloatPoints(arc, scratch, count);
    const float half = ownWidths ? HalfWidth(arc, line, s, fallback) : static_cast<float>(fallback);
    CShapeAlgorithm::GetPolyLineShape(points, count, half, repeat, m_bandVertices, m_bandTexCoords,
                                      line.wholeRepeats != 0 ? 1 : 0, stretch ? 1 : 0);
  });
  const int added = m_bandVertices.GetSize() - first;
  if (added == 0) {
    // The registration is undone because no pass is added that could carry the name to the
    // destructor.
    m_layer->ReleaseTextrueFromGroup(line.bodyTexture);
    return;
  }
  // The colour 0 is a filler; textured bodies are drawn with a white uniform instead of the pass
  // colour.
  tagDrawKey pass = Pass(0, first, added, set.style, level, style);
  pass.textureName = line.bodyTexture;
  m_bodyPasses.Add(pass);
}

// --- Drawing ---

void CLineDrawObj::Draw(const CMapStatus& status) {
  if (m_passFlag != 0) {
    DrawSimpleLines(status);
    DrawCasings(status);
  } else {
    DrawBodiesAndArrows(status);
  }
  m_endIcons.Draw(status);
}

void CLineDrawObj::DrawSimpleLines(const CMapStatus& status) {
  const int count = m_simpleVertices.GetSize();
  // Indices are 16 bits wide, so 65536 vertices still fit, with 65535 as the highest index. One
  // more would wrap to 0 and join wrong points, so beyond the limit none of the object's simple
  // lines are drawn.
  if (m_simplePasses.GetSize() == 0 || count > kMaxSimpleLineVertices || m_layer == nullptr) return;
  _korva_vi::vi_map::CVQGL* gl = m_layer->GetQGL();
  if (gl == nullptr || gl->m_pMatrixStack == nullptr || gl->m_pGLProgramCache == nullptr) return;
  CQGLProgram* program = gl->m_pGLProgramCache->GetGLProgram(0);
  if (program == nullptr) return;
  _korva_vi::vi_map::CMatrixStack& stack = *gl->m_pMatrixStack;
  // Every check that can return lies above this push, so the pop at the end always matches it.
  stack.qglPushMatrix();
  PlaceTile(stack, status);
  program->Use();
  program->UpdateMVPUniform();
  glEnableVertexAttribArray(0);
  // Twelve bytes are three floats per vertex. The result says whether a buffer was bound and must
  // be unbound afterwards.
  const bool bound = BindArray(*gl, m_simpleLineName, m_simpleVertices.GetData(), count * 12, 0, 3);
  for (int i = 0; i < m_simplePasses.GetSize(); ++i) {
    const tagDrawKey& pass = m_simplePasses[i];
    glLineWidth(pass.width);
    program->UpdateColorUniform(pass.color.r, pass.color.g, pass.color.b, pass.color.a);
    // The indices are read from client memory, which requires that no element array buffer is
    // bound. The pass start is an offset in indices, not bytes.
    glDrawElements(GL_LINES, pass.count, GL_UNSIGNED_SHORT, m_simpleIndices.GetData() + pass.first);
  }
  // Line width is global GL state, so it goes back to 1 for whatever is drawn next.
  glLineWidth(1.0f);
  if (bound) glBindBuffer(GL_ARRAY_BUFFER, 0);
  glDisableVertexAttribArray(0);
  stack.qglPopMatrix();
}

// A null result means the matrix was not pushed, so the caller must just return. After any other
// result the caller must finish with EndBands, or the matrix stack and the two attributes stay
// changed.
CQGLProgram* CLineDrawObj::BeginBands(const CMapStatus& status, bool& bound) {
  bound = false;
  if (m_layer == nullptr || m_bandVertices.GetSize() == 0) return nullptr;
  _korva_vi::vi_map::CVQGL* gl = m_layer->GetQGL();
  if (gl == nullptr || gl->m_pMatrixStack == nullptr || gl->m_pGLProgramCache == nullptr)
    return nullptr;
  CQGLProgram* program = gl->m_pGLProgramCache->GetGLProgram(3);
  if (program == nullptr) return nullptr;
  gl->m_pMatrixStack->qglPushMatrix();
  PlaceTile(*gl->m_pMatrixStack, status);
  // With the depth test off, overlaps are settled by drawing order alone, which is why the order
  // of the passes matters.
  _korva_vi::vi_map::GLSetDepthTest(false);
  _korva_vi::vi_map::GLSetBlend(true);
  _korva_vi::vi_map::GLBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  program->Use();
  program->UpdateMVPUniform();
  _korva_vi::vi_map::GLActiveTexture(GL_TEXTURE0);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(2);
  bound = BindArray(*gl, m_bandPositionName, m_bandVertices.GetData(),
                    m_bandVertices.GetSize() * 12, 0, 3);
  // The |= keeps a true from the positions, so the buffer is unbound even when this second call
  // binds none.
  bound |= BindArray(*gl, m_bandCoordinateName, m_bandTexCoords.GetData(),
                     m_bandTexCoords.GetSize() * 4, 2, 2);
  return program;
}

// Undoes BeginBands and may follow only its success, since the layer and its matrix stack are used
// here without a check. The depth test is left off.
void CLineDrawObj::EndBands(bool bound) {
  if (bound) glBindBuffer(GL_ARRAY_BUFFER, 0);
  glDisableVertexAttribArray(0);
  glDisableVertexAttribArray(2);
  _korva_vi::vi_map::GLSetBlend(false);
  m_layer->GetQGL()->m_pMatrixStack->qglPopMatrix();
}

void CLineDrawObj::DrawCasings(const CMapStatus& status) {
  if (m_casingPasses.GetSize() == 0 || m_layer == nullptr) return;
  // The casing's cross profile; without it a casing would be drawn solid.
  const unsigned halo = SharedTexture(kCasingTexture);
  // Tested before BeginBands, so there is nothing to undo on return.
  if (halo == 0) return;
  bool bound = false;
  CQGLProgram* program = BeginBands(status, bound);
  if (program == nullptr) return;
  // All casings sample the same texture, so one bind serves the whole loop and only the colour
  // changes.
  _korva_vi::vi_map::GLBindTexture2D(halo);
  for (int i = 0; i < m_casingPasses.GetSize(); ++i) {
    const tagDrawKey& pass = m_casingPasses[i];
    program->UpdateColorUniform(pass.color.r, pass.color.g, pass.color.b, pass.color.a);
    DrawStrip(pass);
  }
  EndBands(bound);
}

void CLineDrawObj::DrawBodiesAndArrows(const CMapStatus& status) {
  if ((m_bodyPasses.GetSize() == 0 && m_arrowPasses.GetSize() == 0) || m_layer == nullptr) return;
  bool bound = false;
  CQGLProgram* program = BeginBands(status, bound);
  if (program == nullptr) return;
  const IVMapbaseInterface* control = m_layer->GetMapControl();
  // The scene is the controller's theme at draw time, not the one the object was built for;
  // without a controller it is 0.
  const auto scene = static_cast<EMAPSCENE>(control != nullptr ? control->GetThemeIndex() : 0);
  const unsigned hat = SharedTexture(kBodyTexture);
  // Each pass binds what it samples, so a run of passes of one texture binds
  // it once (gl_state.h).
  for (int i = 0; i < m_bodyPasses.GetSize(); ++i) {
    const tagDrawKey& pass = m_bodyPasses[i];
    if (pass.textureName.IsEmpty()) {
      // A plain body takes its cross profile from the shared road texture.
      if (hat == 0) continue;
      _korva_vi::vi_map::GLBindTexture2D(hat);
      program->UpdateColorUniform(pass.color.r, pass.color.g, pass.color.b, pass.color.a);
      DrawStrip(pass);
      continue;
    }
    tagImageTextrueRes* entry = PassImage(pass);
    if (entry == nullptr) continue;
    // An entry can be registered and sized for the build yet have no GL texture. It is then
    // attached here by name; if that fails, the pass is skipped for this frame and the next Draw
    // tries again.
    if (entry->GlName() == 0) {
      tagMapDisIconStyle icon;
      icon.name = pass.textureName;
      entry = m_layer->AttachTextrueToGroup(pass.textureName, &icon, nullptr, scene);
      if (entry == nullptr || entry->GlName() == 0) continue;
    }
    BindRepeating(entry->GlName());
    // The uniform may still hold the colour of a plain body drawn just before, so it is set to
    // white for each textured pass.
    program->UpdateColorUniform(1, 1, 1, 1);
    DrawStrip(pass);
  }
  // Arrows follow all bodies, so with the depth test off they lie on top of them. Their pass
  // colour comes from the arrow record.
  for (int i = 0; i < m_arrowPasses.GetSize(); ++i) {
    const tagDrawKey& pass = m_arrowPasses[i];
    tagImageTextrueRes* entry = PassImage(pass);
    if (entry == nullptr) continue;
    if (entry->GlName() == 0) {
      _korva_vi::tagMapDisStyle* arrow =
          Record(static_cast<unsigned>(pass.styleId), static_cast<unsigned>(pass.level),
                 _korva_vi::MAPDISSTYLE_ARROW, static_cast<EMAPSTYLE>(pass.styleMode), scene);
      if (arrow != nullptr) {
        entry = m_layer->AttachTextrueToGroup(pass.textureName, arrow, nullptr, scene);
        if (entry == nullptr) continue;
      }
    }
    BindRepeating(entry->GlName());
    program->UpdateColorUniform(pass.color.r, pass.color.g, pass.color.b, pass.color.a);
    DrawStrip(pass);
  }
  EndBands(bound);
}

// --- The subclasses ---

CArrowLineDrawObj::CArrowLineDrawObj() : CLineDrawObj(0) {}

void CArrowLineDrawObj::FormatVBOKey(const CQVDBID* key, int level) {
  SetBufferNames(key, level, "arrow_", false);
}

void CArrowLineDrawObj::Calculate(const CQVDBID* key, CQVDBGeoLayer* geoLayer, unsigned level,
                                  EMAPSTYLE style, EMAPSCENE scene) {
  FormatVBOKey(key, static_cast<int>(level));
  // The two false flags mean that every part takes its half width from the line record, even if it
  // has a width of its own, and that the texture repeats instead of stretching.
  TexturedBands(key, geoLayer, level, style, scene, false, false, ForEachArrowPart<BandVisit>);
}

CSingleTextureDrawObj::CSingleTextureDrawObj() : CLineDrawObj(0) {}

void CSingleTextureDrawObj::FormatVBOKey(const CQVDBID* key, int level) {
  SetBufferNames(key, level, "singletex_", false);
}

void CSingleTextureDrawObj::Calculate(const CQVDBID* key, CQVDBGeoLayer* geoLayer, unsigned level,
                                      EMAPSTYLE style, EMAPSCENE scene) {
  FormatVBOKey(key, static_cast<int>(level));
  // Here an object's own width counts and the texture is stretched. The walk hands over two-point
  // lines only, so each image covers one straight segment.
  TexturedBands(key, geoLayer, level, style, scene, true, true, ForEachSegment);
}

}  // namespace _korva_framework
