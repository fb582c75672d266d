// The idle network step of ZemtoMqttLongIdle: ten minutes, for the tests
// that show the step wakes when the watched program ends.  With the usual
// second, the next idle step's end would show it as well.
#include "run/main_loop.h"

extern const unsigned networkIdleWaitMs = 600000;
