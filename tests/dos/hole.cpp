// HOLE K FILE PROGRAM: runs PROGRAM (a file name with its extension) in a
// free block of K KB that lies just below a block of this tool's, filled
// with a pattern, with standard error going to FILE. Exits with PROGRAM's
// exit status, or with 250 when the block above the hole or its memory
// record changed: the program wrote beyond the memory DOS gave it. 251:
// the memory could not be arranged; 252: PROGRAM could not be run.
#include <cstring>

#include "dos_tool.h"

namespace {

using namespace mkvesa::dos;

constexpr std::uint8_t PATTERN = 0xA5;
// What a program linked for 64 KB could reach beyond a hole: the memory
// record and at most the first 64 KB of the block above it.
constexpr std::uint16_t WATCHED_BYTES = 0xFFF0;

char words[3][tool::WORD_CAPACITY];
std::uint8_t record_before[16];
std::uint8_t record_after[16];

unsigned number(const char* text) {
    unsigned value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + static_cast<unsigned>(*text - '0');
    return value;
}

// A block of `paragraphs` (48h); 0 when there is none that large, with the
// largest there is in `largest`.
std::uint16_t allocate(std::uint16_t paragraphs, std::uint16_t& largest) {
    registers r{0x4800, paragraphs, 0, 0, 0, 0};
    if (int21(r)) return r.ax;
    largest = r.bx;
    return 0;
}

bool release(std::uint16_t segment) {
    std::uint16_t function = 0x4900;
    std::uint8_t carry = 0;
    asm volatile("pushw %%es\n\tmovw %[segment], %%es\n\tint $0x21\n\tsetc %[carry]\n\tpopw %%es"
                 : [carry] "=qm"(carry), "+a"(function)
                 : [segment] "r"(segment)
                 : "memory", "cc");
    return carry == 0;
}

void fill(std::uint16_t segment, std::uint16_t count) {
    std::uint16_t offset = 0;
    asm volatile("pushw %%es\n\tmovw %[segment], %%es\n\trep stosb\n\tpopw %%es"
                 : "+D"(offset), "+c"(count)
                 : [segment] "r"(segment), "a"(PATTERN)
                 : "memory");
}

bool still_filled(std::uint16_t segment, std::uint16_t count) {
    std::uint16_t offset = 0;
    std::uint8_t differs = 0;
    asm volatile("pushw %%es\n\tmovw %[segment], %%es\n\trepe scasb\n\tsetne %[differs]\n\tpopw %%es"
                 : "+D"(offset), "+c"(count), [differs] "=qm"(differs)
                 : [segment] "r"(segment), "a"(PATTERN)
                 : "memory", "cc");
    return differs == 0;
}

void copy_record(std::uint16_t segment, std::uint8_t* into) {
    std::uint16_t from = 0;
    std::uint16_t to = near(into);
    std::uint16_t count = 16;
    asm volatile("pushw %%ds\n\tmovw %[segment], %%ds\n\trep movsb\n\tpopw %%ds"
                 : "+S"(from), "+D"(to), "+c"(count)
                 : [segment] "r"(segment)
                 : "memory");
}

}  // namespace

int main() {
    if (tool::split_command_tail(words, 3) != 3) tool::exit_with(255);
    const unsigned kilobytes = number(words[0]);
    if (kilobytes == 0 || kilobytes > 512) tool::exit_with(255);

    // Keep this tool's own 64 KB, with its stack at their top.
    registers shrink{0x4A00, 0x1000, 0, 0, 0, 0};
    if (!int21(shrink)) tool::exit_with(251);
    // From the bottom up: room for the copy of the environment DOS makes
    // for the child, a block that keeps that room apart from the hole, the
    // hole, and all the rest, which the program must not touch.
    std::uint16_t largest = 0;
    const std::uint16_t room = allocate(0x40, largest);
    const std::uint16_t apart = allocate(1, largest);
    const std::uint16_t hole = allocate(static_cast<std::uint16_t>(kilobytes * 64), largest);
    if (room == 0 || apart == 0 || hole == 0) tool::exit_with(251);
    (void)allocate(0xFFFF, largest);
    const std::uint16_t above = allocate(largest, largest);
    if (above == 0 || largest < WATCHED_BYTES / 16) tool::exit_with(251);
    fill(above, WATCHED_BYTES);
    copy_record(static_cast<std::uint16_t>(above - 1), record_before);
    if (!release(hole) || !release(room)) tool::exit_with(251);

    if (!tool::send_to_file(words[1], false)) tool::exit_with(254);
    const int status = tool::run_program(words[2]);
    if (status < 0) tool::exit_with(252);

    copy_record(static_cast<std::uint16_t>(above - 1), record_after);
    const bool intact = std::memcmp(record_before, record_after, 16) == 0 && still_filled(above, WATCHED_BYTES);
    tool::exit_with(intact ? static_cast<std::uint8_t>(status) : 250);
}
