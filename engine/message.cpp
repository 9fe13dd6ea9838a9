#include "message.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace mkvesa {

void write_message(platform::console stream, std::initializer_list<std::string_view> pieces) {
    // Every message the programs print fits; a longer one simply goes out in
    // several blocks.
    std::array<char, platform::MESSAGE_CAPACITY> line;
    std::size_t used = 0;
    for (std::string_view piece : pieces) {
        while (!piece.empty()) {
            if (used == line.size()) {
                platform::write_console(stream, {line.data(), used});
                used = 0;
            }
            const std::size_t take = std::min(piece.size(), line.size() - used);
            std::memcpy(line.data() + used, piece.data(), take);
            used += take;
            piece.remove_prefix(take);
        }
    }
    platform::write_console(stream, {line.data(), used});
}

}  // namespace mkvesa
