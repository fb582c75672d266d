#include "run/program_state.h"

ProgramState state;
