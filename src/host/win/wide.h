// UTF-8 above the host layer, UTF-16 towards Windows: the conversions the
// Windows host files share.
#ifndef ZEMTO_WIN_WIDE_H
#define ZEMTO_WIN_WIDE_H

#include <string>

// The UTF-8 form of a wide text; empty when it cannot be converted.
std::string toUtf8(const wchar_t *w);
// The wide form of UTF-8 text; false when text is not valid UTF-8.
bool toWide(const char *text, std::wstring *out);

#endif
