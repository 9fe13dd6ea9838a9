// A file on DOS is its true name (function 60h): drive, full path, upper
// case, with SUBST, JOIN and network redirections resolved.
#pragma once

#include <array>

namespace mkvesa::platform {

struct file_identity {
    std::array<char, 128> true_name;
};

}  // namespace mkvesa::platform
