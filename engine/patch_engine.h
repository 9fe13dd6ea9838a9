// Applying patch entries to the driver image: the engine's entry points,
// above the search that does the work.
//
// The engine keeps its search's state in static storage: it is not
// reentrant, one apply at a time.
#pragma once

#include "patch_types.h"

namespace mkvesa {

/// Replaces every occurrence of the entry's pattern in the image, scanning
/// offsets in ascending order and resuming one byte after each match, and
/// reports each replacement on standard output, or that there was none on
/// standard error. Never fails.
void apply_patch(driver_image& image, const patch_entry& entry);

/// Runs apply_patch for each entry of the set, in order; each entry sees the
/// image as the ones before it left it.
void apply_patch_set(driver_image& image, patch_set set);

}  // namespace mkvesa
