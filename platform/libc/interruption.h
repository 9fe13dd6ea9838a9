// A target being written when the run is interrupted. A target the run has
// cut, or made under its name, is not whole until its last write has
// returned: the host then names it on standard error before the program
// ends as interrupted programs do, or, where it may (Windows), removes one
// the run made with nothing in it yet. A target made without a name (Linux)
// is never noted: nothing of it outlives the run.
// A target the run has opened but not yet cut is an old file still whole,
// and is never named.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace mkvesa::platform {

inline constexpr bool NAMES_INTERRUPTED_TARGETS = true;

/// The line that names the target the run opens next, the pieces joined.
/// Nothing is said of it until the host's files have made or cut it.
void note_incomplete(std::initializer_list<std::string_view> pieces);

/// The target is whole, or left as it was: an interruption now says nothing.
void note_complete();

// What the host's files tell of the target, each with interruptions held
// around the call that changes the file and the note of it, so that an
// interruption finds the note as the file is.

/// The open has just created the target, under `name`, as `descriptor`.
void note_made(int descriptor, const char* name);

/// The target has just been cut to no bytes.
void note_cut();

/// What an interruption does now.
enum class interruption_step : std::uint8_t { nothing, remove_if_empty, name_target };

struct interrupted_target {
    interruption_step step;
    std::string_view line;
    int descriptor;   // of a made target
    const char* name;  // of a made target
};

/// The target as the run left it: safe to read from a signal handler. A
/// made target the host cannot remove (it is not empty, or its name leads
/// elsewhere now) is named instead.
interrupted_target target_at_interruption();

/// Held around each change above, and by the host's handler while it
/// acts, so that neither sees the other half done: on POSIX the signals
/// are blocked, on Windows the handler's thread waits.
void hold_interruptions();
void release_interruptions();

}  // namespace mkvesa::platform
