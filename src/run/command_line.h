// The two positional arguments: device identifier and watched executable.
#ifndef ZEMTO_COMMAND_LINE_H
#define ZEMTO_COMMAND_LINE_H

// The longest device identifier and watched executable name that the
// command line takes.
#define DEVICE_ID_MAX 15
#define EXE_NAME_MAX 255

#define DEFAULT_DEVICE_ID "@61TB00000"
#define DEFAULT_EXE_NAME "pask.exe"

// Copies the arguments into deviceId (DEVICE_ID_MAX + 1 bytes) and exeName
// (EXE_NAME_MAX + 1 bytes) when the command line is right: exactly two
// arguments, a device identifier of 1 to 15 characters that can stand as
// one topic level (no '/', '+' or '#'), an executable name of 1 to 255
// characters.  Returns false and leaves both untouched otherwise.
bool parseCommandLine(int argc, const char *const *argv, char *deviceId, char *exeName);

#endif
