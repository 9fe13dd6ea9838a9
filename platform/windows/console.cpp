// What Windows adds to the C library's console: a window that Explorer
// opened for the program alone stays until the user has read the report,
// and an interruption names the target it leaves incomplete.
#include <conio.h>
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

// Ctrl+C and Ctrl+Break: says which target the interruption leaves
// incomplete, if one, and ends the program with status 1. Windows runs this
// on a thread of its own.
BOOL WINAPI on_interruption(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    // The note's newline goes out as CR LF, as every line of the console does.
    std::string_view note = incomplete_note();
    if (!note.empty() && note.back() == '\n') note.remove_suffix(1);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (!note.empty()) {
        (void)WriteFile(err, note.data(), static_cast<DWORD>(note.size()), &written, nullptr);
        (void)WriteFile(err, "\r\n", 2, &written, nullptr);
    }
    ExitProcess(1);
}

}  // namespace

void start() {
    (void)SetConsoleCtrlHandler(on_interruption, TRUE);
    use_unbuffered_console();
}

void finish() {
    DWORD processes[2];
    const DWORD sharing = GetConsoleProcessList(processes, 2);
    if (!waits_before_closing(sharing, is_console(STD_INPUT_HANDLE), is_console(STD_OUTPUT_HANDLE),
                              is_console(STD_ERROR_HANDLE))) {
        return;
    }
    write_console(console::err, CLOSE_PROMPT);
    (void)_getch();
}

}  // namespace mkvesa::platform
