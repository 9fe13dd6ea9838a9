// Report lines, each built in memory and written whole.
#pragma once

#include <initializer_list>
#include <string_view>

#include "platform.h"

namespace mkvesa {

/// Writes the pieces to the console as one message, so that a line goes
/// out whole, in one write. A message that cannot be written is dropped.
void write_message(platform::console stream, std::initializer_list<std::string_view> pieces);

}  // namespace mkvesa
