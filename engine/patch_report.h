// The lines a search reports as it applies entries, the same for every
// search: below both, so that the engine's files include one way only.
#pragma once

#include <cstddef>

#include "patch_types.h"

namespace mkvesa {

/// "Patching LABEL at OFFSET", the offset as four hexadecimal digits, on
/// standard output.
void report_applied(const patch_entry& entry, std::size_t offset);

/// "!! Not applied: LABEL" on standard error.
void report_not_applied(const patch_entry& entry);

}  // namespace mkvesa
