// A target being written when the run is interrupted: files in memory
// are never left half written, so the run tells this host nothing.
#pragma once

#include <initializer_list>
#include <string_view>

namespace mkvesa::platform {

inline constexpr bool NAMES_INTERRUPTED_TARGETS = false;

inline void note_incomplete(std::initializer_list<std::string_view> /*pieces*/) {}

inline void note_complete() {}

}  // namespace mkvesa::platform
