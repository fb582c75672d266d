// Stand-in for the watched program: a Windows program that runs until it is
// terminated from outside, or, like a person closing it, until the file
// named by its first argument appears.  It ends itself with exit code 7, so
// that a test can tell that from a termination with code 0.
#include <windows.h>

int main(int argc, char **argv)
{
    const char *quitFile = argc > 1 ? argv[1] : NULL;
    for (;;) {
        if (quitFile && GetFileAttributesA(quitFile) != INVALID_FILE_ATTRIBUTES)
            return 7;
        Sleep(50);
    }
}
