/*
 * Turns oriented points into icons and draws them facing the viewer. Both Calculate forms fetch a
 * style record through PointRecord and append through AddIcon, which registers the image and keeps
 * its name; Draw finds the texture by that name, has it made again when needed, and derives a
 * matrix for the icon from the frame's view. Icons add up in m_icons over several calls, and Init
 * must have set the layer first, as nothing is added without it.
 */
#include "engine/render/CGuideLineDrawObj.h"

#include <GLES2/gl2.h>

#include <cstring>

#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/CQGLProgram.h"
#include "engine/gfx/CVQGL.h"
#include "engine/gfx/gl_state.h"
#include "engine/model/CQVDBGeoMPoint.h"
#include "engine/model/CQVDBGeoObjSet.h"
#include "engine/render/BaseLayer.h"

namespace _korva_framework {

namespace {

constexpr int kGrowth = 1024;
constexpr EMAPSCENE kNoScene = static_cast<EMAPSCENE>(0);

}  // namespace

CGuideLineDrawObj::CGuideLineDrawObj() { m_icons.SetSize(0, kGrowth); }

CGuideLineDrawObj::~CGuideLineDrawObj() {
  if (m_layer == nullptr) return;
  for (int i = 0; i < m_icons.GetSize(); ++i) {
    const CVString& name = m_icons[i].key.textureName;
    // An empty name marks an icon whose image was not registered, so it holds no reference to give
    // back.
    if (!name.IsEmpty()) m_layer->ReleaseTextrueFromGroup(name);
  }
}

_korva_vi::tagMapDisIconStyle* CGuideLineDrawObj::PointRecord(unsigned styleId, unsigned level,
                                                              EMAPSTYLE style,
                                                              EMAPSCENE scene) const {
  _korva_vi::IVStyleInterface* engine = m_layer != nullptr ? m_layer->GetStyleMan() : nullptr;
  if (engine == nullptr) return nullptr;
  _korva_vi::tagMapDisStyle* record =
      engine->GetResParam(styleId, level, _korva_vi::MAPDISSTYLE_POINT, style, scene);
  // The kind is tested before the cast, since static_cast does not check that the record really is
  // an icon style.
  if (record == nullptr || record->kind != _korva_vi::MAPDISSTYLE_POINT) return nullptr;
  return static_cast<_korva_vi::tagMapDisIconStyle*>(record);
}

// The layer needs no test here: both callers come with a record, and PointRecord gives none
// without a layer.
void CGuideLineDrawObj::AddIcon(int x, int y, int angle, _korva_vi::tagMapDisIconStyle* record) {
  GuideLine icon;
  icon.x = x;
  icon.y = y;
  icon.angle = angle;
  // The name is stored when the registration succeeded, which pairs each stored name with one
  // reference.
  if (m_layer->AddTextrueToGroup(record->name, record, nullptr, kNoScene) != nullptr)
    icon.key.textureName = record->name;
  m_icons.Add(icon);
}

void CGuideLineDrawObj::Calculate(const CQVDBID*, CQVDBGeoLayer* geoLayer, unsigned level,
                                  EMAPSTYLE style, EMAPSCENE scene) {
  if (geoLayer == nullptr || m_layer == nullptr) return;
  for (int s = 0; s < geoLayer->sets.GetSize(); ++s) {
    const _korva_vi::CQVDBGeoObjSet* set = geoLayer->sets[s];
    if (set == nullptr) continue;
    _korva_vi::tagMapDisIconStyle* record = PointRecord(set->style, level, style, scene);
    if (record == nullptr) continue;
    for (int i = 0; i < set->objects.GetSize(); ++i) {
      const auto* point = dynamic_cast<const _korva_vi::CQVDBGeoBPointAngle*>(set->objects[i]);
      // Objects of other classes in the set give null from the cast and are passed over.
      if (point == nullptr) continue;
      AddIcon(static_cast<int>(point->x), static_cast<int>(point->y),
              static_cast<int>(point->angle), record);
    }
  }
}

void CGuideLineDrawObj::Calculate(int x, int y, int angle, unsigned level, unsigned styleId,
                                  EMAPSTYLE style, EMAPSCENE scene) {
  _korva_vi::tagMapDisIconStyle* record = PointRecord(styleId, level, style, scene);
  if (record != nullptr) AddIcon(x, y, angle, record);
}

void CGuideLineDrawObj::Draw(const CMapStatus& status) {
  if (m_icons.GetSize() == 0 || m_layer == nullptr) return;
  _korva_vi::vi_map::CVQGL* gl = m_layer->GetQGL();
  if (gl == nullptr || gl->m_pMatrixStack == nullptr || gl->m_pGLProgramCache == nullptr) return;
  _korva_vi::vi_map::CQGLProgram* program = gl->m_pGLProgramCache->GetGLProgram(2);
  if (program == nullptr) return;
  _korva_vi::vi_map::CMatrixStack& stack = *gl->m_pMatrixStack;
  for (int i = 0; i < m_icons.GetSize(); ++i) {
    const GuideLine& icon = m_icons[i];
    tagImageTextrueRes* entry = PassImage(icon.key);
    if (entry != nullptr && !entry->gl) {
      // The entry exists but has no texture at the moment. The record passed on carries just the
      // name; its other fields keep their defaults.
      _korva_vi::tagMapDisIconStyle record;
      record.name = icon.key.textureName;
      entry = m_layer->AttachTextrueToGroup(icon.key.textureName, &record, nullptr, kNoScene);
    }
    if (entry == nullptr || !entry->gl) break;

    const auto w = static_cast<float>(entry->imageWidth);
    const auto h = static_cast<float>(entry->imageHeight);
    // The image may fill just part of its texture: 40 pixels in a texture 64 wide give u = 0.625.
    const float u = w / static_cast<float>(entry->textureWidth);
    const float v = h / static_cast<float>(entry->textureHeight);
    const _VPointF3 quad[4] = {
        {-w / 2, -h / 2, 0}, {-w / 2, h / 2, 0}, {w / 2, h / 2, 0}, {w / 2, -h / 2, 0}};
    const float coords[8] = {0, v, 0, 0, u, 0, u, v};

    // The frame's view moved to the anchor, its turn and tilt replaced by
    // the plain pixel scale, so that the icon faces the viewer.
    float m[16];
    // A copy, so that the edits below leave the frame's view intact for the next icon.
    std::memcpy(m, gl->ViewMatrix(), sizeof m);
    const double dx = static_cast<double>(icon.x) - status.centerX;
    const double dy = static_cast<double>(icon.y) - status.centerY;
    // Adds dx times the first column and dy times the second to the translation column, the same
    // as translating by (dx, dy, 0). It has to come before the loop below, which overwrites those
    // two columns.
    for (int r = 0; r < 3; ++r)
      m[12 + r] = static_cast<float>(m[12 + r] + dx * m[r] + dy * m[4 + r]);
    const float scale = gl->GetScale();
    for (int c = 0; c < 3; ++c) {
      for (int r = 0; r < 3; ++r) m[4 * c + r] = c == r ? scale : 0.0f;
    }
    stack.qglPushMatrix();
    stack.qglLoadMatrixf(m);
    // A heading of 90 on a map rotated by 30 gives 360 - 90 + 30 = 300 degrees.
    stack.qglRotatef(360.0f - static_cast<float>(icon.angle) + status.rotation, 0, 0, 1);

    // With the depth test off, geometry already drawn in front of the anchor does not hide the
    // icon.
    _korva_vi::vi_map::GLSetDepthTest(false);
    _korva_vi::vi_map::GLSetBlend(true);
    _korva_vi::vi_map::GLBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    DrawTexturedQuad(*program, entry->GlName(), quad, coords);
    _korva_vi::vi_map::GLSetBlend(false);
    _korva_vi::vi_map::GLSetDepthTest(true);
    stack.qglPopMatrix();
  }
}

}  // namespace _korva_framework
