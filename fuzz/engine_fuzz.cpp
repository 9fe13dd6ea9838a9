// Builds a small patch set and an image from the input, applies the set with
// the engine and with the plain scan, and stops on any difference in the
// bytes left or the lines reported.
//
// Input: a count byte (entries = 1 + count % 8), then per entry a length
// byte (length = byte % 9), the pattern and the replacement; the rest is the
// image, at most IMAGE_CAPACITY bytes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "plain_scan.h"

namespace {

constexpr std::size_t MAX_ENTRIES = 8;
constexpr std::size_t MAX_LENGTH = 8;
constexpr const char* LABELS[MAX_ENTRIES] = {"e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7"};

mkvesa::driver_image image;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::array<mkvesa::patch_entry, MAX_ENTRIES> entries{};
    const std::size_t count = 1 + data[0] % MAX_ENTRIES;
    std::size_t at = 1;
    for (std::size_t k = 0; k < count; ++k) {
        if (at >= size) return 0;
        const std::size_t length = data[at++] % (MAX_LENGTH + 1);
        if (size - at < 2 * length) return 0;
        mkvesa::patch_entry& entry = entries[k];
        entry.label = LABELS[k];
        entry.length = static_cast<std::uint16_t>(length);
        entry.pattern = data + at;
        entry.replacement = data + at + length;
        at += 2 * length;
    }
    const std::size_t image_size = std::min(size - at, mkvesa::IMAGE_CAPACITY);

    image.bytes.fill(0);
    std::memcpy(image.bytes.data(), data + at, image_size);
    image.size = static_cast<std::uint16_t>(image_size);
    if (!mkvesa::testing::apply_both_ways(image, {entries.data(), count}).agree()) std::abort();
    return 0;
}
