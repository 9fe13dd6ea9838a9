// An open file of the C library's platform is its stream, and whether it was
// opened to be written, which its close must then prove whole.
#pragma once

#include <cstdio>

namespace mkvesa::platform {

struct file {
    std::FILE* stream;
    bool written;
};

}  // namespace mkvesa::platform
