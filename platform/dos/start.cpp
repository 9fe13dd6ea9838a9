// The start of a .COM program: DOS loads it at offset 100h of one segment
// that holds code, data and stack, with SP at the segment's top. Checks that
// the memory DOS gave it reaches that top, clears the zero-initialised data,
// calls main and exits with its status as the ERRORLEVEL; Ctrl-C ends it
// with ERRORLEVEL 1.
#include <cstdint>

#include "int21.h"

int main();

extern "C" [[noreturn]] void run_main() {
    mkvesa::dos::registers r{static_cast<std::uint16_t>(0x4C00 | (main() & 0xFF)), 0, 0, 0, 0, 0};
    (void)mkvesa::dos::int21(r);
    __builtin_unreachable();
}

// DOS gives a .COM program its largest free block, which may be smaller
// than the 64 KB segment it is linked for, and sets SP at FFFEh all the
// same: the first push could land beyond the block, in memory that belongs
// to someone else. So before any push, call or write the start-up compares
// the block's end (the segment at offset 2 of the program segment prefix)
// with its own segment, and in a short block moves the stack inside it to
// say so and leave. The code is 16-bit; movzwl and calll make the 32-bit
// stack pointer and return address that the compiled code expects.
asm(R"(
    .section .text.start, "ax", @progbits
    .globl _start
_start:
    movw 2, %ax
    movw %cs, %dx
    subw %dx, %ax
    cmpw $0x1000, %ax
    jae 1f
    shlw $4, %ax
    movw %ax, %sp
    movw $0x4000, %ax
    movw $2, %bx
    movw $not_enough_memory_end - not_enough_memory, %cx
    movw $not_enough_memory, %dx
    int $0x21
    movw $0x4C01, %ax
    int $0x21
1:
    movw $0x2523, %ax
    movw $ctrl_c, %dx
    int $0x21
    cld
    movzwl %sp, %esp
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    calll run_main

# Ctrl-C or Ctrl-Break, as DOS finds it at a system call: the program
# ends with ERRORLEVEL 1. DOS's own handler would end it with 0, as if it
# had succeeded. DOS puts its handler back when the program ends.
ctrl_c:
    movw $0x4C01, %ax
    int $0x21

    .section .rodata.start, "a", @progbits
not_enough_memory:
    .ascii "Not enough memory: 64 KB needed.\r\n"
not_enough_memory_end:
)");
