// The console through MS-DOS: text as DOS writes it, in CR LF.
#include <array>
#include <cstring>

#include "int21.h"
#include "platform.h"

namespace mkvesa::platform {

void start() {}

void finish(int /*exit_status*/) {}

// DOS keeps no table of open files to tell a redirected console's file by.
bool identify_console(console /*stream*/, file_identity& /*identity*/) {
    return false;
}

void mute_console(console /*stream*/) {}

void unmute_console(console /*stream*/) {}

void write_console(console stream, std::string_view text) {
    // DOS writes text as it is given: each newline goes out as CR LF, and
    // the whole message in one call, so the two streams keep their order.
    // Room for the longest message with every byte a newline, CR LF each;
    // the text between newlines goes over in blocks.
    static std::array<char, 2 * MESSAGE_CAPACITY> line;
    if (text.empty()) return;
    if (text.size() > MESSAGE_CAPACITY) text.remove_suffix(text.size() - MESSAGE_CAPACITY);
    std::size_t used = 0;
    for (;;) {
        const void* const newline = std::memchr(text.data(), '\n', text.size());
        const char* const stop = newline == nullptr ? text.data() + text.size() : static_cast<const char*>(newline);
        const auto run = static_cast<std::size_t>(stop - text.data());
        std::memcpy(line.data() + used, text.data(), run);
        used += run;
        if (newline == nullptr) break;
        line[used++] = '\r';
        line[used++] = '\n';
        text.remove_prefix(run + 1);
    }
    dos::registers r{0x4000, stream == console::out ? std::uint16_t{1} : std::uint16_t{2},
                     static_cast<std::uint16_t>(used), dos::near(line.data()), 0, 0};
    (void)dos::int21(r);  // a report line that cannot be written is dropped
}

}  // namespace mkvesa::platform
