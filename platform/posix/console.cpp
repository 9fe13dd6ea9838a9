// What a POSIX host adds to the C library's console: one that survives a
// closed standard stream, a reader going away and a file-size limit, and
// names the target an interruption leaves incomplete.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "libc_console.h"
#include "platform.h"

namespace mkvesa::platform {
namespace {

// Says which target an interruption leaves incomplete, if one, then ends
// the program by the same signal, as the shell expects. Only
// async-signal-safe calls: write, signal, raise.
extern "C" void on_interruption(int signal_number) {
    const std::string_view note = incomplete_note();
    if (!note.empty()) (void)!::write(STDERR_FILENO, note.data(), note.size());
    (void)std::signal(signal_number, SIG_DFL);
    (void)std::raise(signal_number);
}

// A signal the program was started ignoring (a job started with nohup)
// stays ignored.
void name_targets_on(int signal_number) {
    struct sigaction action {};
    if (sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) return;
    action = {};
    action.sa_handler = on_interruption;
    (void)sigemptyset(&action.sa_mask);
    (void)sigaction(signal_number, &action, nullptr);
}

}  // namespace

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
    name_targets_on(SIGINT);
    name_targets_on(SIGTERM);
    use_unbuffered_console();
}

void finish() {}

}  // namespace mkvesa::platform
