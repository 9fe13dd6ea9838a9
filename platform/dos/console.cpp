// The console through MS-DOS: text as DOS writes it, in CR LF.
#include <array>

#include "int21.h"
#include "platform.h"

namespace mkvesa::platform {

void start() {}

void finish(int /*exit_status*/) {}

void write_console(console stream, std::string_view text) {
    // DOS writes text as it is given: each newline goes out as CR LF, and
    // the whole message in one call, so the two streams keep their order.
    // Room for the longest message with every byte a newline, CR LF each.
    static std::array<char, 2 * MESSAGE_CAPACITY> line;
    std::size_t used = 0;
    for (const char c : text) {
        if (used + 2 > line.size()) break;
        if (c == '\n') line[used++] = '\r';
        line[used++] = c;
    }
    if (used == 0) return;
    dos::registers r{0x4000, stream == console::out ? std::uint16_t{1} : std::uint16_t{2},
                     static_cast<std::uint16_t>(used), dos::near(line.data()), 0, 0};
    (void)dos::int21(r);  // a report line that cannot be written is dropped
}

}  // namespace mkvesa::platform
