// What the DOS test tools share: the command tail as words, standard
// streams sent to a file, running a program and leaving with a status.
#pragma once

#include <cstdint>

#include "int21.h"

namespace mkvesa::dos::tool {

inline constexpr std::size_t WORD_CAPACITY = 64;

struct exec_block {
    std::uint16_t environment;  // 0: the child gets a copy of ours
    std::uint16_t tail_offset;
    std::uint16_t tail_segment;
    std::uint16_t fcb1_offset;
    std::uint16_t fcb1_segment;
    std::uint16_t fcb2_offset;
    std::uint16_t fcb2_segment;
};

inline std::uint16_t our_segment() {
    std::uint16_t segment = 0;
    asm volatile("movw %%cs, %0" : "=r"(segment));
    return segment;
}

[[noreturn]] inline void exit_with(std::uint8_t status) {
    registers r{static_cast<std::uint16_t>(0x4C00 | status), 0, 0, 0, 0, 0};
    (void)int21(r);
    __builtin_unreachable();
}

/// Splits the command tail in the program segment prefix into at most
/// `most` words; returns how many it found.
inline int split_command_tail(char (*words)[WORD_CAPACITY], int most) {
    // DOS puts the program segment prefix at offset 0 of the one segment.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    const auto* tail = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(0x81));
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    const int length = *reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(0x80));
    int count = 0;
    int at = 0;
    while (at < length && count < most) {
        while (at < length && tail[at] == ' ') ++at;
        std::size_t used = 0;
        while (at < length && tail[at] != ' ' && tail[at] != '\r' && used + 1 < WORD_CAPACITY)
            words[count][used++] = tail[at++];
        if (used == 0) break;
        words[count++][used] = '\0';
    }
    return count;
}

/// Sends standard error, and standard output too when `both`, to a new
/// file of this name. False when it cannot.
inline bool send_to_file(const char* name, bool both) {
    registers create{0x3C00, 0, 0, near(name), 0, 0};
    if (!int21(create)) return false;
    const std::uint16_t file = create.ax;
    registers duplicate{0x4600, file, 2, 0, 0, 0};
    if (!int21(duplicate)) return false;
    registers duplicate_out{0x4600, file, 1, 0, 0, 0};
    if (both && !int21(duplicate_out)) return false;
    registers close{0x3E00, file, 0, 0, 0, 0};
    return int21(close);
}

/// Runs a program (a file name with its extension) with an empty command
/// tail; returns its exit status, or -1 when DOS cannot run it.
inline int run_program(const char* program) {
    static const char empty_tail[2] = {0, '\r'};
    static char empty_fcb[16];
    static exec_block block;
    static std::uint32_t saved_stack;
    const std::uint16_t segment = our_segment();
    block = {0, near(empty_tail), segment, near(empty_fcb), segment, near(empty_fcb), segment};
    std::uint8_t carry = 0;
    std::uint16_t function = 0x4B00;
    std::uint16_t name = near(program);
    std::uint16_t parameters = near(&block);
    // DOS before 3.0 loses every register in EXEC, the stack included;
    // restore the segments and the stack from CS. Every general register
    // may come back changed.
    asm volatile(
        "movl %%esp, %[saved]\n\t"
        "int $0x21\n\t"
        "movw %%cs, %%bx\n\t"
        "movw %%bx, %%ds\n\t"
        "movw %%bx, %%es\n\t"
        "movw %%bx, %%ss\n\t"
        "movl %[saved], %%esp\n\t"
        "setc %[carry]"
        : [carry] "=qm"(carry), [saved] "=m"(saved_stack), "+a"(function), "+d"(name), "+b"(parameters)
        :
        : "memory", "cc", "ecx", "esi", "edi", "ebp");
    if (carry != 0) return -1;
    registers status{0x4D00, 0, 0, 0, 0, 0};
    (void)int21(status);
    return status.ax & 0xFF;
}

}  // namespace mkvesa::dos::tool
