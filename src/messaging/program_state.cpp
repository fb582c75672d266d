#include "messaging/program_state.h"

ProgramState state;
