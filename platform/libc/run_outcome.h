// What a run came to: its console and its exit status say it all here.
#pragma once

#include "no_outcome_notes.h"
