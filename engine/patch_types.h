// The engine's plain records: the driver image, the patch entries and the
// sets of them. Below everything that searches or applies them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mkvesa {

/// The largest driver file the image holds.
inline constexpr std::size_t IMAGE_CAPACITY = 40000;

// Offsets are held in 16 bits and printed as four hexadecimal digits.
static_assert(IMAGE_CAPACITY <= 0xFFFF, "every offset fits 16 bits and four hexadecimal digits");

/// The driver file in memory. Bytes at and beyond `size` are zero.
struct driver_image {
    std::array<std::uint8_t, IMAGE_CAPACITY> bytes;
    std::uint16_t size;
};

/// One named replacement: every occurrence of the `length` bytes at
/// `pattern` becomes the `length` bytes at `replacement`.
struct patch_entry {
    std::string_view label;
    std::uint16_t length;
    const std::uint8_t* pattern;
    const std::uint8_t* replacement;
};

/// The entries in the order they are applied.
struct patch_set {
    const patch_entry* entries;
    std::size_t count;
};

}  // namespace mkvesa
