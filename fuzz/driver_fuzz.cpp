// Feeds the input, as a driver image of 0 to IMAGE_CAPACITY bytes, through
// both shipped patch sets, and stops unless the engine leaves the same bytes
// and reports the same lines as the plain scan, with the size unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ega_variant.h"
#include "fuzz_streams.h"
#include "literal_scan.h"
#include "vga_variant.h"

namespace {

mkvesa::driver_image fast_image;
mkvesa::driver_image plain_image;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t image_size = std::min(size, mkvesa::IMAGE_CAPACITY);
    for (const mkvesa::variant_profile* profile : {&mkvesa::ega_variant, &mkvesa::vga_variant}) {
        fast_image.bytes.fill(0);
        if (image_size != 0) std::memcpy(fast_image.bytes.data(), data, image_size);
        fast_image.size = static_cast<std::uint16_t>(image_size);
        plain_image = fast_image;

        std::string fast_lines;
        std::string plain_lines;
        {
            memory_report fast;
            mkvesa::apply_patch_set(fast_image, profile->patch_set);
            fast_lines = fast.text();
        }
        {
            memory_report plain;
            mkvesa::testing::literal_apply_patch_set(plain_image, profile->patch_set);
            plain_lines = plain.text();
        }
        if (fast_image.bytes != plain_image.bytes || fast_image.size != image_size) std::abort();
        if (fast_lines != plain_lines) std::abort();
    }
    return 0;
}
