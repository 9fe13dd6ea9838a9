// A file on Windows is its volume and its index on that volume.
#pragma once

#include <cstdint>

namespace mkvesa::platform {

struct file_identity {
    std::uint32_t volume;
    std::uint32_t index_high;
    std::uint32_t index_low;
};

}  // namespace mkvesa::platform
