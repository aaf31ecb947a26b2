// CQVDBBase: the stateless root of the vector data classes (geo objects,
// object sets, geo layers, entities). It exists so that owners can destroy any
// of them through one base pointer; it holds nothing and copies nothing.
#pragma once

namespace _korva_vi {

class CQVDBBase {
 public:
  CQVDBBase() = default;
  CQVDBBase(const CQVDBBase&) {}
  CQVDBBase& operator=(const CQVDBBase&) { return *this; }
  virtual ~CQVDBBase() = default;
};

}  // namespace _korva_vi
