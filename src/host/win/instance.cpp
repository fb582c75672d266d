#include <windows.h>

#include <bcrypt.h>

#include <stdio.h>
#include <string.h>

#include "host/host.h"

bool hostMachineIdentity(char *out, size_t size)
{
    // Set at installation (and anew by sysprep); the computer name too,
    // since PCs cloned without sysprep share the MachineGuid.
    char guid[128] = "";
    DWORD len = sizeof guid;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid",
                     RRF_RT_REG_SZ, NULL, guid, &len) != ERROR_SUCCESS)
        guid[0] = 0;
    char name[MAX_COMPUTERNAME_LENGTH + 1] = "";
    DWORD n = sizeof name;
    if (!GetComputerNameA(name, &n))
        name[0] = 0;
    if (!guid[0] && !name[0])
        return false;
    snprintf(out, size, "%s\n%s", guid, name);
    return true;
}

InstanceLock hostInstanceLock(const char *name, char *error, size_t errorSize)
{
    // Global\: one namespace for every session and user of the PC.  The
    // handle stays open until the process ends; the system then removes the
    // mutex with it, however the process ended.
    char mutexName[128];
    snprintf(mutexName, sizeof mutexName, "Global\\ZemtoMqtt-%s", name);
    HANDLE mutex = CreateMutexA(NULL, FALSE, mutexName);
    DWORD err = GetLastError();
    if (mutex != NULL && err == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return INSTANCE_LOCK_HELD;
    }
    if (mutex != NULL)
        return INSTANCE_LOCK_TAKEN;
    // Made by another user's instance, whose mutex this user may not open.
    if (err == ERROR_ACCESS_DENIED)
        return INSTANCE_LOCK_HELD;
    char text[256];
    hostErrorText((int)err, false, text, sizeof text);
    snprintf(error, errorSize, "cannot create the mutex %s: %s", mutexName, text);
    return INSTANCE_LOCK_FAILED;
}

unsigned hostRandom(void)
{
    unsigned value = 0;
    if (BCryptGenRandom(NULL, (PUCHAR)&value, sizeof value, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        value = 0;
    return value;
}
