// When a Windows console program should wait before its window closes.
// Started from Explorer, the program gets a console of its own, which
// closes the moment the program ends: the user would never see the report.
// Started from a console, a script or with a stream redirected, it must
// never wait. And what it exits with when Ctrl+C ends it, at that prompt or
// before. Kept apart from the Windows calls, so that the decisions can be
// tested anywhere.
#pragma once

namespace mkvesa::platform {

/// True when the console serves this process alone and all three standard
/// streams are that console.
constexpr bool waits_before_closing(unsigned long console_processes, bool input_is_console,
                                    bool output_is_console, bool error_is_console) {
    return console_processes == 1 && input_is_console && output_is_console && error_is_console;
}

/// The exit status when Ctrl+C or Ctrl+Break ends the program: 1 while the
/// run goes on, as its targets may not be whole; once it has ended (at the
/// closing prompt), the status the run set, which a key would have kept.
constexpr int status_after_interruption(bool run_ended, int run_status) {
    return run_ended ? run_status : 1;
}

/// What the program says before it waits.
inline constexpr char CLOSE_PROMPT[] = "Press any key to close this window.\n";

}  // namespace mkvesa::platform
