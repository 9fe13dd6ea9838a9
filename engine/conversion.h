// The run: the driver converted, then its companions copied.
#pragma once

#include <array>
#include <string_view>

#include "patch_engine.h"

namespace mkvesa {

/// A companion file of the driver set, copied unchanged under the new name.
struct companion_pair {
    const char* source;
    const char* target;
};

/// Everything that tells one program from the other: names, messages, patches.
struct variant_profile {
    const char* source_driver;
    const char* target_driver;
    std::array<companion_pair, 2> companions;
    std::string_view announce_text;
    std::string_view read_error_text;
    std::string_view create_error_text;
    std::string_view write_error_text;
    std::string_view too_large_text;
    mkvesa::patch_set patch_set;
};

/// The whole run: converts the driver, then copies the companions, stopping
/// at the first failure. Returns the exit status, 0 or 1.
int run_converter(const variant_profile& profile);

/// Loads the source driver, patches it and writes the target driver.
/// Returns 0, or 1 after writing the message that names the failure.
int convert_driver(const variant_profile& profile);

/// Copies `source` to `target` byte for byte. Returns 0, or 1 after writing
/// the message that names the failure.
int copy_file(const char* source, const char* target);

}  // namespace mkvesa
