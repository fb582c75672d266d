#include "run/main_loop.h"

extern const unsigned networkIdleWaitMs = 1000;
