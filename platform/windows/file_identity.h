// A file on Windows is its volume and its index on that volume.
#pragma once

#include <cstdint>

namespace mkvesa::platform {

struct file_identity {
    std::uint32_t volume;
    std::uint32_t index_high;
    std::uint32_t index_low;
};

/// A console stream may be sent into a file of the run, and the host can
/// tell which.
inline constexpr bool CONSOLE_MAY_BE_A_FILE = true;
// Whether a new file gets its name only at its close (Windows makes no file without a name).
inline constexpr bool NEW_FILES_NAMED_WHEN_WHOLE = false;

}  // namespace mkvesa::platform
