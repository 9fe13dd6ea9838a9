// A target being written when the run is interrupted: Ctrl-C ends the
// program with ERRORLEVEL 1 (start.cpp), but the 64 KB program has no room
// yet for the note that names the target, so the run tells DOS nothing.
#pragma once

#include "unnamed_interruptions.h"
