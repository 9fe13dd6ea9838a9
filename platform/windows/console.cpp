// What Windows adds to the C library's console: a window that Explorer
// opened for the program alone stays until the user has read the report.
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

}  // namespace

void start() {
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
