// CQVDBEntiySet: the tiles one query of a data engine hands out, with the
// level asked for and the union of their bounds (y grows upwards). Entities
// are borrowed (Attach) or owned (Add, InsertAt, deep copies).
// Data thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/base/CVRect.h"
#include "engine/model/CQVDBEntiy.h"

namespace _korva_vi {

class CQVDBEntiySet {
 public:
  CQVDBEntiySet() { entities.SetSize(0, 16); }
  CQVDBEntiySet(const CQVDBEntiySet& other);
  CQVDBEntiySet& operator=(const CQVDBEntiySet& other);
  virtual ~CQVDBEntiySet() { Release(); }

  void Release();
  int Init() {
    Release();
    return 1;
  }
  int IsValid() const { return bound.IsRectEmpty() ? 0 : 1; }
  // Widens the bound; 0 for an empty rectangle.
  int MixBound(const CVRect& rect);
  // Borrowed; 0 (nothing added) for null or an empty key rectangle.
  int Attach(CQVDBEntiy* entity);
  // Owned from here on (also when refused).
  int Add(std::unique_ptr<CQVDBEntiy> entity);
  int InsertAt(int index, std::unique_ptr<CQVDBEntiy> entity);
  // An owned deep copy.
  int Add(const CQVDBEntiy& entity);
  int SetLevel(unsigned short l) {
    level = l;
    return 1;
  }
  unsigned short GetLevel() const { return level; }
  const CVRect& GetBound() const { return bound; }
  CVArray<CQVDBEntiy*>& GetData() { return entities; }

  std::uint16_t level = 0;
  CVRect bound;
  CVArray<CQVDBEntiy*> entities;

 private:
  std::vector<std::unique_ptr<CQVDBEntiy>> owned;
};

}  // namespace _korva_vi
