// Standard base64 text (RFC 4648 alphabet with "=" fill) for request
// parameters, digests and the string cipher. Plain C-style buffers: the
// caller sizes them as stated; these functions never allocate.
#pragma once

namespace _korva_vi {

// Writes the base64 text of n bytes of in (of strlen(in) bytes when n < 1)
// and a terminating NUL into out, which must hold 4 * ceil(n / 3) + 1 bytes.
// Does nothing when out or in is null.
void encode(char* out, const char* in, int n);

// Decodes base64 text up to its first "=" or first character outside the
// alphabet (a lone trailing character is ignored) into out, which must hold
// 3 * (strlen(in) / 4) + 2 bytes; no terminator is written. Answers the byte
// count, or -1 for a null out, -2 for a null in, -3 for a text longer than
// INT_MAX.
int decode(char* out, const char* in);

// ASCII letters and digits, "+" and "/".
bool is_base64_char(unsigned char c);

}  // namespace _korva_vi
