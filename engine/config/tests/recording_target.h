// A system configuration target that accepts every write and records it as
// "key=value" (the value's type marked: u unsigned, h unsigned short, f float,
// d double, quotes for text), for the migrator's tests and its fuzzer.
#pragma once

#include <string>
#include <vector>

#include "engine/base/CVMem.h"
#include "engine/config/CVSysConfig.h"

namespace sysconfig_test {

using _korva_framework::CVString;
using _korva_framework::VHRESULT;

// Setters turn their value into text and append it to `writes` through Put, while getters find
// nothing. A test can therefore compare exact keys, types and order without a store.
class RecordingTarget final : public _korva_framework::IVSysConfigInterface {
 public:
  VHRESULT QueryInterface(const CVString&, void**) override {
    return _korva_framework::V_E_NOINTERFACE;
  }
  // Constant counts: the object belongs to the test that declares it, and no Release by its user
  // can end its life.
  int Release() override { return 1; }
  int AddRef() override { return 1; }
  int Load(const CVString&, const CVString&, const CVString&, int, int, int,
           const CVString&) override {
    return 1;
  }
  // The overloads mark their type, so a value sent through the wrong one shows up: 5 is written as
  // "k=5" but 5u as "k=5u".
  int SetKey(const CVString& key, int v) override { return Put(key, std::to_string(v)); }
  int SetKey(const CVString& key, unsigned int v) override {
    return Put(key, std::to_string(v) + "u");
  }
  int SetKey(const CVString& key, const CVString& v) override {
    return Put(key, "'" + Text(v) + "'");
  }
  int SetKey(const CVString& key, unsigned short v) override {
    return Put(key, std::to_string(v) + "h");
  }
  // std::to_string prints six decimals, so 15500 is recorded as "15500.000000f".
  int SetKey(const CVString& key, float v) override { return Put(key, std::to_string(v) + "f"); }
  int SetKey(const CVString& key, double v) override { return Put(key, std::to_string(v) + "d"); }
  int SetKey(const CVString& key, const void*, int) override { return Put(key, "bytes"); }
  // Getters return 0 and leave the output alone, even for a key that was just set.
  int GetKey(const CVString&, int&) override { return 0; }
  int GetKey(const CVString&, unsigned int&) override { return 0; }
  int GetKey(const CVString&, CVString&) override { return 0; }
  int GetKey(const CVString&, unsigned short&) override { return 0; }
  int GetKey(const CVString&, float&) override { return 0; }
  int GetKey(const CVString&, double&) override { return 0; }
  int GetKey(const CVString&, void*&, int&) override { return 0; }
  int Reset() override { return 1; }
  int Save() override { return 1; }

  // Code page 0 text of a string.
  static std::string Text(const CVString& s) {
    // The narrow copy is allocated for the caller and freed below, after `out` has its own copy. A
    // null result reads as empty text.
    char* narrow = _korva_vi::GetCString(s);
    std::string out = narrow != nullptr ? narrow : "";
    _korva_vi::CVMem::Deallocate(narrow);
    return out;
  }

  // One entry per accepted write, in call order. A key written twice appears twice.
  std::vector<std::string> writes;

 private:
  int Put(const CVString& key, const std::string& value) {
    writes.push_back(Text(key) + "=" + value);
    return 1;
  }
};

}  // namespace sysconfig_test
