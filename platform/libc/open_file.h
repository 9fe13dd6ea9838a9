// An open file of the C library's platform is its stream, whether it was
// opened to be written, which its close must then prove whole, and, for a
// new file the host made without a name, the name its close gives it.
#pragma once

#include <cstdio>

namespace mkvesa::platform {

struct file {
    std::FILE* stream;
    bool written;
    const char* name_at_close;  // null where the file has its name already
};

}  // namespace mkvesa::platform
