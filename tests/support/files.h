// Files and folders of the tests and the benchmarks, and waiting for a text
// to turn up in a file (a log, a program's output) with a deadline.
#ifndef ZEMTO_TEST_SUPPORT_FILES_H
#define ZEMTO_TEST_SUPPORT_FILES_H

#include <string>

namespace support {

// The whole file; empty when it cannot be read.
std::string readFile(const std::string &path);
// Created with mode (never more open than that, not even for a moment) and
// given it; mode -1 keeps an existing file's mode and gives a new one 0644.
bool writeFile(const std::string &path, const std::string &text, int mode = -1);
// mkdtemp: /tmp/zemto-<tag>-XXXXXX, open to its owner alone; empty, and why
// in *error, when it cannot be made.
std::string makeTempDir(const std::string &tag, std::string *error = nullptr);
// mkdir -p
bool makeDirs(const std::string &path);
// rm -rf; refuses the root and an empty path.
bool removeTree(const std::string &path);

int countOf(const std::string &haystack, const std::string &needle);
// Waits until the file holds needle at or after offset; returns the offset
// just past it, or -1 on timeout.
long waitForText(const std::string &path, const std::string &needle, long offset, double timeoutMs);
// Waits until the file holds needle at least count times.
bool waitForCount(const std::string &path, const std::string &needle, int count, double timeoutMs);

}  // namespace support

#endif
