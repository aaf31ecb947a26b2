// Helpers for the HTTP layer's tests: narrow literals as engine strings and a
// temporary folder under the test's KORVA_HOME.
#pragma once

#include <string>

#include "engine/base/CVString.h"

namespace korva_http_test {

_korva_vi::CVString Str(const char* ascii);
std::string Ascii(const _korva_vi::CVString& s);

// A fresh folder removed again at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    // Writes `bytes` to a file of that name inside the folder; its full path.
    std::string Write(const std::string& name, const std::string& bytes) const;

private:
    std::string m_path;
};

}  // namespace korva_http_test
