// A target being written when the run is interrupted: files in memory
// are never left half written, so the run tells this host nothing.
#pragma once

#include "no_interruption_notes.h"
