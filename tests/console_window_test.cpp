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

}  // namespace
}  // namespace mkvesa::testing
