// Looking for characters in a text.
#ifndef ZEMTO_TEXT_SCAN_H
#define ZEMTO_TEXT_SCAN_H

// The first character of text that is one of set, or NULL: strpbrk, by
// hand.  glibc keeps the code of strpbrk and strcspn apart from everything
// else the program runs, and one call of either maps in some 40 KiB of it
// for the rest of the run.
const char *findAnyOf(const char *text, const char *set);

#endif
