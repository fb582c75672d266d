// Stand-in for the watched program: a Windows program that runs until it is
// terminated from outside, or, like a person closing it, until the file
// named by its first argument appears ("-": never).  It then ends with exit
// code 7, so that a test tells that from a termination with code 0.
// A second argument names a file it creates once it runs, so that a test
// knows when Windows lists it.
#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(int argc, char **argv)
{
    const char *quitFile = argc > 1 && strcmp(argv[1], "-") != 0 ? argv[1] : NULL;
    if (argc > 2) {
        FILE *ready = fopen(argv[2], "w");
        if (ready)
            fclose(ready);
    }
    for (;;) {
        if (quitFile && GetFileAttributesA(quitFile) != INVALID_FILE_ATTRIBUTES)
            return 7;
        Sleep(50);
    }
}
