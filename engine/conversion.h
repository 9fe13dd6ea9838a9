// The run: the driver converted, then its companions copied.
#pragma once

#include <cstddef>

#include "run_types.h"

namespace mkvesa {

/// The whole run: converts the driver (loads the source, patches it, writes
/// the target), then copies each companion byte for byte, stopping at the
/// first failure, and writes the message that names it. Returns the exit
/// status, 0 or 1.
int run_converter(const variant_profile& profile);

}  // namespace mkvesa
