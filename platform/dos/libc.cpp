// The few C library functions the programs use, on the 386's string
// instructions. DOS and the start-up leave the direction flag clear. In
// 16-bit code these instructions address through SI, DI and CX, 16 bits
// wide, in DS and ES: right for a .COM program, whose code, data and stack
// are one segment that every pointer lies in.
#include <cstddef>

extern "C" {

void* memcpy(void* destination, const void* source, std::size_t count) {
    void* to = destination;
    asm volatile("rep movsb" : "+D"(to), "+S"(source), "+c"(count) : : "memory");
    return destination;
}

// Copies backwards where the destination overlaps the source from above.
void* memmove(void* destination, const void* source, std::size_t count) {
    if (destination <= source || static_cast<const char*>(source) + count <= destination) {
        return memcpy(destination, source, count);
    }
    if (count == 0) return destination;
    void* to = static_cast<char*>(destination) + count - 1;
    const void* from = static_cast<const char*>(source) + count - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(to), "+S"(from), "+c"(count) : : "memory", "cc");
    return destination;
}

void* memset(void* destination, int value, std::size_t count) {
    void* to = destination;
    asm volatile("rep stosb" : "+D"(to), "+c"(count) : "a"(value) : "memory");
    return destination;
}

int memcmp(const void* first, const void* second, std::size_t count) {
    if (count == 0) return 0;
    const unsigned char* a = static_cast<const unsigned char*>(first);
    const unsigned char* b = static_cast<const unsigned char*>(second);
    asm volatile("repe cmpsb" : "+S"(a), "+D"(b), "+c"(count) : : "memory", "cc");
    // The scan stops after the first difference, or after the last byte.
    return a[-1] - b[-1];
}

void* memchr(const void* bytes, int value, std::size_t count) {
    if (count == 0) return nullptr;
    const unsigned char* at = static_cast<const unsigned char*>(bytes);
    bool found = false;
    asm volatile("repne scasb\n\tsete %2" : "+D"(at), "+c"(count), "=qm"(found) : "a"(value) : "memory", "cc");
    return found ? const_cast<unsigned char*>(at - 1) : nullptr;
}

std::size_t strlen(const char* text) {
    std::size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

int strcmp(const char* first, const char* second) {
    while (*first != '\0' && *first == *second) ++first, ++second;
    return static_cast<unsigned char>(*first) - static_cast<unsigned char>(*second);
}
}
