// CAPTURE E|B FILE PROGRAM: runs PROGRAM (a file name with its extension)
// with standard error, or with both standard output and standard error
// (B), going to FILE, and exits with PROGRAM's exit status. The DOS shell
// cannot redirect standard error; the tests in DOSBox need it.
#include <cstdint>
#include <initializer_list>

#include "int21.h"

namespace {

using mkvesa::dos::int21;
using mkvesa::dos::near;
using mkvesa::dos::registers;

struct exec_block {
    std::uint16_t environment;  // 0: the child gets a copy of ours
    std::uint16_t tail_offset;
    std::uint16_t tail_segment;
    std::uint16_t fcb1_offset;
    std::uint16_t fcb1_segment;
    std::uint16_t fcb2_offset;
    std::uint16_t fcb2_segment;
};

char words[3][64];
const char empty_tail[2] = {0, '\r'};
char empty_fcb[16];
exec_block block;
std::uint32_t saved_stack;

std::uint16_t our_segment() {
    std::uint16_t segment = 0;
    asm volatile("movw %%cs, %0" : "=r"(segment));
    return segment;
}

[[noreturn]] void exit_with(std::uint8_t status) {
    registers r{static_cast<std::uint16_t>(0x4C00 | status), 0, 0, 0, 0, 0};
    (void)int21(r);
    __builtin_unreachable();
}

// Splits the command tail in the program segment prefix into words.
int split_command_tail() {
    // DOS puts the program segment prefix at offset 0 of the one segment.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    const auto* tail = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(0x81));
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    const int length = *reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(0x80));
    int count = 0;
    int at = 0;
    while (at < length && count < 3) {
        while (at < length && tail[at] == ' ') ++at;
        int used = 0;
        while (at < length && tail[at] != ' ' && tail[at] != '\r' && used < 63) words[count][used++] = tail[at++];
        if (used == 0) break;
        words[count++][used] = '\0';
    }
    return count;
}

}  // namespace

int main() {
    if (split_command_tail() != 3) exit_with(255);
    const bool both = words[0][0] == 'B' || words[0][0] == 'b';

    // A .COM program owns all memory; keep 64 KB so the child can load.
    registers shrink{0x4A00, 0x1000, 0, 0, 0, 0};
    (void)int21(shrink);

    registers create{0x3C00, 0, 0, near(words[1]), 0, 0};
    if (!int21(create)) exit_with(254);
    const std::uint16_t file = create.ax;
    for (const std::uint16_t standard : {std::uint16_t{2}, std::uint16_t{1}}) {
        if (standard == 1 && !both) continue;
        registers duplicate{0x4600, file, standard, 0, 0, 0};
        if (!int21(duplicate)) exit_with(253);
    }
    registers close{0x3E00, file, 0, 0, 0, 0};
    (void)int21(close);

    const std::uint16_t segment = our_segment();
    block = {0, near(empty_tail), segment, near(empty_fcb), segment, near(empty_fcb), segment};
    std::uint8_t carry = 0;
    // DOS before 3.0 loses every register in EXEC, the stack included;
    // restore the segments and the stack from CS.
    asm volatile(
        "movl %%esp, %[saved]\n\t"
        "int $0x21\n\t"
        "movw %%cs, %%bx\n\t"
        "movw %%bx, %%ds\n\t"
        "movw %%bx, %%es\n\t"
        "movw %%bx, %%ss\n\t"
        "movl %[saved], %%esp\n\t"
        "setc %[carry]"
        : [carry] "=qm"(carry), [saved] "=m"(saved_stack)
        : "a"(std::uint16_t{0x4B00}), "d"(near(words[2])), "b"(near(&block))
        : "memory", "cc", "ecx", "esi", "edi", "ebp");
    if (carry != 0) exit_with(252);

    registers status{0x4D00, 0, 0, 0, 0, 0};
    (void)int21(status);
    exit_with(static_cast<std::uint8_t>(status.ax & 0xFF));
}
