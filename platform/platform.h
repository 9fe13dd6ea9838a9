// The run's one door to the world: files in the current folder and the
// console. Each host implements it in a folder of its own; the folder's
// CMakeLists.txt names the host, and the table below takes that host's
// headers: what an open file is (open_file.h), how one is told from
// another (file_identity.h), what an interruption leaves (interruption.h)
// and what the outcome notes (run_outcome.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(MKVESA_PLATFORM_POSIX)  // the C library, on Linux and other POSIX hosts
#include "libc/interruption.h"
#include "libc/open_file.h"
#include "libc/run_outcome.h"
#include "posix/file_identity.h"
#elif defined(MKVESA_PLATFORM_WINDOWS)  // the C library, on Windows
#include "libc/interruption.h"
#include "libc/open_file.h"
#include "libc/run_outcome.h"
#include "windows/file_identity.h"
#elif defined(MKVESA_PLATFORM_DOS)  // INT 21h
#include "dos/file_identity.h"
#include "dos/interruption.h"
#include "dos/open_file.h"
#include "dos/run_outcome.h"
#elif defined(MKVESA_PLATFORM_MEMORY)  // files in memory: the page and the tests
#include "memory/file_identity.h"
#include "memory/interruption.h"
#include "memory/open_file.h"
#include "memory/run_outcome.h"
#else
#error "no platform named: build through a folder of platform/"
#endif

namespace mkvesa::platform {

/// Long enough for any 8.3 name and its terminating NUL.
inline constexpr std::size_t FILE_NAME_CAPACITY = 13;

/// A name in the current folder, NUL-terminated.
struct file_name {
    std::array<char, FILE_NAME_CAPACITY> text;
};

/// The most names one find_names call takes: all that a run uses.
inline constexpr std::size_t NAMES_AT_ONCE = 6;

enum class console : std::uint8_t { out, err };

/// Prepares the console (each message goes out whole, in one write) and
/// makes sure that a closed or failing console never ends the process.
void start();

/// Ends the run as the host's users expect: where the program's console
/// window closes when it ends (Windows, started from Explorer), it asks for
/// a key first, and the program still exits with the run's `exit_status`,
/// however the prompt is left. Elsewhere it does nothing.
void finish(int exit_status);

/// The most text one write_console call takes: every message the run
/// writes fits, and a longer one goes out in blocks of this size.
inline constexpr std::size_t MESSAGE_CAPACITY = 128;

/// Writes one message of at most MESSAGE_CAPACITY bytes to the console,
/// whole. A message that cannot be written is dropped: the report is not
/// the product.
void write_console(console stream, std::string_view text);

/// The identity of a console stream where it is a file (the shell sent it
/// into one), so that the run can tell it among its own files. False where
/// it is none, or the host cannot say.
bool identify_console(console stream, file_identity& identity);

/// Drops every later message to the stream: it is one of the run's files,
/// which its lines would change.
void mute_console(console stream);

/// Lets the stream's messages through again, for a run's last words once
/// it has stopped and writes none of its files more.
void unmute_console(console stream);

/// Finds what each name refers to in the current folder, as a file system
/// that ignores case would: the entry of exactly that name if there is one,
/// else the entry whose name equals it ignoring ASCII case (the first in
/// byte order if several do), else the name itself, which is then a new
/// file. Where the file system ignores case, or the folder cannot be
/// listed, every name stays as given. Each name fits a file_name; at most
/// NAMES_AT_ONCE names.
void find_names(const char* const* names, file_name* found, std::size_t count);

/// Opens an existing file for binary reading. False when it cannot.
bool open_for_reading(const char* name, file& opened);

/// Opens a file for binary writing, creating it where there is none, and
/// leaves an existing one as it is: the run first makes sure the open file
/// is none of its others, then truncates it. False when it cannot.
bool open_for_writing(const char* name, file& opened);

/// Removes a target the run made and then refused before writing to it
/// (it is an earlier file of the run, through a link that led nowhere),
/// where the host can tell that its name still leads to that very empty
/// file: no later run may take it for a source. Elsewhere it stays.
void take_back(file opened);

/// Cuts a file opened for writing to no bytes. A file that has no length
/// to cut (a device) is left as it is. False when it cannot.
bool truncate(file opened);

/// What tells an open file from every other, whatever name it was opened
/// under. False when the system cannot say.
bool identify(file opened, file_identity& identity);

/// The identity of the existing file a name leads to now. False when there
/// is none.
bool identify_name(const char* name, file_identity& identity);

/// True when both identities are one file.
bool same_file(const file_identity& first, const file_identity& second);

/// Reads up to `capacity` bytes and sets `got` to the count delivered, 0
/// only at the end of the file. False on a read error.
bool read(file source, std::uint8_t* into, std::size_t capacity, std::size_t& got);

/// Writes all `count` bytes. False unless the file took every one.
bool write(file target, const std::uint8_t* bytes, std::size_t count);

/// Closes the file. For a file that was written, true only when every byte
/// written has reached it: a full disk may show only here.
bool close(file opened);

/// Closes a target the run could not write whole (its source failed part
/// way) without naming it, where NEW_FILES_NAMED_WHEN_WHOLE: a new file
/// there gets its name only at its close. Elsewhere a target is written
/// under its name and stays as far as it was written, as cp leaves one;
/// the run closes it as any other.
void abandon(file opened);

}  // namespace mkvesa::platform
