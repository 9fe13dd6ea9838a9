// What the in-memory platform adds, for the page and for the tests: handing
// files over, taking the report and the written files back, and a plan of
// the calls that are to fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mkvesa::platform {

/// The room for every file of a run together: those handed over and those
/// the run writes.
inline constexpr std::size_t ARENA_CAPACITY = 32u << 20;

/// The most files held at once, handed over and written.
inline constexpr std::size_t MOST_FILES = 16;

/// The calls through the door that a fault plan counts.
enum class call : std::uint8_t { open_for_reading, open_for_writing, truncate, identify, identify_name, read, write, close };
inline constexpr std::size_t CALL_KINDS = 8;

/// What the coming calls are to meet. The `nth` call (from 1) of the kind
/// `failing` fails; 0 fails none. A failing write first takes half its
/// bytes when `write_comes_up_short`. With `every_file_the_same`, any two
/// identities are one file. The page runs with the empty plan.
struct fault_plan {
    call failing;
    std::size_t nth;
    bool write_comes_up_short;
    bool every_file_the_same;
};

/// One call as the platform saw it: its kind, and the held file it was on
/// (files_held() when it was on none, such as a name that is no file).
struct call_record {
    call kind;
    std::size_t file;
};

/// Forgets every file and the report, for a new run, and sets the empty plan.
void reset_files();

/// Follows this plan from now on, counting calls afresh.
void set_fault_plan(const fault_plan& plan);

/// The calls made since the plan was set, in order; a run makes far fewer
/// than the record holds.
std::size_t calls_recorded();
call_record recorded_call(std::size_t index);

/// Makes a file of `size` bytes under `name` (an 8.3 name); returns where
/// its bytes go, or nullptr when there is no room for it.
std::uint8_t* add_file(const char* name, std::size_t size);

/// The tag of a message in the report, by the stream it went to.
inline constexpr char OUT_STREAM_TAG = 'o';
inline constexpr char ERR_STREAM_TAG = 'e';

/// Everything written to the console, in order: per message its stream's
/// tag byte, its length as two bytes, low byte first, and its text.
std::string_view console_record();

/// The files held, those handed over first, then those the run made, in
/// the order it made them.
std::size_t files_held();
const char* held_file_name(std::size_t index);
const std::uint8_t* held_file_bytes(std::size_t index);
std::size_t held_file_size(std::size_t index);

}  // namespace mkvesa::platform
