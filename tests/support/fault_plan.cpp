/*
 * Holds one plan, a counter for each kind of call and a log as file-wide state, which a callback
 * given to the platform consults and updates. Setting a plan clears the counters and the log
 * before the callback is installed.
 */
#include "fault_plan.h"

#include <array>

namespace mkvesa::testing {
namespace {

fault_plan plan;
std::array<std::size_t, CALL_KINDS> calls_of_kind;
std::array<call_record, 512> calls;
std::size_t calls_used;

// Counts and records each call but a same-file question, and says what the
// plan makes of it.
platform::outcome follow_plan(platform::call kind, std::size_t file) {
    if (kind == platform::call::same_file) {
        return plan.every_file_the_same ? platform::outcome::fails : platform::outcome::as_usual;
    }
    // A full log drops further calls, but counting goes on, so an nth beyond 512 still takes
    // effect.
    if (calls_used < calls.size()) calls[calls_used++] = {kind, file};
    const std::size_t made = ++calls_of_kind[static_cast<std::size_t>(kind)];
    // The count is raised before this test, so it starts at 1 and an nth of 0 matches no call.
    if (plan.failing != kind || plan.nth != made) return platform::outcome::as_usual;
    return plan.write_comes_up_short ? platform::outcome::fails_halfway : platform::outcome::fails;
}

}  // namespace

void set_fault_plan(const fault_plan& planned) {
    plan = planned;
    calls_of_kind = {};
    calls_used = 0;
    platform::watch_calls(follow_plan);
}

std::size_t calls_recorded() {
    return calls_used;
}

call_record recorded_call(std::size_t index) {
    return calls[index];
}

}  // namespace mkvesa::testing
