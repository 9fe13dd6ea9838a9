// The patch algorithm as stated, offset by offset: the engine's reference.
#pragma once

#include <string>

#include "patch_engine.h"

namespace mkvesa::testing {

/// The patch algorithm exactly as stated, offset after offset with a full
/// comparison at each: the reference the engine's search must agree with.
/// Reports on the console, as the engine does.
void plain_apply_patch(driver_image& image, const patch_entry& entry);
void plain_apply_patch_set(driver_image& image, patch_set set);

/// What the engine and the plain scan each made of one image and one set:
/// the image each left, and each one's report, both streams in one in the
/// order written.
struct two_ways {
    driver_image engine;
    driver_image plain;
    std::string engine_report;
    std::string plain_report;

    bool agree() const {
        return engine.size == plain.size && engine.bytes == plain.bytes && engine_report == plain_report;
    }
};

/// Applies the set to a copy of the image with the engine, and to another
/// with the plain scan.
two_ways apply_both_ways(const driver_image& image, patch_set set);

}  // namespace mkvesa::testing
