#include "interruption.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>

#include "platform.h"

namespace mkvesa::platform {
namespace {

// "Interrupted: " and an 8.3 name with its ending fit with room to spare.
std::array<char, 64> note;
std::size_t note_length = 0;

// What the run has done to the target it opens now. A handler reads the
// line, the descriptor and the name only where this says so, and the fences
// keep the compiler from moving their writes across its changes.
enum target_done : std::sig_atomic_t { nothing_yet = 0, made = 1, cut = 2 };
volatile std::sig_atomic_t done = nothing_yet;
int made_descriptor = -1;
std::array<char, FILE_NAME_CAPACITY> made_name;

}  // namespace

void note_incomplete(std::initializer_list<std::string_view> pieces) {
    done = nothing_yet;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::size_t used = 0;
    for (std::string_view piece : pieces) {
        const std::size_t take = piece.size() < note.size() - used ? piece.size() : note.size() - used;
        std::memcpy(note.data() + used, piece.data(), take);
        used += take;
    }
    note_length = used;
}

void note_complete() {
    done = nothing_yet;
}

void note_made(int descriptor, const char* name) {
    made_descriptor = descriptor;
    std::strncpy(made_name.data(), name, made_name.size() - 1);
    made_name.back() = '\0';
    std::atomic_signal_fence(std::memory_order_seq_cst);
    done = made;
}

void note_cut() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    done = done | cut;
}

interrupted_target target_at_interruption() {
    const std::sig_atomic_t now = done;
    const std::string_view line{note.data(), note_length};
    if ((now & made) != 0) return {interruption_step::remove_if_empty, line, made_descriptor, made_name.data()};
    if ((now & cut) != 0) return {interruption_step::name_target, line, -1, nullptr};
    return {interruption_step::nothing, {}, -1, nullptr};
}

}  // namespace mkvesa::platform
