// The page's way into the programs: both variants in one module, each run
// on the files the page hands over, as the console programs run.
#include <array>
#include <cstdint>

#include "conversion.h"
#include "ega_variant.h"
#include "platform.h"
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
