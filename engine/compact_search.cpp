#include <cstring>

#include "search.h"

// The plain scan, with the library's byte search to skip to each offset
// that holds the pattern's first byte. It keeps no state beyond the image,
// so it fits where the indexed search's tables do not.

namespace mkvesa {

void search_and_replace(driver_image& image, const patch_entry* entries, std::size_t count) {
    std::uint8_t* const bytes = image.bytes.data();
    for (const patch_entry* entry = entries; entry != entries + count; ++entry) {
        bool applied = false;
        const std::size_t length = entry->length;
        if (length != 0 && length <= image.size) {
            const std::uint8_t first = entry->pattern[0];
            std::uint8_t* const last_start = bytes + (image.size - length);
            std::uint8_t* at = bytes;
            while (at <= last_start) {
                at = static_cast<std::uint8_t*>(
                    std::memchr(at, first, static_cast<std::size_t>(last_start - at) + 1));
                if (at == nullptr) break;
                if (std::memcmp(at + 1, entry->pattern + 1, length - 1) == 0) {
                    report_applied(*entry, static_cast<std::size_t>(at - bytes));
                    std::memcpy(at, entry->replacement, length);
                    applied = true;
                }
                ++at;
            }
        } else if (length == 0) {
            // An empty pattern matches at every offset up to and including the size.
            for (std::size_t offset = 0; offset <= image.size; ++offset) report_applied(*entry, offset);
            applied = true;
        }
        if (!applied) report_not_applied(*entry);
    }
}

}  // namespace mkvesa
