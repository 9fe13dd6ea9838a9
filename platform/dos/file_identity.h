// A file on DOS is its true name (function 60h): drive, full path, upper
// case, with SUBST, JOIN and network redirections resolved.
#pragma once

#include <array>

namespace mkvesa::platform {

struct file_identity {
    std::array<char, 128> true_name;
};

/// DOS keeps no table of open files to tell which file a console stream
/// was sent into.
inline constexpr bool CONSOLE_MAY_BE_A_FILE = false;
// Whether a new file gets its name only at its close (DOS makes no file without a name).
inline constexpr bool NEW_FILES_NAMED_WHEN_WHOLE = false;

}  // namespace mkvesa::platform
