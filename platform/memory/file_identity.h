// A file in memory is its place in the platform's table of files.
#pragma once

#include <cstddef>

namespace mkvesa::platform {

struct file_identity {
    std::size_t index;
};

/// The console here is a record of its own, never a file.
inline constexpr bool CONSOLE_MAY_BE_A_FILE = false;
// Whether a new file gets its name only at its close (a file here has its name from the start).
inline constexpr bool NEW_FILES_NAMED_WHEN_WHOLE = false;

}  // namespace mkvesa::platform
