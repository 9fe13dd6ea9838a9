// A file on a POSIX host is its device and its inode.
#pragma once

#include <cstdint>

namespace mkvesa::platform {

struct file_identity {
    std::uint64_t device;
    std::uint64_t inode;
};

}  // namespace mkvesa::platform
