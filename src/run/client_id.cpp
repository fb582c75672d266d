#include "run/client_id.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

static const char ALPHANUMERIC[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

static bool isAlphanumeric(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Each part with its terminating zero, so that no two splits of the same
// bytes hash alike ("ab" + "c" against "a" + "bc").
static uint64_t fnv1a(uint64_t h, const char *text)
{
    size_t n = strlen(text) + 1;
    for (size_t i = 0; i < n; i++) {
        h ^= (unsigned char)text[i];
        h *= 1099511628211ull;
    }
    return h;
}

void formatClientId(char out[CLIENT_ID_SIZE], const char *deviceId, const char *exeName,
                    const char *identity)
{
    size_t n = 0;
    for (const char *p = deviceId; *p && n < CLIENT_ID_DEVICE_CHARS; p++)
        if (isAlphanumeric((unsigned char)*p))
            out[n++] = *p;

    uint64_t h = 14695981039346656037ull;
    h = fnv1a(h, deviceId);
    h = fnv1a(h, exeName);
    h = fnv1a(h, identity);
    // 62^11 > 2^64: every hash fits in 11 digits of base 62.
    for (int i = CLIENT_ID_HASH_CHARS - 1; i >= 0; i--) {
        out[n + (size_t)i] = ALPHANUMERIC[h % 62];
        h /= 62;
    }
    out[n + CLIENT_ID_HASH_CHARS] = 0;
}

void formatCheckClientId(char out[CLIENT_ID_SIZE], const char *deviceId, const char *exeName,
                         const char *identity)
{
    static const char SUFFIX[] = "chk";
    // One hash part more than the run's, so that no split of the same
    // bytes hashes like a run's identity.
    char checkIdentity[1024];
    snprintf(checkIdentity, sizeof checkIdentity, "%s\ncheck", identity);
    char id[CLIENT_ID_SIZE];
    formatClientId(id, deviceId, exeName, checkIdentity);
    size_t n = strlen(id);
    if (n > CLIENT_ID_SIZE - sizeof SUFFIX)
        n = CLIENT_ID_SIZE - sizeof SUFFIX;
    memcpy(out, id, n);
    memcpy(out + n, SUFFIX, sizeof SUFFIX);
}
