// Keeping the broker password where it belongs on Windows.
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "host/host.h"

void hostWipe(void *p, size_t n)
{
    SecureZeroMemory(p, n);
}

void hostForgetEnv(const char *name)
{
    // The runtime's copy (getenv) and the process environment block that
    // CreateProcess hands to children are two: clear both.
    char *v = getenv(name);
    if (v)
        hostWipe(v, strlen(v));
    std::string unset = std::string(name) + "=";
    _putenv(unset.c_str());
    SetEnvironmentVariableA(name, NULL);
}

bool hostNoCoreDumps(void)
{
    // No core files here; a crash dump is Windows Error Reporting's, which
    // the program does not ask for.
    return true;
}

// Through a frame of that size, just below the caller's.
__attribute__((noinline)) void hostEraseStackBelow(size_t n)
{
    void *area = __builtin_alloca(n);
    SecureZeroMemory(area, n);
}
