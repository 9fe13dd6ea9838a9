// Feeds the input, as a driver image of 0 to IMAGE_CAPACITY bytes, through
// both shipped patch sets, and stops unless the engine leaves the same bytes
// and reports the same lines as the plain scan, with the size unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ega_variant.h"
#include "plain_scan.h"
#include "vga_variant.h"

namespace {

mkvesa::driver_image image;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t image_size = std::min(size, mkvesa::IMAGE_CAPACITY);
    for (const mkvesa::variant_profile* profile : {&mkvesa::ega_variant, &mkvesa::vga_variant}) {
        image.bytes.fill(0);
        if (image_size != 0) std::memcpy(image.bytes.data(), data, image_size);
        image.size = static_cast<std::uint16_t>(image_size);
        if (!mkvesa::testing::apply_both_ways(image, profile->patch_set).agree()) std::abort();
    }
    return 0;
}
