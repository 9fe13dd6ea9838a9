// What the C library's platform adds for the hosts it serves and for tests.
#pragma once

#include <cstdio>

namespace mkvesa::platform {

/// Leaves both console streams unbuffered: a message, written as one
/// block, then goes out in one write and nothing is held back, so on a
/// shared console the lines of both appear in the order written.
void use_unbuffered_console();

/// Sends the console's two streams to these files instead of standard
/// output and standard error; the same file twice gives one shared stream.
void redirect_console(std::FILE* out, std::FILE* err);

}  // namespace mkvesa::platform
