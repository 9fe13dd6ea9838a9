// The run: the driver converted, then its companions copied.
#pragma once

#include <cstddef>

#include "run_types.h"

namespace mkvesa {

/// The run's files and the driver image, which run_converter holds and
/// hands to each step.
struct run_state;

/// The whole run: converts the driver, then copies the companions, stopping
/// at the first failure, and writes the message that names it. Returns the
/// exit status, 0 or 1.
int run_converter(const variant_profile& profile);

/// The first step: loads the source driver, patches it and writes the
/// target driver.
run_failure convert_driver(const variant_profile& profile, run_state& run);

/// A later step: copies the run's file `source` to its file `target`, byte
/// for byte.
run_failure copy_file(run_state& run, std::size_t source, std::size_t target);

}  // namespace mkvesa
