// The run's plain records: a program's profile, the files of its run and
// what can go wrong with one. Below both the run and the words of its
// failures.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "patch_types.h"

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

/// The files of a run by their place in its list: the inputs (the driver,
/// then the companions), then the targets in the order they are written.
/// Each target is checked against every file before it.
enum run_file_index : std::uint8_t {
    DRIVER_SOURCE,
    GRB_SOURCE,
    LGO_SOURCE,
    DRIVER_TARGET,
    GRB_TARGET,
    LGO_TARGET
};
inline constexpr std::size_t RUN_FILES = 6;

/// The names the run asks for, in the order of its list.
constexpr std::array<const char*, RUN_FILES> run_file_names(const variant_profile& profile) {
    return {profile.source_driver, profile.companions[0].source, profile.companions[1].source,
            profile.target_driver, profile.companions[0].target, profile.companions[1].target};
}

/// True when each of the run's names, with its terminating NUL, fits
/// `capacity` bytes.
constexpr bool names_fit(const variant_profile& profile, std::size_t capacity) {
    for (const char* name : run_file_names(profile)) {
        std::size_t length = 0;
        while (name[length] != '\0') ++length;
        if (length + 1 > capacity) return false;
    }
    return true;
}

/// What went wrong with a file of the run.
enum class failure_kind : std::uint8_t {
    none,
    cannot_open,
    cannot_read,
    too_large,
    same_file,
    cannot_write,
    standard_output,  // the file is where the run's standard output goes
    standard_error,
};

/// A step's result: what went wrong with which file of the run's list, and
/// for a target that is an earlier file of the run, which one it `matched`.
/// The file also names the step: the driver's two are the conversion's, the
/// others a companion's copy.
struct run_failure {
    failure_kind kind;
    std::uint8_t file;
    std::uint8_t matched;
};

}  // namespace mkvesa
