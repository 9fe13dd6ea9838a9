/*
 * Forwards both entry points to one search, a single entry as an array of one.
 */
#include "patch_engine.h"

#include "search.h"

namespace mkvesa {

void apply_patch(driver_image& image, const patch_entry& entry) {
    search_and_replace(image, &entry, 1);
}

void apply_patch_set(driver_image& image, patch_set set) {
    search_and_replace(image, set.entries, set.count);
}

}  // namespace mkvesa
