// A target being written when the run is interrupted: Ctrl-C ends the
// program with ERRORLEVEL 1 (start.cpp), but the note that names the target
// is left out, so that the 64 KB program keeps a kilobyte of room to spare;
// the run tells DOS nothing.
#pragma once

#include "no_interruption_notes.h"
