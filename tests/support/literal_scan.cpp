/*
 * Applies patches by comparing the whole pattern at one offset after another, reporting and
 * overwriting each match on the spot. The set version takes one entry through the entire image
 * before the next, so later entries see the replacements of earlier ones.
 */
#include "literal_scan.h"

#include <cstdio>
#include <cstring>

#include "platform.h"

namespace mkvesa::testing {

void literal_apply_patch(driver_image& image, const patch_entry& entry) {
    bool applied = false;
    const int label_length = static_cast<int>(entry.label.size());
    char line[128];
    // The bound is inclusive: a 4-byte pattern in a 10-byte image is tried at offsets 0 to 6, the
    // last of which ends on the final byte.
    for (long i = 0; i <= static_cast<long>(image.size) - entry.length; ++i) {
        if (std::memcmp(&image.bytes[i], entry.pattern, entry.length) == 0) {
            const int length =
                std::snprintf(line, sizeof line, "Patching %.*s at %04lx\n", label_length, entry.label.data(), i);
            platform::write_console(platform::console::out, {line, static_cast<std::size_t>(length)});
            std::memcpy(&image.bytes[i], entry.replacement, entry.length);
            applied = true;
        }
    }
    if (!applied) {
        const int length = std::snprintf(line, sizeof line, "!! Not applied: %.*s\n", label_length, entry.label.data());
        platform::write_console(platform::console::err, {line, static_cast<std::size_t>(length)});
    }
}

void literal_apply_patch_set(driver_image& image, patch_set set) {
    for (std::size_t k = 0; k < set.count; ++k) literal_apply_patch(image, set.entries[k]);
}

}  // namespace mkvesa::testing
