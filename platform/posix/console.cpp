// What a POSIX host adds to the C library's console: one that survives a
// closed standard stream, a reader going away and a file-size limit.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "libc_console.h"
#include "platform.h"

namespace mkvesa::platform {

void start() {
    // A file opened while a standard stream is closed would take its number,
    // and the report would be written into it.
    for (int standard = 0; standard <= 2; ++standard) {
        if (fcntl(standard, F_GETFD) != -1 || errno != EBADF) continue;
        const int placeholder = open("/dev/null", O_RDWR);
        if (placeholder > 2) (void)::close(placeholder);
    }
    // A reader that has gone away must not end the conversion; writes to
    // it fail instead, and the lines are dropped.
    (void)std::signal(SIGPIPE, SIG_IGN);
    // Past a file-size limit a write must fail and say so, not end the run
    // without a word.
    (void)std::signal(SIGXFSZ, SIG_IGN);
    use_unbuffered_console();
}

void finish() {}

}  // namespace mkvesa::platform
