// What Windows adds to the C library's console: a window that Explorer
// opened for the program alone stays until the user has read the report,
// and Ctrl+C or Ctrl+Break ends the run only after it has said which target
// it leaves not whole.
#include <conio.h>
#include <io.h>
#include <windows.h>

#include "console_window.h"
#include "libc_console.h"
#include "platform.h"

namespace mkvesa::platform {
namespace {

// NUL is a character device too, but no console: it has no console mode.
bool is_console(DWORD standard_stream) {
    const HANDLE handle = GetStdHandle(standard_stream);
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetFileType(handle) == FILE_TYPE_CHAR &&
           GetConsoleMode(handle, &mode) != 0;
}

// Windows runs the handler on a thread of its own, beside the run: the run
// holds this lock while it changes a target and its note together, and the
// handler takes it and never gives it back.
SRWLOCK target_lock = SRWLOCK_INIT;

// Set once the run has ended, before the closing prompt.
volatile LONG run_ended = 0;
volatile LONG run_status = 1;

// A target the run made and has not written to yet is removed: what the
// run leaves is then what was there. Its handle goes first, as Windows
// removes no file that is open without leave to.
bool remove_made(const interrupted_target& target) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(target.descriptor));
    LARGE_INTEGER size{};
    if (handle == INVALID_HANDLE_VALUE || GetFileSizeEx(handle, &size) == 0 || size.QuadPart != 0) return false;
    (void)CloseHandle(handle);  // never written to
    return DeleteFileA(target.name) != 0;
}

BOOL WINAPI on_interruption(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    AcquireSRWLockExclusive(&target_lock);
    const interrupted_target target = target_at_interruption();
    const bool named = target.step == interruption_step::name_target ||
                       (target.step == interruption_step::remove_if_empty && !remove_made(target));
    // The line's newline goes out as CR LF, as every line of the console does.
    std::string_view line = target.line;
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (named) {
        (void)WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        (void)WriteFile(err, "\r\n", 2, &written, nullptr);
    }
    ExitProcess(static_cast<UINT>(status_after_interruption(run_ended != 0, run_status)));
}

}  // namespace

void start() {
    (void)SetConsoleCtrlHandler(on_interruption, TRUE);
    use_unbuffered_console();
}

void finish(int exit_status) {
    run_status = exit_status;
    run_ended = 1;
    DWORD processes[2];
    const DWORD sharing = GetConsoleProcessList(processes, 2);
    if (!waits_before_closing(sharing, is_console(STD_INPUT_HANDLE), is_console(STD_OUTPUT_HANDLE),
                              is_console(STD_ERROR_HANDLE))) {
        return;
    }
    write_console(console::err, CLOSE_PROMPT);
    (void)_getch();
}

void hold_interruptions() {
    AcquireSRWLockExclusive(&target_lock);
}

void release_interruptions() {
    ReleaseSRWLockExclusive(&target_lock);
}

}  // namespace mkvesa::platform
