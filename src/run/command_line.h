// The command line: the two positional arguments of a run (device
// identifier and watched executable), and the few words that ask for
// something else instead of a run.
#ifndef ZEMTO_COMMAND_LINE_H
#define ZEMTO_COMMAND_LINE_H

// The longest device identifier and watched executable name that the
// command line takes.
#define DEVICE_ID_MAX 15
#define EXE_NAME_MAX 255

#define DEFAULT_DEVICE_ID "@61TB00000"
#define DEFAULT_EXE_NAME "pask.exe"

// What the command line asks for.  Only a lone "--version" or "--help",
// and three arguments whose first is "--check", ask for anything but a
// run: every other command line is a run's, right or wrong, as before.
enum CommandLineMode {
    COMMAND_RUN,
    COMMAND_CHECK,    // --check DEVICE-ID EXE-NAME
    COMMAND_VERSION,  // --version
    COMMAND_HELP,     // --help
};
CommandLineMode commandLineMode(int argc, const char *const *argv);

// Copies the arguments into deviceId (DEVICE_ID_MAX + 1 bytes) and exeName
// (EXE_NAME_MAX + 1 bytes) when the command line is right: exactly two
// arguments, a device identifier of 1 to 15 characters that can stand as
// one topic level (no '/', '+' or '#'), an executable name of 1 to 255
// characters.  Returns false and leaves both untouched otherwise.  For a
// check, pass argc - 1 and argv + 1: the same rules hold for its two.
bool parseCommandLine(int argc, const char *const *argv, char *deviceId, char *exeName);

#endif
