// A target being written when the run is interrupted: DOS's own Ctrl-C
// handler ends the program, and the 64 KB program has no room yet for one
// of its own, so the run tells it nothing.
#pragma once

#include <initializer_list>
#include <string_view>

namespace mkvesa::platform {

inline constexpr bool NAMES_INTERRUPTED_TARGETS = false;

inline void note_incomplete(std::initializer_list<std::string_view> /*pieces*/) {}

inline void note_complete() {}

}  // namespace mkvesa::platform
