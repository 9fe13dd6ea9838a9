// A file in memory is its place in the platform's table of files.
#pragma once

#include <cstddef>

namespace mkvesa::platform {

struct file_identity {
    std::size_t index;
};

}  // namespace mkvesa::platform
