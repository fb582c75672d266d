#include "run/command_line.h"

#include <mosquitto.h>
#include <string.h>

#include "host/text_scan.h"

CommandLineMode commandLineMode(int argc, const char *const *argv)
{
    if (argc == 2 && strcmp(argv[1], "--version") == 0)
        return COMMAND_VERSION;
    if (argc == 2 && strcmp(argv[1], "--help") == 0)
        return COMMAND_HELP;
    if (argc == 4 && strcmp(argv[1], "--check") == 0)
        return COMMAND_CHECK;
    return COMMAND_RUN;
}

bool parseCommandLine(int argc, const char *const *argv, char *deviceId, char *exeName)
{
    if (argc != 3)
        return false;
    size_t idLength = strlen(argv[1]);
    size_t exeLength = strlen(argv[2]);
    if (idLength == 0 || idLength > DEVICE_ID_MAX)
        return false;
    // The identifier is one level of every topic: a separator or a wildcard
    // in it would subscribe to, or publish into, other devices' trees.
    if (findAnyOf(argv[1], "/+#"))
        return false;
    // It is also part of the client identifier and of the subscription,
    // which the client library refuses unless they are UTF-8 without control
    // characters: the run would have no client or hear nothing.  Control
    // characters would also forge console lines.
    if (mosquitto_validate_utf8(argv[1], (int)idLength) != MOSQ_ERR_SUCCESS)
        return false;
    if (exeLength == 0 || exeLength > EXE_NAME_MAX)
        return false;
    memcpy(deviceId, argv[1], idLength + 1);
    memcpy(exeName, argv[2], exeLength + 1);
    return true;
}
