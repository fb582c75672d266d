// Text between the UTF-8 of the layers above and the UTF-16 of Windows'
// wide calls, and the system's texts for its error codes.  Copies live in
// memory of their own (malloc), as everywhere in src/, which uses no part
// of the C++ runtime library.
#ifndef ZEMTO_WIN_WIDE_H
#define ZEMTO_WIN_WIDE_H

#include <stddef.h>
#include <wchar.h>

// The wide form of UTF-8 text, freed with free(); NULL when the text is not
// valid UTF-8 or there is no memory.
wchar_t *wideFromUtf8(const char *text);
// The UTF-8 form of wide text, freed with free(); NULL when there is no
// memory (or the text holds a lone surrogate).
char *utf8FromWide(const wchar_t *text);
// The UTF-8 form of wide text into out (size bytes); false, with out
// empty, when it does not fit whole.
bool utf8IntoBuffer(const wchar_t *text, char *out, size_t size);
// Wipes a copy that held a secret, then frees it.
void freeWipedWide(wchar_t *text);
void freeWiped(char *text);

// A system message as FormatMessageW gives it ("Access is denied.\r\n"),
// in UTF-8 into out without its trailing line end, blanks and full stop; a
// text too long for out is cut between whole characters.  False, with out
// empty, when nothing is left.
bool systemMessageText(const wchar_t *message, char *out, size_t size);
// The system's message for code in the language (0: the one Windows picks
// for the user) through systemMessageText; false when the system has none.
bool systemErrorMessage(unsigned long code, unsigned long language, char *out, size_t size);

#endif
