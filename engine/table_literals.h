// What the constant patch tables are written with: byte sequences from the
// hexadecimal or the text the tables print, and the checks that prove each
// entry well formed when the program is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "patch_engine.h"

namespace mkvesa {

/// Marks a sequence whose text could not be read; no entry of that length is well formed.
inline constexpr std::uint16_t MALFORMED_SEQUENCE = 0xFFFF;

/// Bytes written as two hexadecimal digits each, separated by single spaces: "CD 10 AA".
constexpr byte_sequence hex_bytes(std::string_view text) {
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
constexpr byte_sequence text_bytes(std::string_view characters) {
    if (characters.size() > PATTERN_CAPACITY) return {{}, MALFORMED_SEQUENCE};
    byte_sequence result{};
    for (const char c : characters) result.bytes[result.count++] = static_cast<std::uint8_t>(c);
    return result;
}

/// True when both sequences hold exactly `length` bytes, as the table
/// states, at least two of them, and the replacement changes something.
constexpr bool is_well_formed(const patch_entry& entry) {
    if (entry.length < 2 || entry.length > PATTERN_CAPACITY || entry.pattern.count != entry.length ||
        entry.replacement.count != entry.length)
        return false;
    for (std::size_t at = 0; at < entry.length; ++at) {
        if (entry.pattern.bytes[at] != entry.replacement.bytes[at]) return true;
    }
    return false;
}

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

}  // namespace mkvesa
