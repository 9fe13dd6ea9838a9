// What the in-memory platform adds, for the page and for the tests: handing
// files over, taking the report and the written files back, and a watcher a
// test may set on the calls (its plan of failures lives in the tests).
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

/// The calls through the door, as a watcher sees them.
enum class call : std::uint8_t {
    open_for_reading, open_for_writing, truncate, identify, identify_name, read, write, close, same_file
};

/// What a watcher makes of a call: it goes as usual, or it fails; a failing
/// write takes half its bytes first when it fails halfway. A same-file
/// question that "fails" answers that the two are one file.
enum class outcome : std::uint8_t { as_usual, fails, fails_halfway };

/// Told of each call before it does anything, with the held file it is on
/// (files_held() when it is on none, such as a name that is no file).
using call_watcher = outcome (*)(call kind, std::size_t file);

/// Forgets every file and the report, for a new run, and any watcher.
void reset_files();

/// Lets `watching` decide each call from now on; nullptr: none, as the page runs.
void watch_calls(call_watcher watching);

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
