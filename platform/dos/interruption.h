// A target being written when the run is interrupted: DOS's own Ctrl-C
// handler ends the program, and the 64 KB program has no room yet for one
// of its own, so the run tells DOS nothing.
#pragma once

#include "unnamed_interruptions.h"
