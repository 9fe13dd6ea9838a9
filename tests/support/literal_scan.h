// The patch algorithm as stated, offset by offset: the engine's reference.
#pragma once

#include "patch_engine.h"

namespace mkvesa::testing {

/// The patch algorithm exactly as stated, offset after offset with a full
/// comparison at each: the reference the engine's search must agree with.
/// Reports on the console, as the engine does.
void literal_apply_patch(driver_image& image, const patch_entry& entry);
void literal_apply_patch_set(driver_image& image, patch_set set);

}  // namespace mkvesa::testing
