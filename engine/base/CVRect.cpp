/*
 * Does the rectangle arithmetic of CVRect and of the CVPoint and CVSize operators that yield a
 * rectangle. The operators that shift go through Moved, which builds a new value, while changes of
 * size end in the four-argument InflateRect. Edges are stored unordered: Width, Height and
 * NormalizeRect accept either order, whereas the intersection and subtraction tests compare edges
 * as if left < right and top < bottom. The set operations write their result into this object and
 * return 1 or 0.
 */
#include "engine/base/CVRect.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace _korva_vi {
namespace {

CVRect Moved(const _VRect* r, int dx, int dy) {
  if (r == nullptr) return {};
  return {r->left + dx, r->top + dy, r->right + dx, r->bottom + dy};
}

// Only equal edges count as empty, so reversed edges such as left 5, right 2 do not.
bool Empty(const _VRect& r) { return r.left == r.right || r.top == r.bottom; }

}  // namespace

CVRect CVPoint::operator+(const _VRect* r) const { return Moved(r, x, y); }
CVRect CVPoint::operator-(const _VRect* r) const { return Moved(r, -x, -y); }
CVRect CVSize::operator+(const _VRect* r) const { return Moved(r, cx, cy); }
CVRect CVSize::operator-(const _VRect* r) const { return Moved(r, -cx, -cy); }

int CVRect::Width() const { return std::abs(right - left); }
int CVRect::Height() const { return std::abs(bottom - top); }

void CVRect::SetRect(int l, int t, int r, int b) {
  left = l;
  top = t;
  right = r;
  bottom = b;
}

void CVRect::CopyRect(const _VRect* src) {
  if (src != nullptr) *static_cast<_VRect*>(this) = *src;
}

bool CVRect::EqualRect(const _VRect* other) const { return other != nullptr && *this == *other; }

void CVRect::InflateRect(const _VRect* d) {
  if (d != nullptr) InflateRect(d->left, d->top, d->right, d->bottom);
}

// Edges move outwards only when left <= right and top <= bottom. With top 10 and bottom 0, amounts
// of 1 give 9 and 1, a smaller height.
void CVRect::InflateRect(int l, int t, int r, int b) {
  left -= l;
  top -= t;
  right += r;
  bottom += b;
}

void CVRect::DeflateRect(const _VRect* d) {
  if (d != nullptr) InflateRect(-d->left, -d->top, -d->right, -d->bottom);
}

void CVRect::OffsetRect(int dx, int dy) {
  left += dx;
  right += dx;
  top += dy;
  bottom += dy;
}

void CVRect::NormalizeRect() {
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
}

void CVRect::SwapLeftRight(_VRect* r) {
  if (r != nullptr) std::swap(r->left, r->right);
}

void CVRect::SwapTopBottom(_VRect* r) {
  if (r != nullptr) std::swap(r->top, r->bottom);
}

// The comparisons are strict, so rectangles that merely share an edge do not intersect: (0, 0, 10,
// 10) and (10, 0, 20, 10) fail on 10 < 10.
bool CVRect::IsIntersect(const _VRect* a, const _VRect* b) {
  return a != nullptr && b != nullptr && b->left < a->right && a->left < b->right &&
         a->top < b->bottom && b->top < a->bottom;
}

// Tests containment: true when a lies within b, shared edges included, so swapping the arguments
// can change the answer.
bool CVRect::IsEqual(const _VRect* a, const _VRect* b) {
  return a != nullptr && b != nullptr && a->left >= b->left && a->top >= b->top &&
         a->right <= b->right && a->bottom <= b->bottom;
}

int CVRect::IntersectRect(const _VRect* a, const _VRect* b) {
  // Without an overlap this rectangle keeps its old value.
  if (!IsIntersect(a, b)) return 0;
  SetRect(std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
          std::min(a->bottom, b->bottom));
  return 1;
}

int CVRect::UnionRect(const _VRect* a, const _VRect* b) {
  if (a == nullptr || b == nullptr) return 0;
  if (Empty(*a)) {
    *this = *b;
    return 1;
  }
  if (Empty(*b)) {
    *this = *a;
    return 1;
  }
  SetRect(std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
          std::max(a->bottom, b->bottom));
  return Empty(*this) ? 0 : 1;
}

int CVRect::SubtractRect(const _VRect* a, const _VRect* b) {
  if (a == nullptr || b == nullptr) return 0;
  *this = *a;
  // Each flag says whether that edge of a falls within b's span on the same axis.
  const bool leftIn = b->left <= a->left && a->left < b->right;
  const bool rightIn = b->left < a->right && a->right <= b->right;
  const bool topIn = b->top <= a->top && a->top < b->bottom;
  const bool bottomIn = b->top < a->bottom && a->bottom <= b->bottom;
  // Three flags set and one clear mean b covers one whole side of a, so the rest is still a
  // rectangle. Taking (0, 0, 10, 4) from (0, 0, 10, 10) leaves only bottomIn false, and top
  // becomes 4.
  if (leftIn && topIn) {
    if (rightIn && !bottomIn) {
      top = b->bottom;
    } else if (bottomIn && !rightIn) {
      left = b->right;
    }
  } else if (leftIn && rightIn && bottomIn && !topIn) {
    bottom = b->top;
  } else if (topIn && rightIn && bottomIn && !leftIn) {
    right = b->left;
  }
  return Empty(*this) ? 0 : 1;
}

CVRect& CVRect::operator=(const _VRect& r) {
  *static_cast<_VRect*>(this) = r;
  return *this;
}

bool CVRect::operator==(const _VRect& r) const {
  return left == r.left && top == r.top && right == r.right && bottom == r.bottom;
}

CVRect CVRect::operator+(_VPoint p) const { return Moved(this, p.x, p.y); }
CVRect CVRect::operator+(_VSize s) const { return Moved(this, s.cx, s.cy); }
CVRect CVRect::operator-(_VPoint p) const { return Moved(this, -p.x, -p.y); }
CVRect CVRect::operator-(_VSize s) const { return Moved(this, -s.cx, -s.cy); }

// Grows a copy by the four amounts in d; it does not move it. Null gives a default rectangle,
// whereas InflateRect ignores null.
CVRect CVRect::operator+(const _VRect* d) const {
  if (d == nullptr) return {};
  CVRect r(*this);
  r.InflateRect(d);
  return r;
}

CVRect CVRect::operator-(const _VRect* d) const {
  if (d == nullptr) return {};
  CVRect r(*this);
  r.DeflateRect(d);
  return r;
}

}  // namespace _korva_vi
