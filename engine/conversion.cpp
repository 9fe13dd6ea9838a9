#include "conversion.h"

#include <cstdint>
#include <cstring>

#include "message.h"
#include "platform.h"

namespace mkvesa {
namespace {

driver_image image;

// Companions are copied through this buffer in blocks; the result is the
// same as a copy one byte at a time.
std::array<std::uint8_t, 4096> copy_buffer;

// The names of the run, looked up together so that a folder is listed at
// most once however many of them need it.
struct run_names {
    const char* given[platform::NAMES_AT_ONCE];
    platform::file_name found[platform::NAMES_AT_ONCE];
    std::size_t count;
};
run_names names;

// What a name refers to in the current folder. A step run on its own, not
// as part of run_converter, looks its name up alone.
platform::file_name local_name(const char* given) {
    for (std::size_t k = 0; k < names.count; ++k) {
        if (std::strcmp(names.given[k], given) == 0) return names.found[k];
    }
    platform::file_name found;
    platform::find_names(&given, &found, 1);
    return found;
}

enum class load_result { loaded, read_error, too_large };

// Reads the source into the image. Every byte beyond what it delivers ends
// up zero: the image starts zeroed and each load clears what an earlier,
// longer one left, which costs less than clearing all of it every time.
load_result load_image(platform::file source) {
    std::size_t delivered = 0;
    bool read_failed = false;
    while (delivered < image.bytes.size()) {
        std::size_t got = 0;
        if (!platform::read(source, image.bytes.data() + delivered, image.bytes.size() - delivered, got)) {
            read_failed = true;
            break;
        }
        if (got == 0) break;
        delivered += got;
    }
    if (delivered < image.size) std::memset(image.bytes.data() + delivered, 0, image.size - delivered);
    image.size = static_cast<std::uint16_t>(delivered);
    if (read_failed) return load_result::read_error;
    if (delivered == image.bytes.size()) {
        std::uint8_t beyond = 0;
        std::size_t got = 0;
        if (!platform::read(source, &beyond, 1, got)) return load_result::read_error;
        if (got != 0) return load_result::too_large;
    }
    return load_result::loaded;
}

}  // namespace

int convert_driver(const variant_profile& profile) {
    const platform::file_name source_name = local_name(profile.source_driver);
    platform::file source{};
    if (!platform::open_for_reading(source_name.text.data(), source)) {
        write_message(platform::console::err, {profile.read_error_text});
        return 1;
    }
    load_result loaded = load_image(source);
    if (!platform::close(source)) loaded = load_result::read_error;
    if (loaded == load_result::read_error) {
        write_message(platform::console::err, {profile.read_error_text});
        return 1;
    }
    if (loaded == load_result::too_large) {
        write_message(platform::console::err, {profile.too_large_text});
        return 1;
    }

    write_message(platform::console::out, {profile.announce_text});
    apply_patch_set(image, profile.patch_set);

    // Truncating the source through a second name would lose the driver.
    const platform::file_name target_name = local_name(profile.target_driver);
    if (platform::same_file(source_name.text.data(), target_name.text.data())) {
        write_message(platform::console::err, {profile.same_file_text});
        return 1;
    }
    platform::file target{};
    if (!platform::create_for_writing(target_name.text.data(), target)) {
        write_message(platform::console::err, {profile.create_error_text});
        return 1;
    }
    const bool block_written = platform::write(target, image.bytes.data(), image.size);
    if (!platform::close(target) || !block_written) {
        write_message(platform::console::err, {profile.write_error_text});
        return 1;
    }
    return 0;
}

int copy_file(const char* source_name, const char* target_name) {
    const platform::file_name source_found = local_name(source_name);
    platform::file source{};
    if (!platform::open_for_reading(source_found.text.data(), source)) {
        write_message(platform::console::err, {"Cannot open ", source_name, "\n"});
        return 1;
    }
    const platform::file_name target_found = local_name(target_name);
    if (platform::same_file(source_found.text.data(), target_found.text.data())) {
        (void)platform::close(source);  // only read from; the failure is already known
        write_message(platform::console::err, {source_name, " and ", target_name, " are the same file\n"});
        return 1;
    }
    // A source that fails at once (a folder, say) leaves an existing target
    // as it was: it is read before the target is truncated.
    std::size_t got = 0;
    if (!platform::read(source, copy_buffer.data(), copy_buffer.size(), got)) {
        (void)platform::close(source);
        write_message(platform::console::err, {"Could not read ", source_name, "\n"});
        return 1;
    }
    platform::file target{};
    if (!platform::create_for_writing(target_found.text.data(), target)) {
        (void)platform::close(source);
        write_message(platform::console::err, {"Cannot open ", target_name, "\n"});
        return 1;
    }

    bool written = true;
    bool read_failed = false;
    while (got != 0) {
        if (!platform::write(target, copy_buffer.data(), got)) {
            written = false;
            break;
        }
        if (!platform::read(source, copy_buffer.data(), copy_buffer.size(), got)) {
            read_failed = true;
            break;
        }
    }
    written = platform::close(target) && written;
    read_failed = !platform::close(source) || read_failed;

    if (read_failed) {
        write_message(platform::console::err, {"Could not read ", source_name, "\n"});
        return 1;
    }
    if (!written) {
        write_message(platform::console::err, {"Could not write to ", target_name, "\n"});
        return 1;
    }
    return 0;
}

int run_converter(const variant_profile& profile) {
    names = {{profile.source_driver, profile.target_driver, profile.companions[0].source,
              profile.companions[0].target, profile.companions[1].source, profile.companions[1].target},
             {},
             platform::NAMES_AT_ONCE};
    platform::find_names(names.given, names.found, names.count);

    // One step after the other, stopping at the first that fails.
    int status = convert_driver(profile);
    for (std::size_t k = 0; status == 0 && k < profile.companions.size(); ++k) {
        status = copy_file(profile.companions[k].source, profile.companions[k].target);
    }
    names.count = 0;
    return status;
}

}  // namespace mkvesa
