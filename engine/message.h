#pragma once

#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace mkvesa {

/// Writes the pieces to the stream as one block, so that on a line-buffered
/// or unbuffered stream a message goes out whole, in one write. Returns false
/// if the stream did not take all of it.
bool write_message(std::FILE* stream, std::initializer_list<std::string_view> pieces);

}  // namespace mkvesa
