// No notes of what a run came to, for a host that reads it from the run's
// console and exit status alone: the run tells it nothing more, and the
// calls cost nothing. Included by the run_outcome.h of such a host.
#pragma once

#include <cstdint>

namespace mkvesa {
struct patch_entry;
}  // namespace mkvesa

namespace mkvesa::platform {

inline void note_not_applied(const patch_entry& /*entry*/) {}

inline void note_stopped(std::uint8_t /*kind*/, std::uint8_t /*file*/) {}

}  // namespace mkvesa::platform
