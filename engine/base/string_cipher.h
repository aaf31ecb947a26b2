// A light reversible cipher for short texts (the device-identifier request
// parameters): base64 of the text, shifted position by position by an MD5
// digest of the key and a random marker character that ends the cipher text.
// It hides values from casual reading only; it is not encryption in any
// cryptographic sense and must not be relied on to protect secrets.
#pragma once

#include "engine/base/CVString.h"

namespace _korva_vi {

// Encrypts plain under key into out (an empty key is used as it is). 1, or 0
// with out unchanged for an empty plain text or a failed step. The marker
// comes from the cipher's own random generator, so encrypting a text twice
// usually gives two different cipher texts.
int encrypt(const CVString& plain, CVString& out, const CVString& key);
// Decrypts into out; an empty key means the default key of the base
// settings. 0 for an empty cipher text or a failed digest, else 1.
int decrypt(CVString& out, const CVString& cipher, const CVString& key);
// out = the MD5 digest of text (in code page 0) as 32 lower-case hex
// characters. 0 with out unchanged for an empty text or a failed conversion.
int md5encode(const CVString& text, CVString& out);

}  // namespace _korva_vi
