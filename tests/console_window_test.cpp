// The Windows program's decision, which needs no Windows to be tested.
#include "windows/console_window.h"

#include <gtest/gtest.h>

namespace mkvesa::testing {
namespace {

// The Windows program waits for a key only in a console window of its own
// whose three streams are all that console: started from Explorer.
TEST(ConsoleWindow, WaitsOnlyInAConsoleOfItsOwnWithNoStreamRedirected) {
    struct started {
        const char* how;
        unsigned long console_processes;
        bool input, output, error;
        bool waits;
    };
    const started cases[] = {
        {"from Explorer", 1, true, true, true, true},
        {"from a Command Prompt", 2, true, true, true, false},
        {"from a script run by a shell and its interpreter", 3, true, true, true, false},
        {"with no console at all", 0, false, false, false, false},
        {"alone, input redirected", 1, false, true, true, false},
        {"alone, output redirected", 1, true, false, true, false},
        {"alone, errors redirected", 1, true, true, false, false},
        {"alone, everything redirected", 1, false, false, false, false},
        {"from a console, output redirected", 2, true, false, true, false},
    };
    for (const started& c : cases) {
        EXPECT_EQ(platform::waits_before_closing(c.console_processes, c.input, c.output, c.error), c.waits) << c.how;
    }
}

// Ctrl+C or Ctrl+Break while the run goes on ends it with 1: a target may
// not be whole. At the closing prompt the run has ended, and the program
// exits with the status it set, as a key would leave it.
TEST(ConsoleWindow, AnInterruptionAtTheClosingPromptKeepsTheRunsStatus) {
    struct interrupted {
        const char* when;
        bool run_ended;
        int run_status;
        int exit_status;
    };
    const interrupted cases[] = {
        {"during a run that would succeed", false, 0, 1},
        {"during a run that would fail", false, 1, 1},
        {"at the prompt after a run that wrote everything", true, 0, 0},
        {"at the prompt after a run that failed", true, 1, 1},
    };
    for (const interrupted& c : cases) {
        EXPECT_EQ(platform::status_after_interruption(c.run_ended, c.run_status), c.exit_status) << c.when;
    }
}

}  // namespace
}  // namespace mkvesa::testing
