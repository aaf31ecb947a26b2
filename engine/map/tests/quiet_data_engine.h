// A data-engine facade that has nothing: every query answers 0, empty or
// null and Init succeeds. The map tests' facades derive from it and answer
// only what they are about. Any thread; it keeps no state.
#pragma once

#include <cstdint>

#include "engine/data/CQVDEQuery.h"

namespace _korva_framework::map_test_support {

using _korva_vi::CQVDBEntiySet;
using _korva_vi::CQVDBID;
using _korva_vi::CVArray;
using _korva_vi::CVBundle;
using _korva_vi::CVString;

// Each override ignores its arguments and returns a constant, so output arrays, bundles and
// pointers keep whatever the caller put in them. A derived class that overrides one GetIDSet
// overload hides the other by name, though calls through the interface still reach both.
class QuietDataEngine : public _korva_vi::IVMapDataengineInterface {
 public:
  // The out pointer is not written, so a caller must go by the result and not by the pointer.
  VHRESULT QueryInterface(const CVString&, void**) override { return V_E_NOINTERFACE; }
  int AddRef() override { return 1; }
  // The count is fixed: one AddRef and two Releases still answer 1. Release never deletes the
  // object, so whoever created it must end its lifetime.
  int Release() override { return 1; }
  int Init(const CVString&, const CVString&, const CVString&, const CVString&, const CVString&,
           const CVString&, const CVString&, _korva_vi::_VSize, int, int, int, int, int) override {
    return 1;
  }
  // 0 comes back with the id array uncleared; ids from an earlier query would still be in it.
  int GetIDSet(int, std::uint16_t, _korva_vi::tagQuadrangle*, CVArray<CQVDBID>&, int, CVBundle*,
               unsigned, _korva_vi::CVRect*) override {
    return 0;
  }
  int GetIDSet(int, std::uint16_t, _korva_vi::tagQuadrangle*, const CVString&, CVArray<CQVDBID>&,
               int) override {
    return 0;
  }
  int IsExisted(int, const CVArray<CQVDBID>&) override { return 0; }
  int GetIDThumb(int, std::uint16_t, _korva_vi::tagQuadrangle*, CVArray<CQVDBID>&, int) override {
    return 0;
  }
  int GetIDTab(int, std::uint16_t, _korva_vi::tagQuadrangle*, const CVArray<CQVDBID>&,
               CVArray<CQVDBID>&, CVBundle*) override {
    return 0;
  }
  CQVDBEntiySet* GetBacks(int, CQVDBID*, int, CVBundle*) override { return nullptr; }
  CQVDBEntiySet* GetLable(int, std::uint16_t, _korva_vi::tagQuadrangle*, int, CVBundle*) override {
    return nullptr;
  }
  // Unlike the queries, this answers -1 and not 0, and leaves the void** result unwritten.
  int OnCommand(int, void*, void**) override { return -1; }
  int DataRelease() override { return 0; }
  void ReleaseCacheData() override {}
  // This and the next two return null, so code that uses a sub-interface needs a null check or an
  // override here.
  _korva_vi::IVQVDBaseInterface* GetIts() override { return nullptr; }
  _korva_vi::IVQVDBaseInterface* GetDom() override { return nullptr; }
  _korva_vi::IVQVDBaseInterface* GetMap() override { return nullptr; }
  int CloseCache() override { return 0; }
  int ResumeCache() override { return 0; }
};

}  // namespace _korva_framework::map_test_support
