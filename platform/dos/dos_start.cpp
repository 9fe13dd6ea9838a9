// The start of a .COM program: DOS loads it at offset 100h of one segment
// that holds code, data and stack, with SP at the segment's top. Clears the
// zero-initialised data, calls main and exits with its status as the
// ERRORLEVEL.
#include <cstdint>

#include "int21.h"

int main();

extern "C" [[noreturn]] void run_main() {
    mkvesa::dos::registers r{static_cast<std::uint16_t>(0x4C00 | (main() & 0xFF)), 0, 0, 0, 0, 0};
    (void)mkvesa::dos::int21(r);
    __builtin_unreachable();
}

asm(R"(
    .section .text.start, "ax", @progbits
    .globl _start
_start:
    cld
    movzwl %sp, %esp
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    calll run_main
)");
