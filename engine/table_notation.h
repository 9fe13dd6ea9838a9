// What the constant patch tables are written with: lines of label, length,
// pattern and replacement, the bytes given as hexadecimal or as the text the
// tables print; the checks that prove each line well formed when the
// program is built; and the packing of the lines into entries whose bytes
// sit end to end in one array, each sequence at its exact size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "patch_types.h"

namespace mkvesa {

/// Bytes as a table line writes them.
struct written_bytes {
    std::string_view text;
    bool hexadecimal;
};

/// Bytes written as two hexadecimal digits each, separated by single spaces: "CD 10 AA".
constexpr written_bytes hex_bytes(std::string_view text) {
    return {text, true};
}

/// The characters of a text, without a terminating NUL.
constexpr written_bytes text_bytes(std::string_view characters) {
    return {characters, false};
}

/// One line of a patch table, as written.
struct patch_line {
    std::string_view label;
    std::uint16_t length;
    written_bytes pattern;
    written_bytes replacement;
};

/// Marks bytes whose text could not be read; no line of that length is well formed.
inline constexpr std::size_t MALFORMED_BYTES = ~std::size_t{0};

constexpr int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

/// How many bytes the text stands for, or MALFORMED_BYTES.
constexpr std::size_t count_of(written_bytes written) {
    if (!written.hexadecimal) return written.text.size();
    const std::string_view text = written.text;
    if (text.empty()) return 0;
    if ((text.size() + 1) % 3 != 0) return MALFORMED_BYTES;
    for (std::size_t at = 0; at < text.size(); at += 3) {
        if (hex_digit(text[at]) < 0 || hex_digit(text[at + 1]) < 0) return MALFORMED_BYTES;
        if (at + 2 < text.size() && text[at + 2] != ' ') return MALFORMED_BYTES;
    }
    return (text.size() + 1) / 3;
}

/// Byte `index` of well-formed bytes.
constexpr std::uint8_t byte_of(written_bytes written, std::size_t index) {
    if (!written.hexadecimal) return static_cast<std::uint8_t>(written.text[index]);
    return static_cast<std::uint8_t>(hex_digit(written.text[3 * index]) * 16 + hex_digit(written.text[3 * index + 1]));
}

/// True when pattern and replacement hold exactly `length` bytes, as the
/// line states, at least two of them, and the replacement changes something.
constexpr bool is_well_formed(const patch_line& line) {
    if (line.length < 2 || count_of(line.pattern) != line.length || count_of(line.replacement) != line.length)
        return false;
    for (std::size_t at = 0; at < line.length; ++at) {
        if (byte_of(line.pattern, at) != byte_of(line.replacement, at)) return true;
    }
    return false;
}

template <std::size_t LINES>
constexpr bool all_well_formed(const patch_line (&lines)[LINES]) {
    // std::all_of is constexpr only from C++20.
    for (const patch_line& line : lines) {  // NOLINT(readability-use-anyofallof)
        // cppcheck-suppress useStlAlgorithm
        if (!is_well_formed(line)) return false;
    }
    return true;
}

/// How many lines a table has: std::size without <iterator>, which
/// brings in streams the 64 KB build has no headers for.
template <std::size_t LINES>
constexpr std::size_t line_count([[maybe_unused]] const patch_line (&lines)[LINES]) {
    return LINES;
}

/// The bytes of every pattern and replacement of the lines, end to end.
template <std::size_t LINES>
constexpr std::size_t byte_count(const patch_line (&lines)[LINES]) {
    std::size_t total = 0;
    // std::accumulate is constexpr only from C++20.
    // cppcheck-suppress useStlAlgorithm
    for (const patch_line& line : lines) total += std::size_t{2} * line.length;
    return total;
}

/// Each line's pattern, then its replacement, in table order.
template <std::size_t BYTES, std::size_t LINES>
constexpr std::array<std::uint8_t, BYTES> pack_bytes(const patch_line (&lines)[LINES]) {
    std::array<std::uint8_t, BYTES> packed{};
    std::size_t at = 0;
    for (const patch_line& line : lines) {
        for (std::size_t k = 0; k < line.length; ++k) packed[at++] = byte_of(line.pattern, k);
        for (std::size_t k = 0; k < line.length; ++k) packed[at++] = byte_of(line.replacement, k);
    }
    return packed;
}

/// The entries of the lines, pointing into what pack_bytes made of them.
template <std::size_t LINES, std::size_t BYTES>
constexpr std::array<patch_entry, LINES> link_entries(const patch_line (&lines)[LINES],
                                                      const std::array<std::uint8_t, BYTES>& packed) {
    std::array<patch_entry, LINES> entries{};
    std::size_t at = 0;
    for (std::size_t k = 0; k < LINES; ++k) {
        entries[k] = {lines[k].label, lines[k].length, packed.data() + at, packed.data() + at + lines[k].length};
        at += 2u * lines[k].length;
    }
    return entries;
}

template <std::size_t N>
constexpr patch_set make_patch_set(const std::array<patch_entry, N>& entries) {
    return {entries.data(), N};
}

}  // namespace mkvesa
