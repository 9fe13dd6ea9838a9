// What a run came to, kept as values for the page beside the report it
// shows: which entries the run found nowhere, and the step that stopped it.
// The page then never reads the outcome back out of the report's words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mkvesa {
struct patch_entry;
}  // namespace mkvesa

namespace mkvesa::platform {

/// The entry is in the driver nowhere (its "!! Not applied" line).
void note_not_applied(const patch_entry& entry);

/// The run stopped: the failure's kind and the run's file it names, as
/// the engine numbers them.
void note_stopped(std::uint8_t kind, std::uint8_t file);

struct run_outcome {
    std::size_t not_applied;
    const patch_entry* last_not_applied;  // null where every entry was found
    bool stopped;
    std::uint8_t kind;
    std::uint8_t file;
};

/// The last run's outcome, since reset_files.
run_outcome last_outcome();

}  // namespace mkvesa::platform
