// Signing of map-service request URLs: the query's parameters in a canonical
// order, a salt appended, the MD5 digest as the "sign" parameter; and the
// writing of a bundle of strings as a query string. The built-in salts are
// settings (system_settings.h). The digest proves the client built the
// request; it is no protection for secrets.
#pragma once

#include "engine/base/CVBundle.h"
#include "engine/base/CVString.h"

namespace _korva_vi {

class CVUrlUtility {
 public:
  // `out` becomes the parameters of `in` (no leading "?" or "&") as
  // name=value joined by "&", in ascending name order, without "rg_" names.
  static void SortParameters(CVString& in, CVString& out);
  // MD5 (32 lower-case hex) of the canonical query followed by `salt`, or by
  // the default salt when `salt` is empty.
  static int Sign(CVString& query, CVString& sign, CVString salt);
  // As Sign over the canonical query, "&" and the operation salt; `salt` is
  // not used.
  static int SignOpra(CVString& query, CVString& sign, CVString salt);
  // As Sign with the salt: `salt`, else g_strSalt, else the default salt.
  static int SignNew(CVString& query, CVString& sign, CVString salt);
  // URL-encodes every string value in place when `encode` is non-zero; 1.
  static int STDLUrl(CVBundle& bundle, int encode);
  // `out` becomes key=value for every string entry, in the bundle's key
  // order, joined by "&"; values URL-encoded first when `encode`; 1.
  static int STDUri(CVBundle& bundle, CVString& out, int encode);
  static int SetPath(CVString& path);
  // Two upper-case hex digits per byte and a NUL; dst holds 2 * len + 1.
  static void string_to_hex(const unsigned char* src, char* dst, int len);
  // g_strSalt becomes the hex text of g_pIconBuf[pos, pos + len); 0 when
  // the range is not inside the buffer.
  static int SetSelfSalt(int pos, int len);

  static CVString g_strSalt;
  static const unsigned char* g_pIconBuf;
  static int g_nIconLen;

 private:
  static int Digest(CVString& query, const CVString& tail, CVString& sign);
};

}  // namespace _korva_vi
