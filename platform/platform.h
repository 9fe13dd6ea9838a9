// The run's one door to the world: files in the current folder and the
// console. Each host implements it in a folder of its own (libc/ with posix/
// or windows/, dos/, web/); the build picks the folder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mkvesa::platform {

/// Long enough for any 8.3 name and its terminating NUL.
inline constexpr std::size_t FILE_NAME_CAPACITY = 13;

/// A name in the current folder, NUL-terminated.
struct file_name {
    std::array<char, FILE_NAME_CAPACITY> text;
};

/// The most names one find_names call takes: all that a run uses.
inline constexpr std::size_t NAMES_AT_ONCE = 6;

/// An open file. At most a few are open at once: a source and its target.
struct file {
    int handle;
};

enum class console : std::uint8_t { out, err };

/// Prepares the console (each message goes out whole, in one write) and
/// makes sure that a closed or failing console never ends the process.
void start();

/// Writes one message to the console, whole. A message that cannot be
/// written is dropped: the report is not the product.
void write_console(console stream, std::string_view text);

/// Finds what each name refers to in the current folder, as a file system
/// that ignores case would: the entry of exactly that name if there is one,
/// else the entry whose name equals it ignoring ASCII case (the first in
/// byte order if several do), else the name itself, which is then a new
/// file. Where the file system ignores case, or the folder cannot be
/// listed, every name stays as given. Each name fits a file_name; at most
/// NAMES_AT_ONCE names.
void find_names(const char* const* names, file_name* found, std::size_t count);

/// True when both names lead to one existing file (a link, or a second name
/// for the same file); false when they do not or either does not exist.
bool same_file(const char* first, const char* second);

/// Opens an existing file for binary reading. False when it cannot.
bool open_for_reading(const char* name, file& opened);

/// Creates a file, or truncates an existing one, for binary writing. False
/// when it cannot.
bool create_for_writing(const char* name, file& created);

/// Reads up to `capacity` bytes and sets `got` to the count delivered, 0
/// only at the end of the file. False on a read error.
bool read(file source, std::uint8_t* into, std::size_t capacity, std::size_t& got);

/// Writes all `count` bytes. False unless the file took every one.
bool write(file target, const std::uint8_t* bytes, std::size_t count);

/// Closes the file. For a file that was written, true only when every byte
/// written has reached it: a full disk may show only here.
bool close(file opened);

}  // namespace mkvesa::platform
