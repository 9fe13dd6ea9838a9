// The search behind the engine: indexed_search.cpp on hosts with memory to
// spare, compact_search.cpp where code and data share one 64 KB segment.
// The build links one; both give exactly the plain scan's result.
#pragma once

#include <cstddef>

#include "patch_types.h"

namespace mkvesa {

/// Applies the entries in order, as apply_patch does each, and reports each
/// through patch_report.h. One call at a time (patch_engine.h says why).
void search_and_replace(driver_image& image, const patch_entry* entries, std::size_t count);

}  // namespace mkvesa
