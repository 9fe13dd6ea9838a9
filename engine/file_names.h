#pragma once

#include <array>
#include <cstddef>

namespace mkvesa {

inline constexpr std::size_t FILE_NAME_CAPACITY = 256;

/// A file name in the current folder, NUL-terminated.
struct file_name {
    std::array<char, FILE_NAME_CAPACITY> text;
};

/// Finds what `name` refers to in the current folder, as a file system that
/// ignores case would: the entry of exactly that name if there is one, else
/// the entry whose name equals it ignoring ASCII case (the first in byte
/// order if several do), else `name` itself, which is then a new file.
/// Returns false, leaving `resolved` unspecified, when the folder could not
/// be read or the name does not fit.
bool resolve_name(const char* name, file_name& resolved);

}  // namespace mkvesa
