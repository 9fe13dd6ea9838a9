// An open file in memory is its place in the platform's table of files.
#pragma once

namespace mkvesa::platform {

struct file {
    int handle;
};

}  // namespace mkvesa::platform
