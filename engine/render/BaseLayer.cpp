/*
 * Implements the common base of map layers: it decides when a layer's data needs loading again,
 * and keeps two groups of named, counted GL objects, textures and vertex buffers. For a texture,
 * an Add call reserves the entry with its size and count, and the matching Attach call uploads the
 * pixels; a buffer is reserved and uploaded in one Add call. Release calls just lower the count,
 * and ReleaseImageRes later frees what stands at 0. m_groupLock guards the groups and the buffer
 * size table; it is a plain std::mutex, so code holding it must not call a method that takes it.
 */
#include "engine/render/BaseLayer.h"

#include <GLES2/gl2.h>

#include <cstddef>
#include <new>

#include "engine/base/tick_source.h"
#include "engine/gfx/CVQGL.h"
#include "engine/gfx/texture.h"

namespace _korva_framework {

using _korva_vi::vi_map::AdoptGLName;
using _korva_vi::vi_map::CVGLName;
using _korva_vi::vi_map::CVGLNameKind;

namespace {

bool IsIconKind(int kind) {
  return kind == _korva_vi::MAPDISSTYLE_POINT || kind == _korva_vi::MAPDISSTYLE_ARROW;
}

// Text entries are measured in points: pixel sizes divided by the DPI scale
// they were rendered at, truncated.
void ToPoints(tagImageTextrueRes& entry, float scale) {
  // The scale must be above 0, which the callers ensure. At scale 1.5 a width of 100 pixels
  // becomes 66, because 66.67 is cut and not rounded.
  entry.imageWidth = static_cast<int>(static_cast<float>(entry.imageWidth) / scale);
  entry.imageHeight = static_cast<int>(static_cast<float>(entry.imageHeight) / scale);
  entry.textureWidth = static_cast<int>(static_cast<float>(entry.textureWidth) / scale);
  entry.textureHeight = static_cast<int>(static_cast<float>(entry.textureHeight) / scale);
}

// Counts 16-bit units up to the terminating zero, so the text must be non-null and
// zero-terminated.
int TextLength(const unsigned short* text) {
  int n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Drops an entry's GL object. A name that is no longer an object of its kind
// (the context was lost and the name may have been handed out again) is given
// up without deleting, so another object is never deleted by mistake.
void DropName(CVGLName& name) {
  if (!name) return;
  // The glIs calls answer for the current context, so it must be current on this thread. Any kind
  // other than buffer is tested as a texture.
  const bool alive = name.kind() == CVGLNameKind::buffer ? glIsBuffer(name.get()) == GL_TRUE
                                                         : glIsTexture(name.get()) == GL_TRUE;
  if (alive) {
    name.reset();
  } else {
    name.release();
  }
}

bool Differs(const CMapStatus& a, const CMapStatus& b) {
  return !CMapStatus::IsEqualMapBound(a, b);
}

}  // namespace

// --- Geo-element records ---

Attribute::Attribute(const Attribute& other) { *this = other; }

// text2 is not taken from the other object: the target keeps its own. The copy constructor runs
// through here too, so a copy starts with a default text2.
Attribute& Attribute::operator=(const Attribute& other) {
  if (this == &other) return *this;
  const CVString ownText2 = text2;
  uid = other.uid;
  index = other.index;
  direction = other.direction;
  type = other.type;
  value0 = other.value0;
  offset = other.offset;
  for (int i = 0; i < 5; ++i) values1[i] = other.values1[i];
  text = other.text;
  point = other.point;
  extra = other.extra;
  text3 = other.text3;
  for (int i = 0; i < 9; ++i) values2[i] = other.values2[i];
  levels = other.levels;
  text2 = ownText2;
  return *this;
}

CGeoElement3D& CGeoElement3D::operator=(const CGeoElement& other) {
  attribute = other.attribute;
  geometry = other.geometry;
  return *this;
}

void CDataset3D::Clear() {
  for (CGeoElement3D& element : elements) element.geometry.Clean();
  elements.clear();
}

// --- Layer base ---

CBaseLayer::CBaseLayer() = default;

// Entries go whatever their count is, so an entry pointer still held by a caller dangles once the
// layer is destroyed.
CBaseLayer::~CBaseLayer() {
  std::lock_guard<std::mutex> hold(m_groupLock);
  m_images.clear();
  m_buffers.clear();
  m_bufferSizes.clear();
  m_textureLoader.reset();
}

// The out pointer is not written, so a caller has to check the result before using it.
VHRESULT CBaseLayer::QueryInterface(const CVString&, void**) { return V_E_NOINTERFACE; }

// The load check, once per data pass for each shown layer:
// 1. a hidden layer answers its pending state and records nothing;
// 2. ready data not yet shown answers 16 and records nothing;
// 3. a forced reload (state 1) of a timed layer restarts the timer;
// 4. with nothing pending, bit 0x2 answers 2 on any change; bit 0x4 restarts
//    the timer on a change and answers 4 once the status stayed still for
//    more than the interval; bit 0x8 answers 8 each time more than the
//    interval passed since the last 8;
// 5. the status is recorded.
int CBaseLayer::IsNeedLoad(const CMapStatus& status) {
  if (!m_shown) return m_loadState;
  if (m_dataControl.GetSwapStatus()) return kLoadSwapPending;
  const std::uint32_t now = _korva_vi::VSysTick();
  const bool differs = Differs(status, m_lastStatus);
  // Without this restart a periodic load could follow right behind the forced one, because the
  // interval would still be counted from the older tick.
  if (m_loadState == kLoadRequested &&
      (m_updateType & (UPDATA_TYPE_STATUS_SETTLE | UPDATA_TYPE_PERIODIC)) != 0) {
    m_lastLoadTick = now;
  }
  // A pending state blocks new decisions. Nothing in this function sets it back to 0, so calls
  // keep answering the same code until it is cleared elsewhere.
  if (m_loadState == 0) {
    // With the settle bit set as well, the change is answered first and starts the timer, so a
    // settle answer can still follow once the status stays still.
    if ((m_updateType & UPDATA_TYPE_STATUS_CHANGE) != 0 && differs) {
      if ((m_updateType & UPDATA_TYPE_STATUS_SETTLE) != 0) m_lastLoadTick = now;
      m_loadState = UPDATA_TYPE_STATUS_CHANGE;
      m_lastStatus = status;
      return m_loadState;
    }
    if ((m_updateType & UPDATA_TYPE_STATUS_SETTLE) != 0) {
      // With an interval of 500 and the last change seen at tick 1000, tick 1500 has 500 elapsed
      // and does nothing, while tick 1501 has 501 and answers 4.
      if (differs) {
        m_lastLoadTick = now;
      } else if (m_lastLoadTick != 0 && now - m_lastLoadTick > m_updateInterval) {
        // 0 marks the settle timer as stopped, so a status that stays still is answered once and
        // not again on later calls.
        m_lastLoadTick = 0;
        m_loadState = UPDATA_TYPE_STATUS_SETTLE;
        m_lastStatus = status;
        return m_loadState;
      }
    }
    // The settle and periodic timers share one tick. With both bits set, a status change therefore
    // pushes the periodic load back as well.
    if ((m_updateType & UPDATA_TYPE_PERIODIC) != 0 && m_loadState == 0 &&
        now - m_lastLoadTick > m_updateInterval) {
      m_lastLoadTick = now;
      m_loadState = UPDATA_TYPE_PERIODIC;
    }
  }
  // Recorded even while a load is pending, so the next call looks for movement since this call and
  // not since the last load.
  m_lastStatus = status;
  return m_loadState;
}

// Answers 1 or 0 and leaves the timer, the state and the recorded status alone, so asking does not
// disturb a later IsNeedLoad. A hidden layer gives 0 here even with a state pending, where
// IsNeedLoad returns that state.
int CBaseLayer::IsNeedLoadPrejudge(const CMapStatus& status) const {
  if (!m_shown) return 0;
  if (m_dataControl.GetSwapStatus()) return 0;  // code 16: not a load
  if (m_loadState != 0) return 1;
  const std::uint32_t now = _korva_vi::VSysTick();
  const bool differs = Differs(status, m_lastStatus);
  // Just zero or non-zero matters in the end: when several bits match, the later value overwrites
  // the earlier one and the answer is still 1.
  int code = 0;
  if ((m_updateType & UPDATA_TYPE_STATUS_CHANGE) != 0 && differs) code = 2;
  if ((m_updateType & UPDATA_TYPE_STATUS_SETTLE) != 0 && !differs && m_lastLoadTick != 0 &&
      now - m_lastLoadTick > m_updateInterval) {
    code = 4;
  }
  if ((m_updateType & UPDATA_TYPE_PERIODIC) != 0 && now - m_lastLoadTick > m_updateInterval) {
    code = 8;
  }
  return code != 0 ? 1 : 0;
}

int CBaseLayer::GetNearlyObjID(CVBundle*, const _korva_vi::CVPoint&, unsigned int,
                               const _korva_vi::CVPoint&) {
  return 0;
}

void CBaseLayer::MouseEvent(int, int, int) {}

void CBaseLayer::Show(int shown) { m_shown = shown; }

void CBaseLayer::SetDataCallBackFunc(LayerDataCallBack) {}

// The mode is stored as well as passed on, so GetStyleMode works while there is no loader.
void CBaseLayer::SetStyleMode(EMAPSTYLEMODE mode) {
  m_styleMode = mode;
  if (m_textureLoader) m_textureLoader->SetStyleMode(mode);
}

void CBaseLayer::SetSceneMode(EMAPSCENE scene) {
  m_scene = scene;
  if (m_textureLoader) m_textureLoader->SetSceneMode(scene);
}

EMAPSTYLEMODE CBaseLayer::GetStyleMode() const { return m_styleMode; }

void CBaseLayer::SetTag(const CVString& tag) { m_tag = tag; }

CVString CBaseLayer::GetTag() const { return m_tag; }

void CBaseLayer::SetQGL(_korva_vi::vi_map::CVQGL* gl) { m_gl = gl; }

// The data control keeps the same pointer, so both have to be switched together.
void CBaseLayer::SetMapControl(IVMapbaseInterface* control) {
  m_mapControl = control;
  m_dataControl.SetMapControl(control);
}

// The size must equal the one recorded at upload exactly; a larger buffer does not pass. A name
// missing from the table gives 0, and the last two arguments are ignored.
int CBaseLayer::IsVBOBufferSizeValid(unsigned buffer, int size, const char*, int) {
  std::lock_guard<std::mutex> hold(m_groupLock);
  const auto it = m_bufferSizes.find(buffer);
  return it != m_bufferSizes.end() && it->second == size ? 1 : 0;
}

// Brackets a draw together with DrawAfter, which ends what is begun here and returns the loader's
// answer, or 0 without a loader.
void CBaseLayer::DrawBefore() {
  if (m_textureLoader) m_textureLoader->BeginRender();
}

int CBaseLayer::DrawAfter() { return m_textureLoader ? m_textureLoader->EndRender() : 0; }

// The timer is not restarted: the new interval is measured from the stored tick, so a shorter one
// may already have run out at the next check.
void CBaseLayer::SetDataUpdataType(std::uint32_t type, unsigned interval) {
  m_updateType = type;
  m_updateInterval = interval;
}

void CBaseLayer::AttachSytleMan(_korva_vi::IVStyleInterface* style) {
  m_style = style;
  if (m_textureLoader) m_textureLoader->SetStyle(style);
}

// --- Groups ---

tagImageTextrueRes* CBaseLayer::Find(Group& group, const CVString& name) {
  // Takes no lock, so the caller must hold m_groupLock. The group owns the entry and the returned
  // pointer is borrowed.
  const auto it = group.find(name);
  return it == group.end() ? nullptr : it->second.get();
}

tagImageTextrueRes* CBaseLayer::CreateTextureFromPixels(tagImageTextrueRes* entry,
                                                        const tagImageRes& image) {
  return CreateTextureFromData(entry, image.imageWidth, image.imageHeight, image.textureWidth,
                               image.textureHeight, image.pixelSize, image.pixels, false);
}

tagImageTextrueRes* CBaseLayer::CreateTextureFromData(tagImageTextrueRes* entry, int imageWidth,
                                                      int imageHeight, int textureWidth,
                                                      int textureHeight, int bits,
                                                      const std::vector<unsigned char>& pixels,
                                                      bool mipmap) {
  // The sizes are written before the checks, so a call that fails them leaves the new sizes in the
  // entry along with whatever texture it had.
  entry->imageWidth = imageWidth;
  entry->imageHeight = imageHeight;
  entry->textureWidth = textureWidth;
  entry->textureHeight = textureHeight;
  if (textureWidth <= 0 || textureHeight <= 0 || (bits != 16 && bits != 24 && bits != 32))
    return nullptr;
  // Never read past the pixels of a damaged image.
  const std::size_t need =
      static_cast<std::size_t>(textureWidth) * static_cast<std::size_t>(textureHeight) * (bits / 8);
  // The product is computed in size_t, so large sizes do not overflow an int. An image of 64 by 32
  // at 24 bits needs 64 * 32 * 3 = 6144 bytes.
  if (pixels.size() < need) return nullptr;
  unsigned raw = 0;
  // The mipmap call is fixed to RGBA bytes, so 16 and 24 bit images take the plain upload even
  // when mipmaps are asked for.
  if (mipmap && bits == 32) {
    _korva_vi::vi_map::CreateMipMapTextrue(raw, GL_RGBA, static_cast<unsigned>(textureWidth),
                                           static_cast<unsigned>(textureHeight), GL_RGBA,
                                           GL_UNSIGNED_BYTE, pixels.data());
  } else {
    _korva_vi::vi_map::CreateTextrue(raw, static_cast<unsigned>(textureWidth),
                                     static_cast<unsigned>(textureHeight),
                                     static_cast<unsigned>(bits), pixels.data());
  }
  if (raw == 0) return nullptr;
  entry->gl = AdoptGLName(CVGLNameKind::texture, raw);
  return entry->gl ? entry : nullptr;
}

// Reserves and counts the entry but uploads nothing; AttachImageToGroup does that. If the name is
// present with a count of 0 or more, the entry is reused and the sizes of the new image are
// ignored.
tagImageTextrueRes* CBaseLayer::AddImageToGroup(const CVString& name, const tagImageRes* image) {
  if (image == nullptr || name.IsEmpty()) return nullptr;
  std::lock_guard<std::mutex> hold(m_groupLock);
  tagImageTextrueRes* entry = Find(m_images, name);
  if (entry != nullptr && entry->refCount >= 0) {
    ++entry->refCount;
    return entry;
  }
  // An entry found at this point has a negative count; it is filled again in place, so its address
  // does not change.
  if (entry == nullptr) {
    auto made = std::unique_ptr<tagImageTextrueRes>(new (std::nothrow) tagImageTextrueRes);
    if (made == nullptr) return nullptr;
    entry = made.get();
    // The map takes over the unique_ptr and not the object itself, so entry stays valid after the
    // move.
    m_images.emplace(name, std::move(made));
  }
  entry->imageWidth = image->imageWidth;
  entry->imageHeight = image->imageHeight;
  entry->textureWidth = image->textureWidth;
  entry->textureHeight = image->textureHeight;
  entry->refCount = 1;
  return entry;
}

// The entry must have been reserved by an Add call before; an unknown name gives null. The upload
// makes GL calls, so the context must be current.
tagImageTextrueRes* CBaseLayer::AttachImageToGroup(const CVString& name, const tagImageRes* image) {
  if (image == nullptr || image->pixels.empty() || name.IsEmpty()) return nullptr;
  std::lock_guard<std::mutex> hold(m_groupLock);
  tagImageTextrueRes* entry = Find(m_images, name);
  if (entry == nullptr) return nullptr;
  return CreateTextureFromPixels(entry, *image);
}

// An entry at count 0 is still stored but is treated as absent. The pointer outlives the lock, so
// the caller needs a count of its own to keep ReleaseImageRes from erasing the entry.
tagImageTextrueRes* CBaseLayer::GetImageFromGroup(const CVString& name) {
  if (name.IsEmpty()) return nullptr;
  std::lock_guard<std::mutex> hold(m_groupLock);
  tagImageTextrueRes* entry = Find(m_images, name);
  return entry != nullptr && entry->refCount > 0 ? entry : nullptr;
}

// Copies the sizes out under the lock, so no entry pointer leaves the group. On false, width and
// height are left as they were.
bool CBaseLayer::ImageSizeFromGroup(const CVString& name, int& width, int& height) const {
  if (name.IsEmpty()) return false;
  std::lock_guard<std::mutex> hold(m_groupLock);
  const auto it = m_images.find(name);
  if (it == m_images.end() || it->second == nullptr || it->second->refCount <= 0) return false;
  width = it->second->imageWidth;
  height = it->second->imageHeight;
  return true;
}

// Without backslashes: the character count times the font size by one line.
// With them: (backslashes + 1) lines plus half a line, and the widest of the
// first line and each later gap between backslashes (a gap counts its
// separator) plus half a size; the text after the last backslash is not
// measured.
void CBaseLayer::EstimateTextSize(const unsigned short* text, int length, int fontSize, int& width,
                                  int& height) {
  // For "ab\cdef\g" at size 10 the separators are at 2 and 7, so the spans are 2 and 5. The height
  // is 3 * 10 + 5 = 35 and the width 5 * 10 + 5 = 55. Plain "abcd" gives 40 by 10.
  int separators = 0;
  int widest = 0;
  int previous = -1;
  for (int i = 0; i < length; ++i) {
    if (text[i] != 0x5C) continue;
    const int span = previous < 0 ? i : i - previous;
    if (span > widest) widest = span;
    previous = i;
    ++separators;
  }
  if (separators == 0) {
    width = length * fontSize;
    height = fontSize;
  } else {
    height = (separators + 1) * fontSize + fontSize / 2;
    width = widest * fontSize + fontSize / 2;
  }
}

tagImageTextrueRes* CBaseLayer::AddTextrueToGroup(const CVString& name, tagMapDisStyle* style,
                                                  const unsigned short* text, EMAPSCENE scene) {
  if (name.IsEmpty()) return nullptr;
  // The lock stays held while LoadIconImage runs below, so that call must not come back into this
  // layer's group methods.
  std::lock_guard<std::mutex> hold(m_groupLock);
  tagImageTextrueRes* entry = Find(m_images, name);
  if (entry != nullptr && entry->refCount >= 0) {
    ++entry->refCount;
    return entry;
  }
  // There is nothing to take a size from, so the answer is null or the untouched entry with its
  // negative count.
  if (style == nullptr) return entry;
  if (IsIconKind(style->kind)) {
    auto* icon = static_cast<_korva_vi::tagMapDisIconStyle*>(style);
    // The kind decides the downcast, so it must match the real type of the style. A failed load
    // returns before an entry is made and leaves the group unchanged.
    if (icon->image.pixels.empty() &&
        (m_style == nullptr || m_style->LoadIconImage(icon, scene) == 0)) {
      return nullptr;
    }
    if (entry == nullptr) {
      auto made = std::unique_ptr<tagImageTextrueRes>(new (std::nothrow) tagImageTextrueRes);
      if (made == nullptr) return nullptr;
      entry = made.get();
      m_images.emplace(name, std::move(made));
    }
    entry->imageWidth = icon->image.imageWidth;
    entry->imageHeight = icon->image.imageHeight;
    entry->textureWidth = icon->image.textureWidth;
    entry->textureHeight = icon->image.textureHeight;
    entry->refCount = 1;
    return entry;
  }
  if (style->kind != _korva_vi::MAPDISSTYLE_TEXT) return entry;
  auto* font = static_cast<_korva_vi::tagMapDisFontStyle*>(style);
  if (entry == nullptr) {
    auto made = std::unique_ptr<tagImageTextrueRes>(new (std::nothrow) tagImageTextrueRes);
    if (made == nullptr) return nullptr;
    entry = made.get();
    m_images.emplace(name, std::move(made));
  }
  entry->refCount = 1;
  // A finished texture has its measured size in the entry, which the estimate below would
  // overwrite.
  if (entry->gl) return entry;
  // With no separate text, the name of the entry is itself the text. AttachTextrueToGroup makes
  // the same choice when it draws without a loader.
  const unsigned short* source = text != nullptr ? text : name.GetBuffer();
  const int length = text != nullptr ? TextLength(text) : name.GetLength();
  int width = 0;
  int height = 0;
  EstimateTextSize(source, length, font->FontSize(), width, height);
  // This estimate stands until AttachTextrueToGroup renders the text and stores the measured size.
  entry->imageWidth = entry->textureWidth = width;
  entry->imageHeight = entry->textureHeight = height;
  return entry;
}

tagImageTextrueRes* CBaseLayer::AttachTextrueToGroup(const CVString& name, tagMapDisStyle* style,
                                                     const unsigned short* text, EMAPSCENE scene) {
  if (style == nullptr || name.IsEmpty()) return nullptr;
  // Icon pixels come from the style if it has them, then from the loader, and from the style
  // interface just when there is no loader. A null answer can mean the data is not ready yet; the
  // entry stays in the group, so the call can be repeated.
  std::lock_guard<std::mutex> hold(m_groupLock);
  tagImageTextrueRes* entry = Find(m_images, name);
  if (IsIconKind(style->kind)) {
    if (entry == nullptr) return nullptr;
    auto* icon = static_cast<_korva_vi::tagMapDisIconStyle*>(style);
    if (icon->image.pixels.empty() && m_textureLoader) {
      // The loader decodes off this thread; until then DrawAfter asks for
      // another frame.
      const _korva_vi::CVPtrRef<CTextureData> data =
          m_textureLoader->LoadData(name, style, nullptr, 1);
      if (!data) return nullptr;
      // The format is used as bits per pixel, so a value other than 16, 24 or 32 makes this fail.
      return CreateTextureFromData(entry, data->imageWidth, data->imageHeight, data->textureWidth,
                                   data->textureHeight, data->format, data->pixels, false);
    }
    if (icon->image.pixels.empty() &&
        (m_style == nullptr || m_style->LoadIconImage(icon, scene) == 0)) {
      return entry;  // no image anywhere: the entry stays without a texture
    }
    return CreateTextureFromPixels(entry, icon->image);
  }
  if (style->kind != _korva_vi::MAPDISSTYLE_TEXT) return entry;
  if (entry == nullptr) return nullptr;
  auto* font = static_cast<_korva_vi::tagMapDisFontStyle*>(style);
  float dpi = _korva_vi::vi_map::CVQGL::GetDpiScale();
  // The negated test catches NaN as well as 0 and negative values; the scale is later a divisor in
  // ToPoints.
  if (!(dpi > 0.0f)) dpi = 1.0f;
  if (m_textureLoader) {
    m_textureLoader->SetDpiScale(dpi);
    const _korva_vi::CVPtrRef<CTextureData> data = m_textureLoader->LoadData(name, style, text, 1);
    if (!data) return nullptr;
    if (CreateTextureFromData(entry, data->imageWidth, data->imageHeight, data->textureWidth,
                              data->textureHeight, 32, data->pixels,
                              _korva_vi::vi_map::CVQGL::IsSupportMipmap() != 0) == nullptr) {
      return nullptr;
    }
    // Measured in points at the scale the text was rendered at.
    const float scale = data->dpiScale > 0.0f ? data->dpiScale : dpi;
    // The upload has just written pixel sizes into the entry. Converting must happen once per
    // upload, or the sizes would shrink a second time.
    ToPoints(*entry, scale);
    return entry;
  }
  const unsigned short* source = text != nullptr ? text : name.GetBuffer();
  unsigned raw = 0;
  unsigned textWidth = 0;
  unsigned textHeight = 0;
  unsigned textureWidth = 0;
  unsigned textureHeight = 0;
  // Without a loader the text is drawn at once on the calling thread. Font size 12 at scale 1.5 is
  // drawn at 18, and ToPoints divides the resulting sizes by 1.5 again.
  _korva_vi::vi_map::CreateFontTextrue(
      raw, source, static_cast<unsigned>(font->FontSize() * dpi), font->FontFlags(), textWidth,
      textHeight, textureWidth, textureHeight, font->textColor, font->haloColor, font->backColor,
      static_cast<unsigned>(font->HaloWidth() * dpi));
  if (raw == 0) return nullptr;
  entry->gl = AdoptGLName(CVGLNameKind::texture, raw);
  if (!entry->gl) return nullptr;
  entry->imageWidth = static_cast<int>(textWidth);
  entry->imageHeight = static_cast<int>(textHeight);
  entry->textureWidth = static_cast<int>(textureWidth);
  entry->textureHeight = static_cast<int>(textureHeight);
  ToPoints(*entry, dpi);
  return entry;
}

// Makes no GL call and erases nothing. An entry that reaches 0 keeps its texture and can be taken
// up again by an Add call until ReleaseImageRes sweeps it.
void CBaseLayer::ReleaseTextrueFromGroup(const CVString& name) {
  if (name.IsEmpty()) return;
  std::lock_guard<std::mutex> hold(m_groupLock);
  tagImageTextrueRes* entry = Find(m_images, name);
  if (entry != nullptr && entry->refCount > 0) --entry->refCount;
}

// Moves the entry out of the group whatever its count, so the caller becomes the owner of it and
// its GL name. Other holders can no longer find it by name.
std::unique_ptr<tagImageTextrueRes> CBaseLayer::TakeImageFromGroup(const CVString& name) {
  if (name.IsEmpty()) return nullptr;
  std::lock_guard<std::mutex> hold(m_groupLock);
  const auto it = m_images.find(name);
  if (it == m_images.end()) return nullptr;
  std::unique_ptr<tagImageTextrueRes> entry = std::move(it->second);
  m_images.erase(it);
  if (entry->refCount > 0) --entry->refCount;
  return entry;
}

unsigned CBaseLayer::AddVBOToGroup(const CVString& name, const void* bytes, int size) {
  if (size <= 0 || bytes == nullptr || name.IsEmpty()) return 0;
  std::lock_guard<std::mutex> hold(m_groupLock);
  tagImageTextrueRes* entry = Find(m_buffers, name);
  // After ResetImageRes an entry has a count but no GL name; it fails this test and gets a new
  // buffer in the same entry. When the test passes, the new bytes and size are ignored.
  if (entry != nullptr && entry->refCount >= 0 && entry->gl) {
    ++entry->refCount;
    return entry->GlName();
  }
  std::unique_ptr<tagImageTextrueRes> made;
  if (entry == nullptr) {
    made.reset(new (std::nothrow) tagImageTextrueRes);
    if (made == nullptr) return 0;
    entry = made.get();
  }
  // Errors left by earlier calls must not be taken for this upload's.
  while (glGetError() != GL_NO_ERROR) {
  }
  CVGLName buffer = CVGLName::generate(CVGLNameKind::buffer);
  if (!buffer) return 0;
  // After a successful upload the buffer stays bound to GL_ARRAY_BUFFER, so later code that passes
  // client memory to vertex attributes has to unbind it first.
  glBindBuffer(GL_ARRAY_BUFFER, buffer.get());
  glBufferData(GL_ARRAY_BUFFER, size, bytes, GL_STATIC_DRAW);
  if (glGetError() != GL_NO_ERROR) {
    buffer.reset();
    entry->gl = CVGLName();
    return 0;  // a newly made entry is discarded with `made`
  }
  entry->gl = std::move(buffer);
  entry->refCount = 1;
  const unsigned name_ = entry->GlName();
  // A new entry joins the group after its upload has worked, so a failure leaves no entry without
  // a buffer behind.
  if (made != nullptr) m_buffers.emplace(name, std::move(made));
  // IsVBOBufferSizeValid looks sizes up by GL name, so this record has to be erased wherever the
  // name is given up.
  m_bufferSizes[name_] = size;
  return name_;
}

unsigned CBaseLayer::GetVBOFromGroup(const CVString& name) {
  if (name.IsEmpty()) return 0;
  std::lock_guard<std::mutex> hold(m_groupLock);
  const auto it = m_buffers.find(name);
  if (it == m_buffers.end() || it->second->refCount <= 0) return 0;
  tagImageTextrueRes* entry = it->second.get();
  // The entry was emptied by ResetImageRes; it stays in the group for AddVBOToGroup to fill again.
  if (!entry->gl) return 0;
  if (glIsBuffer(entry->GlName()) == GL_TRUE) return entry->GlName();
  // The name no longer names a buffer (the context was rebuilt): forget it.
  m_bufferSizes.erase(entry->GlName());
  // The size record goes first, while the name can still be read. The entry is erased even though
  // its count is above 0, so the next AddVBOToGroup uploads the data again.
  entry->gl.release();
  m_buffers.erase(it);
  return 0;
}

void CBaseLayer::ReleaseVBOFromGroup(const CVString& name) {
  if (name.IsEmpty()) return;
  std::lock_guard<std::mutex> hold(m_groupLock);
  tagImageTextrueRes* entry = Find(m_buffers, name);
  if (entry != nullptr && entry->refCount > 0) --entry->refCount;
}

// Returns a snapshot copied under the lock; it also lists entries at 0 that wait to be freed, and
// can be outdated as soon as it is returned.
std::vector<std::pair<CVString, int>> CBaseLayer::GroupCounts(ResourceGroup group) const {
  std::lock_guard<std::mutex> hold(m_groupLock);
  const Group& entries = group == ResourceGroup::kImages ? m_images : m_buffers;
  std::vector<std::pair<CVString, int>> counts;
  counts.reserve(entries.size());
  for (const auto& [name, entry] : entries) counts.emplace_back(name, entry->refCount);
  return counts;
}

// Does the freeing that the Release calls put off, so it needs the GL context current. The test is
// for exactly 0: entries with a negative count stay.
void CBaseLayer::ReleaseImageRes() {
  std::lock_guard<std::mutex> hold(m_groupLock);
  for (auto it = m_images.begin(); it != m_images.end();) {
    if (it->second->refCount != 0) {
      ++it;
      continue;
    }
    DropName(it->second->gl);
    it = m_images.erase(it);
  }
  for (auto it = m_buffers.begin(); it != m_buffers.end();) {
    if (it->second->refCount != 0) {
      ++it;
      continue;
    }
    // Has to come before DropName, which empties the name that serves as the key here.
    m_bufferSizes.erase(it->second->GlName());
    DropName(it->second->gl);
    it = m_buffers.erase(it);
  }
}

// Gives up the GL names of both groups but keeps entries and counts, so pointers held by callers
// stay valid. Textures return through the Attach calls and buffers through AddVBOToGroup.
void CBaseLayer::ResetImageRes() {
  std::lock_guard<std::mutex> hold(m_groupLock);
  for (auto& [key, entry] : m_images) {
    DropName(entry->gl);
    entry->values.clear();
  }
  for (auto& [key, entry] : m_buffers) {
    m_bufferSizes.erase(entry->GlName());
    DropName(entry->gl);
  }
}

}  // namespace _korva_framework
