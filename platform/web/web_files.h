// What the in-memory platform adds for the page: handing files over and
// taking the report and the written files back.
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

/// Forgets every file and the report, for a new run.
void reset_files();

/// Makes a file of `size` bytes under `name` (an 8.3 name); returns where
/// its bytes go, or nullptr when there is no room for it.
std::uint8_t* add_file(const char* name, std::size_t size);

/// Everything written to the console, in order: per message a tag byte
/// ('o' for standard output, 'e' for standard error), its length as two
/// bytes, low byte first, and its text.
std::string_view console_record();

/// The files held, those handed over first, then those the run made, in
/// the order it made them.
std::size_t files_held();
const char* held_file_name(std::size_t index);
const std::uint8_t* held_file_bytes(std::size_t index);
std::size_t held_file_size(std::size_t index);

}  // namespace mkvesa::platform
