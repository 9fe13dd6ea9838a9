// The page's way into the programs: both variants in one module, each run
// on the files the page hands over, as the console programs run.
#include <array>
#include <cstdint>

#include "conversion.h"
#include "ega_variant.h"
#include "platform.h"
#include "run_types.h"
#include "vga_variant.h"
#include "memory_files.h"

namespace {

std::array<char, mkvesa::platform::FILE_NAME_CAPACITY> name_buffer;

const mkvesa::variant_profile& profile_of(int program) {
    return program == 0 ? mkvesa::ega_variant : mkvesa::vga_variant;
}

}  // namespace

extern "C" {

/// Where the page writes a name before add_file.
__attribute__((export_name("name_buffer"))) char* web_name_buffer() {
    return name_buffer.data();
}

__attribute__((export_name("reset"))) void web_reset() {
    mkvesa::platform::reset_files();
}

__attribute__((export_name("add_file"))) std::uint8_t* web_add_file(std::uint32_t size) {
    name_buffer.back() = '\0';
    return mkvesa::platform::add_file(name_buffer.data(), size);
}

/// Runs mkvesa800e (0) or mkvesa800v (1) on the files handed over; returns
/// its exit status.
__attribute__((export_name("run"))) int web_run(int program) {
    return mkvesa::run_converter(profile_of(program));
}

/// How many entries of the set the last run found nowhere in the driver.
__attribute__((export_name("entries_not_applied"))) std::uint32_t web_entries_not_applied() {
    return static_cast<std::uint32_t>(mkvesa::platform::last_outcome().not_applied);
}

/// Whether the last run found the set's last entry, the driver's own
/// description: where it did not, the file is not the driver.
__attribute__((export_name("description_found"))) int web_description_found(int program) {
    const mkvesa::patch_set set = profile_of(program).patch_set;
    return mkvesa::platform::last_outcome().last_not_applied == &set.entries[set.count - 1] ? 0 : 1;
}

/// The companion the last run stopped on because it could not open it (1
/// for the first, 2 for the second), or 0.
__attribute__((export_name("missing_companion"))) int web_missing_companion() {
    const mkvesa::platform::run_outcome outcome = mkvesa::platform::last_outcome();
    const bool missing = outcome.stopped && outcome.kind == static_cast<std::uint8_t>(mkvesa::failure_kind::cannot_open) &&
                         (outcome.file == mkvesa::GRB_SOURCE || outcome.file == mkvesa::LGO_SOURCE);
    return missing ? outcome.file - mkvesa::GRB_SOURCE + 1 : 0;
}

__attribute__((export_name("entry_count"))) std::uint32_t web_entry_count(int program) {
    return static_cast<std::uint32_t>(profile_of(program).patch_set.count);
}

__attribute__((export_name("image_capacity"))) std::uint32_t web_image_capacity() {
    return static_cast<std::uint32_t>(mkvesa::IMAGE_CAPACITY);
}

/// How many files the page may hand over: the rest of the room is for the
/// driver and the companions the run writes.
__attribute__((export_name("most_inputs"))) std::uint32_t web_most_inputs() {
    static_assert(mkvesa::ega_variant.companions.size() == mkvesa::vga_variant.companions.size());
    return static_cast<std::uint32_t>(mkvesa::platform::MOST_FILES - 1 - mkvesa::ega_variant.companions.size());
}

/// The room for a name, its final zero included.
__attribute__((export_name("name_capacity"))) std::uint32_t web_name_capacity() {
    return static_cast<std::uint32_t>(mkvesa::platform::FILE_NAME_CAPACITY);
}

/// The tag of a message to standard output in the report.
__attribute__((export_name("out_stream_tag"))) std::uint32_t web_out_stream_tag() {
    return static_cast<std::uint8_t>(mkvesa::platform::OUT_STREAM_TAG);
}

__attribute__((export_name("arena_capacity"))) std::uint32_t web_arena_capacity() {
    return static_cast<std::uint32_t>(mkvesa::platform::ARENA_CAPACITY);
}

__attribute__((export_name("report"))) const char* web_report() {
    return mkvesa::platform::console_record().data();
}

__attribute__((export_name("report_size"))) std::uint32_t web_report_size() {
    return static_cast<std::uint32_t>(mkvesa::platform::console_record().size());
}

__attribute__((export_name("file_count"))) std::uint32_t web_file_count() {
    return static_cast<std::uint32_t>(mkvesa::platform::files_held());
}

__attribute__((export_name("file_name"))) const char* web_file_name(std::uint32_t index) {
    return mkvesa::platform::held_file_name(index);
}

__attribute__((export_name("file_bytes"))) const std::uint8_t* web_file_bytes(std::uint32_t index) {
    return mkvesa::platform::held_file_bytes(index);
}

__attribute__((export_name("file_size"))) std::uint32_t web_file_size(std::uint32_t index) {
    return static_cast<std::uint32_t>(mkvesa::platform::held_file_size(index));
}
}
