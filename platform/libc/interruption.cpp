#include "interruption.h"

#include <array>
#include <csignal>
#include <cstring>

namespace mkvesa::platform {
namespace {

// "Interrupted: " and an 8.3 name with its ending fit with room to spare.
std::array<char, 64> note;
// Set last and cleared first, so that a handler sees a whole note or none.
volatile std::sig_atomic_t note_length = 0;

}  // namespace

void note_incomplete(std::initializer_list<std::string_view> pieces) {
    note_length = 0;
    std::size_t used = 0;
    for (std::string_view piece : pieces) {
        const std::size_t take = piece.size() < note.size() - used ? piece.size() : note.size() - used;
        std::memcpy(note.data() + used, piece.data(), take);
        used += take;
    }
    note_length = static_cast<std::sig_atomic_t>(used);
}

void note_complete() {
    note_length = 0;
}

std::string_view incomplete_note() {
    return {note.data(), static_cast<std::size_t>(note_length)};
}

}  // namespace mkvesa::platform
