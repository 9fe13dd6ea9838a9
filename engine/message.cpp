#include "message.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace mkvesa {

bool write_message(std::FILE* stream, std::initializer_list<std::string_view> pieces) {
    // Every message the programs print fits; a longer one simply goes out in
    // several blocks.
    std::array<char, 256> line;
    std::size_t used = 0;
    bool written = true;
    for (std::string_view piece : pieces) {
        while (!piece.empty()) {
            if (used == line.size()) {
                written = std::fwrite(line.data(), 1, used, stream) == used && written;
                used = 0;
            }
            const std::size_t take = std::min(piece.size(), line.size() - used);
            std::memcpy(line.data() + used, piece.data(), take);
            used += take;
            piece.remove_prefix(take);
        }
    }
    return std::fwrite(line.data(), 1, used, stream) == used && written;
}

}  // namespace mkvesa
