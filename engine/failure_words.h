// The words a run's failure is printed in, and an interrupted target: the
// one place that composes them.
#pragma once

#include <cstddef>

#include "platform.h"
#include "run_types.h"

namespace mkvesa {

/// Writes the failure's message to `words_to` (standard error, but where
/// that stream is a source of the run), as the program's own table words it
/// for the failure's step, file and kind; writes nothing for no failure.
/// Returns the run's exit status: 0 for no failure, else 1.
int report_failure(const variant_profile& profile, run_failure failure,
                   platform::console words_to = platform::console::err);

/// From now until the platform's note_complete, an interruption names the
/// run's file `target`, called `given`, as incomplete, in its step's words.
void note_incomplete(const char* given, std::size_t target);

}  // namespace mkvesa
