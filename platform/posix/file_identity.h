// A file on a POSIX host is its device and its inode.
#pragma once

#include <cstdint>

namespace mkvesa::platform {

struct file_identity {
    std::uint64_t device;
    std::uint64_t inode;
};

/// A console stream may be sent into a file of the run, and the host can
/// tell which.
inline constexpr bool CONSOLE_MAY_BE_A_FILE = true;
// Whether a new file gets its name only at its close (a new target is made without a name (O_TMPFILE) and named at its close).
inline constexpr bool NEW_FILES_NAMED_WHEN_WHOLE = true;

}  // namespace mkvesa::platform
