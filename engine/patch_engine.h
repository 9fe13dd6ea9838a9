// The driver image, the patch entries and the sets of them, and applying them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mkvesa {

/// The largest driver file the image holds.
inline constexpr std::size_t IMAGE_CAPACITY = 40000;

/// The longest pattern an entry can carry; the shipped sets use at most 47.
inline constexpr std::size_t PATTERN_CAPACITY = 64;

/// The driver file in memory. Bytes at and beyond `size` are zero.
struct driver_image {
    std::array<std::uint8_t, IMAGE_CAPACITY> bytes;
    std::uint16_t size;
};

/// A run of bytes held inline, so that tables of them are plain constant data.
struct byte_sequence {
    std::array<std::uint8_t, PATTERN_CAPACITY> bytes;
    std::uint16_t count;
};

/// Marks a sequence whose text could not be read; no entry of that length is well formed.
inline constexpr std::uint16_t MALFORMED_SEQUENCE = 0xFFFF;

/// Bytes written as two hexadecimal digits each, separated by single spaces: "CD 10 AA".
constexpr byte_sequence hex(std::string_view text) {
    byte_sequence result{};
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::size_t at = 0;
    while (at < text.size()) {
        if (at + 2 > text.size() || result.count == PATTERN_CAPACITY) return {{}, MALFORMED_SEQUENCE};
        const int high = digit(text[at]);
        const int low = digit(text[at + 1]);
        if (high < 0 || low < 0) return {{}, MALFORMED_SEQUENCE};
        result.bytes[result.count++] = static_cast<std::uint8_t>(high * 16 + low);
        at += 2;
        if (at < text.size()) {
            if (text[at] != ' ' || at + 1 == text.size()) return {{}, MALFORMED_SEQUENCE};
            ++at;
        }
    }
    return result;
}

/// The characters of a text, without a terminating NUL.
constexpr byte_sequence text(std::string_view characters) {
    if (characters.size() > PATTERN_CAPACITY) return {{}, MALFORMED_SEQUENCE};
    byte_sequence result{};
    for (const char c : characters) result.bytes[result.count++] = static_cast<std::uint8_t>(c);
    return result;
}

/// One named replacement: every occurrence of `pattern` becomes `replacement`.
struct patch_entry {
    std::string_view label;
    std::uint16_t length;
    byte_sequence pattern;
    byte_sequence replacement;
};

/// True when both sequences hold exactly `length` bytes, as the table states.
constexpr bool is_well_formed(const patch_entry& entry) {
    return entry.length <= PATTERN_CAPACITY && entry.pattern.count == entry.length &&
           entry.replacement.count == entry.length;
}

/// The entries in the order they are applied.
struct patch_set {
    const patch_entry* entries;
    std::size_t count;
};

template <std::size_t N>
constexpr patch_set make_patch_set(const patch_entry (&entries)[N]) {
    return {entries, N};
}

template <std::size_t N>
constexpr bool all_well_formed(const patch_entry (&entries)[N]) {
    // std::all_of is constexpr only from C++20.
    for (const patch_entry& entry : entries) {  // NOLINT(readability-use-anyofallof)
        // cppcheck-suppress useStlAlgorithm
        if (!is_well_formed(entry)) return false;
    }
    return true;
}

/// Replaces every occurrence of the entry's pattern in the image, scanning
/// offsets in ascending order and resuming one byte after each match, and
/// reports each replacement on standard output, or that there was none on
/// standard error. Never fails.
void apply_patch(driver_image& image, const patch_entry& entry);

/// Runs apply_patch for each entry of the set, in order; each entry sees the
/// image as the ones before it left it.
void apply_patch_set(driver_image& image, patch_set set);

}  // namespace mkvesa
