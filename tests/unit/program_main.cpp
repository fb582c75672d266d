// The program's own main, under another name, so that a test can run its
// start-up over the fake host layer.
#define main zemtoMain
#include "run/main.cpp"
