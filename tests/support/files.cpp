/*
 * Reads, writes and removes files for the tests and polls growing logs for text. The waiting
 * functions read the whole file anew at each poll through readFile, which gives empty text for a
 * missing file, so a wait may begin before the file exists. Folders are made and removed by child
 * programs, without a shell.
 */
#include "support/files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "support/process.h"

namespace support {

std::string readFile(const std::string &path)
{
    std::string text;
    FILE *f = fopen(path.c_str(), "rbe");
    if (!f)
        return text;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

bool writeFile(const std::string &path, const std::string &text, int mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode >= 0 ? mode : 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    // open applies the umask and ignores the mode of an existing file; this sets it exactly. A
    // negative mode leaves an existing file's permissions alone.
    if (mode >= 0)
        fchmod(fd, (mode_t)mode);
    // close comes first so that the descriptor is released even after a short write.
    return close(fd) == 0 && done == text.size();
}

std::string makeTempDir(const std::string &tag, std::string *error)
{
    std::string tmpl = "/tmp/zemto-" + tag + "-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) {
        if (error)
            *error = "mkdtemp " + tmpl + ": " + strerror(errno);
        return "";
    }
    return buf.data();
}

bool makeDirs(const std::string &path)
{
    SpawnRequest s;
    s.argv = {"mkdir", "-p", path};
    return runProgram(s).status == 0;
}

bool removeTree(const std::string &path)
{
    if (path.empty() || path == "/")
        return false;
    SpawnRequest s;
    s.argv = {"rm", "-rf", path};
    return runProgram(s).status == 0;
}

int countOf(const std::string &haystack, const std::string &needle)
{
    int n = 0;
    // Matches don't overlap: "aa" in "aaaa" counts 2. needle must not be empty, or pos would never
    // advance.
    for (size_t pos = haystack.find(needle); pos != std::string::npos;
         pos = haystack.find(needle, pos + needle.size()))
        n++;
    return n;
}

long waitForText(const std::string &path, const std::string &needle, long offset, double timeoutMs)
{
    long found = -1;
    waitUntil(
        [&] {
            std::string text = readFile(path);
            size_t at = (long)text.size() > offset ? text.find(needle, (size_t)offset) : std::string::npos;
            // The result is the position just past the match, fit to be the next call's offset:
            // for "ab" in "abab", offset 0 gives 2, then 2 gives 4.
            if (at != std::string::npos)
                found = (long)(at + needle.size());
            return found >= 0;
        },
        timeoutMs, 0.5);
    return found;
}

bool waitForCount(const std::string &path, const std::string &needle, int count, double timeoutMs)
{
    // At least count, since several matches may arrive between two polls.
    return waitUntil([&] { return countOf(readFile(path), needle) >= count; }, timeoutMs, 10);
}

}  // namespace support
