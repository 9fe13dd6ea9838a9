// The fault plan of the tests on the in-memory platform: the nth call of
// one kind fails (a write perhaps halfway), or every two files are one; and
// the calls a run made, in order. The page's platform only lets a watcher
// see the calls; the plan is the tests' own.
#pragma once

#include <cstddef>

#include "memory_files.h"

namespace mkvesa::testing {

/// The kinds of call a plan counts; same-file questions are not among them.
inline constexpr std::size_t CALL_KINDS = 8;

/// What the coming calls are to meet. The `nth` call (from 1) of the kind
/// `failing` fails; 0 fails none. A failing write first takes half its
/// bytes when `write_comes_up_short`. With `every_file_the_same`, any two
/// identities are one file.
struct fault_plan {
    platform::call failing;
    std::size_t nth;
    bool write_comes_up_short;
    bool every_file_the_same;
};

/// One call as the platform saw it: its kind, and the held file it was on.
struct call_record {
    platform::call kind;
    std::size_t file;
};

/// Follows this plan from now on, counting calls afresh. reset_files ends it.
void set_fault_plan(const fault_plan& plan);

/// The calls made since the plan was set, in order; a run makes far fewer
/// than the record holds.
std::size_t calls_recorded();
call_record recorded_call(std::size_t index);

}  // namespace mkvesa::testing
