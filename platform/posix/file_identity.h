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

}  // namespace mkvesa::platform
