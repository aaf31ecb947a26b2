/*
 * Collects tiles and grows one bound around their key rectangles. Attach, Add and InsertAt call
 * MixBound before touching the list, so a refused tile changes neither the list nor the bound.
 * Owned tiles also sit in `owned`, while `entities` holds the order and includes borrowed ones.
 */
#include "engine/model/CQVDBEntiySet.h"

#include <algorithm>

namespace _korva_vi {

CQVDBEntiySet::CQVDBEntiySet(const CQVDBEntiySet& other) {
  entities.SetSize(0, 16);
  *this = other;
}

CQVDBEntiySet& CQVDBEntiySet::operator=(const CQVDBEntiySet& other) {
  if (this == &other) return *this;
  Release();
  level = other.level;
  bound = other.bound;
  for (int i = 0; i < other.entities.GetSize(); ++i) {
    // A null entry makes the whole copy empty instead of shorter.
    if (other.entities[i] == nullptr) {
      Release();
      return *this;
    }
    auto copy = std::make_unique<CQVDBEntiy>(*other.entities[i]);
    entities.Add(copy.get());
    owned.push_back(std::move(copy));
  }
  return *this;
}

void CQVDBEntiySet::Release() {
  level = 0;
  bound.SetRectEmpty();
  entities.RemoveAll();
  owned.clear();
}

int CQVDBEntiySet::MixBound(const CVRect& rect) {
  if (rect.IsRectEmpty()) return 0;
  // The first rectangle replaces the empty bound, whose own coordinates would otherwise enter the
  // union.
  if (bound.IsRectEmpty()) {
    bound = rect;
    return 1;
  }
  bound.left = std::min(bound.left, rect.left);
  bound.bottom = std::min(bound.bottom, rect.bottom);
  bound.right = std::max(bound.right, rect.right);
  bound.top = std::max(bound.top, rect.top);
  return 1;
}

int CQVDBEntiySet::Attach(CQVDBEntiy* entity) {
  if (entity == nullptr || MixBound(entity->GetID().bound) == 0) return 0;
  entities.Add(entity);
  return 1;
}

int CQVDBEntiySet::Add(std::unique_ptr<CQVDBEntiy> entity) {
  if (entity == nullptr || MixBound(entity->GetID().bound) == 0) return 0;
  entities.Add(entity.get());
  owned.push_back(std::move(entity));
  return 1;
}

int CQVDBEntiySet::InsertAt(int index, std::unique_ptr<CQVDBEntiy> entity) {
  if (entity == nullptr || index < 0 || index > entities.GetSize()) return 0;
  // Checked after the index, so a bad index leaves the bound unwidened; an index equal to the size
  // appends.
  if (MixBound(entity->GetID().bound) == 0) return 0;
  entities.InsertAt(index, entity.get());
  owned.push_back(std::move(entity));
  return 1;
}

int CQVDBEntiySet::Add(const CQVDBEntiy& entity) {
  return Add(std::make_unique<CQVDBEntiy>(entity));
}

}  // namespace _korva_vi
