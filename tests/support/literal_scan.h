#pragma once

#include "patch_engine.h"

namespace mkvesa::testing {

/// The patch algorithm exactly as stated, offset after offset with a full
/// comparison at each: the reference the engine's search must agree with.
void literal_apply_patch(driver_image& image, const patch_entry& entry, report_streams streams);
void literal_apply_patch_set(driver_image& image, patch_set set, report_streams streams);

}  // namespace mkvesa::testing
