// What each host served by the C library's files provides for them: what
// the C library itself cannot do (open for writing without truncating, cut
// a file, tell one file from another), in the host's own calls.
#pragma once

#include <cstdio>

#include "file_identity.h"

namespace mkvesa::platform {

/// Opens an existing `name` for binary reading. nullptr when it cannot, or
/// when it is no regular file (a FIFO, a device, a folder).
std::FILE* open_stream_for_reading(const char* name);

/// Opens `name` for binary writing, creating it where there is none and
/// keeping an existing file's bytes. nullptr when it cannot, or when it is
/// no regular file. A new file is made `unnamed` where the host can, to be
/// named by name_made_file once whole; else under its name, telling the
/// interruption note so.
std::FILE* open_stream_for_writing(const char* name, bool& unnamed);

/// Gives the unnamed file behind a stream, written whole and flushed, the
/// name `name`. False when it cannot (another file took the name meanwhile).
bool name_made_file(std::FILE* stream, const char* name);

/// Removes the empty file behind a stream the run made, by the name that
/// leads to it now, if that is still the very file. False when it cannot.
bool remove_made_file(std::FILE* stream);

/// Cuts the file behind an unbuffered stream, still at its start, to no bytes.
bool truncate_stream(std::FILE* stream);

/// The identity of the file behind an open stream.
bool identify_stream(std::FILE* stream, file_identity& identity);

/// The identity of the file behind a console stream, where it is a file on
/// a disk: false for a terminal, a pipe, a device or a closed stream.
bool identify_console_stream(std::FILE* stream, file_identity& identity);

}  // namespace mkvesa::platform
