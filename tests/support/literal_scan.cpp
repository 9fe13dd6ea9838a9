#include "literal_scan.h"

#include <cstring>

namespace mkvesa::testing {

void literal_apply_patch(driver_image& image, const patch_entry& entry, report_streams streams) {
    bool applied = false;
    const int label_length = static_cast<int>(entry.label.size());
    for (long i = 0; i <= static_cast<long>(image.size) - entry.length; ++i) {
        if (std::memcmp(&image.bytes[i], entry.pattern.bytes.data(), entry.length) == 0) {
            std::fprintf(streams.out, "Patching %.*s at %04lx\n", label_length, entry.label.data(), i);
            std::memcpy(&image.bytes[i], entry.replacement.bytes.data(), entry.length);
            applied = true;
        }
    }
    if (!applied) std::fprintf(streams.err, "!! Not applied: %.*s\n", label_length, entry.label.data());
}

void literal_apply_patch_set(driver_image& image, patch_set set, report_streams streams) {
    for (std::size_t k = 0; k < set.count; ++k) literal_apply_patch(image, set.entries[k], streams);
}

}  // namespace mkvesa::testing
