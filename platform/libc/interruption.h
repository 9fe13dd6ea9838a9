// A target being written when the run is interrupted: between its
// truncation and its close it is incomplete, and the host says so on
// standard error before the program ends as interrupted programs do.
#pragma once

#include <initializer_list>
#include <string_view>

namespace mkvesa::platform {

inline constexpr bool NAMES_INTERRUPTED_TARGETS = true;

/// From now until note_complete, an interruption writes the pieces, joined
/// into one message, to standard error before the program ends.
void note_incomplete(std::initializer_list<std::string_view> pieces);

/// The target is closed: an interruption now adds no line.
void note_complete();

/// The message an interruption writes now, empty when none: safe to read
/// from a signal handler.
std::string_view incomplete_note();

}  // namespace mkvesa::platform
