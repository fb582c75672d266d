// What the program says about itself: ZemtoMqtt --version and --help.
#ifndef ZEMTO_ABOUT_H
#define ZEMTO_ABOUT_H

// Writes the program's version (the build's project version), the client
// library's and the TLS library's, one a line, to standard output.
void printVersion(void);
// Writes the usage, the settings keys with their environment variables and
// defaults, and the exit statuses to standard output.
void printHelp(void);

#endif
