// The MS-DOS system call, INT 21h, for the tiny model: one 64 KB segment,
// so a near pointer is the offset DOS wants in DX, SI or DI.
#pragma once

#include <cstdint>

namespace mkvesa::dos {

struct registers {
    std::uint16_t ax;
    std::uint16_t bx;
    std::uint16_t cx;
    std::uint16_t dx;
    std::uint16_t si;
    std::uint16_t di;
};

/// Calls INT 21h with the registers given and leaves in them what DOS
/// returned. True when DOS reports success (the carry flag clear).
inline bool int21(registers& r) {
    std::uint8_t carry = 0;
    asm volatile("int $0x21\n\tsetc %0"
                 : "=qm"(carry), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di)
                 :
                 : "memory", "cc");
    return carry == 0;
}

/// The offset of an object in the program's one segment.
inline std::uint16_t near(const void* pointer) {
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

}  // namespace mkvesa::dos
