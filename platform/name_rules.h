// The rules for names that every platform shares: only ASCII letters have a
// case to ignore, and a name not found is used as given.
#pragma once

#include <cstddef>

#include "platform.h"

namespace mkvesa::platform {

inline char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// True when the names are equal but for the case of ASCII letters. Stops
/// at the first difference, so it never reads past the shorter name.
inline bool equal_ignoring_ascii_case(const char* a, const char* b) {
    for (; *a != '\0' || *b != '\0'; ++a, ++b) {
        if (ascii_upper(*a) != ascii_upper(*b)) return false;
    }
    return true;
}

/// The name as it stands, cut to what a file_name holds.
inline file_name name_as_given(const char* name) {
    file_name given{};
    for (std::size_t at = 0; at + 1 < given.text.size() && name[at] != '\0'; ++at) given.text[at] = name[at];
    return given;
}

/// Puts the name's ASCII letters in upper case.
inline void make_upper_case(file_name& name) {
    for (char* c = name.text.data(); *c != '\0'; ++c) *c = ascii_upper(*c);
}

}  // namespace mkvesa::platform
