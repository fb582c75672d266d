// Addresses written as text, read the same way on both systems.  Only the
// header that declares inet_pton differs: the build names it
// (ZEMTO_INET_HEADER, <arpa/inet.h> or <ws2tcpip.h>).
#include ZEMTO_INET_HEADER

#include "host/host.h"

int hostParseAddress(const char *text, unsigned char out[16])
{
    if (inet_pton(AF_INET, text, out) == 1)
        return 4;
    if (inet_pton(AF_INET6, text, out) == 1)
        return 16;
    return 0;
}
