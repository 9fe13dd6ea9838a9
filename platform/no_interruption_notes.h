// No notes of a target being written when the run is interrupted, for a
// host that has nothing to say of it: the run tells it nothing, and the
// calls cost nothing. Included by the interruption.h of such a host.
#pragma once

#include <initializer_list>
#include <string_view>

namespace mkvesa::platform {

inline constexpr bool NAMES_INTERRUPTED_TARGETS = false;

inline void note_incomplete(std::initializer_list<std::string_view> /*pieces*/) {}

inline void note_complete() {}

}  // namespace mkvesa::platform
