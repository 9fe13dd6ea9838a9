// An open file on DOS is its handle.
#pragma once

namespace mkvesa::platform {

struct file {
    int handle;
};

}  // namespace mkvesa::platform
