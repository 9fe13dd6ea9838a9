#pragma once

#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace mkvesa {

/// Writes the pieces to the stream as one block and flushes it, so that a
/// message reaches a shared console whole and in the order it was written.
/// Returns false if the stream reported an error.
bool write_message(std::FILE* stream, std::initializer_list<std::string_view> pieces);

}  // namespace mkvesa
