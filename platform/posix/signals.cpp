// What a POSIX host adds to the start of the C library's console: a
// program that survives a closed standard stream, a reader going away and a
// file-size limit, and signals that end the run only after it has said
// which target they leave not whole.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "libc_console.h"
#include "platform.h"

namespace mkvesa::platform {
namespace {

// Every signal that ends a run from outside while it may be writing: the
// keyboard's two, a kill's default, and the terminal closing.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t ending_signals() {
    sigset_t set;
    (void)sigemptyset(&set);
    for (const int signal_number : ENDING_SIGNALS) (void)sigaddset(&set, signal_number);
    return set;
}

sigset_t mask_before_hold;

// Says which target an interruption leaves not whole, if one, then ends
// the program by the same signal, as the shell expects. A target made
// under its name (where the file system makes no unnamed files, or
// through a link that led nowhere) is named too, not removed: another run
// may have opened it meanwhile. Only async-signal-safe calls: write,
// signal, raise.
extern "C" void on_interruption(int signal_number) {
    const interrupted_target target = target_at_interruption();
    if (target.step != interruption_step::nothing) (void)!::write(STDERR_FILENO, target.line.data(), target.line.size());
    (void)std::signal(signal_number, SIG_DFL);
    (void)std::raise(signal_number);
}

// A signal the program was started ignoring (a job started with nohup)
// stays ignored. The handler runs with every ending signal blocked, so a
// second one waits for the first to end the program.
void name_targets_on(int signal_number) {
    struct sigaction action {};
    if (sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) return;
    action = {};
    action.sa_handler = on_interruption;
    action.sa_mask = ending_signals();
    (void)sigaction(signal_number, &action, nullptr);
}

// Fills the lowest closed descriptor with /dev/null, or where that cannot
// be opened (a bare container) with a pipe's ends, which take no byte of a
// file: writes to the read end fail, and to the write end, its reader
// closed or its room full, fail without waiting.
void fill_closed_descriptor() {
    const int placeholder = open("/dev/null", O_RDWR);
    if (placeholder != -1) {
        if (placeholder > 2) (void)::close(placeholder);
        return;
    }
    int ends[2];
    if (pipe(ends) != 0) return;
    for (const int end : ends) {
        if (end > 2) {
            (void)::close(end);
        } else {
            (void)fcntl(end, F_SETFL, O_NONBLOCK);
        }
    }
}

}  // namespace

void start() {
    // A file opened while a standard stream is closed would take its number,
    // and the report would be written into it.
    for (int standard = 0; standard <= 2; ++standard) {
        if (fcntl(standard, F_GETFD) != -1 || errno != EBADF) continue;
        fill_closed_descriptor();
    }
    // A reader that has gone away must not end the conversion; writes to
    // it fail instead, and the lines are dropped.
    (void)std::signal(SIGPIPE, SIG_IGN);
    // Past a file-size limit a write must fail and say so, not end the run
    // without a word.
    (void)std::signal(SIGXFSZ, SIG_IGN);
    for (const int signal_number : ENDING_SIGNALS) name_targets_on(signal_number);
    use_unbuffered_console();
}

void finish(int /*exit_status*/) {}

void hold_interruptions() {
    const sigset_t held = ending_signals();
    (void)sigprocmask(SIG_BLOCK, &held, &mask_before_hold);
}

void release_interruptions() {
    // A signal that came meanwhile is handled here, and finds the note
    // as the file is.
    (void)sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

}  // namespace mkvesa::platform
