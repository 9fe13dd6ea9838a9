// A file on Windows is its volume and its index on that volume.
#pragma once

#include <cstdint>

namespace mkvesa::platform {

// Wine hands a console stream the shell sent into a file a handle that
// knows its file's index but not its volume: such an identity is one with
// every file of that index, which at worst refuses a file of the run that
// is not the stream's, never lets one through.
struct file_identity {
    std::uint32_t volume;
    std::uint32_t index_high;
    std::uint32_t index_low;
    bool volume_known;
};

/// A console stream may be sent into a file of the run, and the host can
/// tell which.
inline constexpr bool CONSOLE_MAY_BE_A_FILE = true;
// Whether a new file gets its name only at its close (Windows makes no file without a name).
inline constexpr bool NEW_FILES_NAMED_WHEN_WHOLE = false;

}  // namespace mkvesa::platform
