#include "conversion.h"

#include <cstdint>
#include <cstring>

#include "message.h"
#include "name_rules.h"
#include "platform.h"

namespace mkvesa {
namespace {

driver_image image;

// Companions are copied through this buffer in blocks; the result is the
// same as a copy one byte at a time. The copies come after the driver is
// written, so they borrow the image's bytes: in a 64 KB program that room
// goes to the search.
std::array<std::uint8_t, IMAGE_CAPACITY>& copy_buffer = image.bytes;

// A file of the run: the name the program asks for, what that is called in
// the folder, and, once the run has had it open, its identity.
struct run_file {
    const char* given;
    platform::file_name found;
    platform::file_identity identity;
    bool identified;
};

// The files of a run in the order a target is checked against them: the
// inputs (the driver, then the companions), then the targets in the order
// they are written. Each target is checked against every file before it.
struct run_files {
    std::array<run_file, platform::NAMES_AT_ONCE> files;
};

// Indexes in a whole run's list.
enum : std::size_t { DRIVER_SOURCE, GRB_SOURCE, LGO_SOURCE, DRIVER_TARGET, GRB_TARGET, LGO_TARGET };

// Looks all the names up together, so that a folder is listed at most once
// however many of them need it.
run_files find_run_files(const char* const* given, std::size_t count) {
    run_files run{};
    std::array<platform::file_name, platform::NAMES_AT_ONCE> found{};
    platform::find_names(given, found.data(), count);
    for (std::size_t k = 0; k < count; ++k) run.files[k] = {given[k], found[k], {}, false};
    return run;
}

run_files whole_run(const variant_profile& profile) {
    const char* const given[] = {profile.source_driver,         profile.companions[0].source,
                                 profile.companions[1].source, profile.target_driver,
                                 profile.companions[0].target, profile.companions[1].target};
    return find_run_files(given, std::size(given));
}

// An input the run has not opened yet is known by the name it has now.
bool is_same_file_as(const run_file& known, const platform::file_identity& identity) {
    platform::file_identity by_name{};
    if (known.identified) return platform::same_file(known.identity, identity);
    return platform::identify_name(known.found.text.data(), by_name) && platform::same_file(by_name, identity);
}

bool open_source(run_file& source, platform::file& opened) {
    if (!platform::open_for_reading(source.found.text.data(), opened)) return false;
    source.identified = platform::identify(opened, source.identity);
    if (!source.identified) (void)platform::close(opened);  // only read from
    return source.identified;
}

enum class target_result { opened, cannot_open, same_file };

// Opens a target without truncating it, and truncates it only once the
// open file is known to be none of the files before it in the list. The
// identity comes from the open file, not its name, so neither a second
// name nor a name swapped meanwhile can steer the writes into another file
// of the run. `match` is the first file it is.
//
// From just before the truncation until the caller closes the target, an
// interruption names the target with `shown` and `ending` ("is incomplete"
// between them), as that step's messages name it.
target_result open_target(run_files& run, std::size_t target, platform::file& opened, std::size_t& match,
                          const char* shown, const char* ending) {
    run_file& written = run.files[target];
    if (!platform::open_for_writing(written.found.text.data(), opened)) return target_result::cannot_open;
    written.identified = platform::identify(opened, written.identity);
    target_result result = written.identified ? target_result::opened : target_result::cannot_open;
    for (std::size_t k = 0; result == target_result::opened && k < target; ++k) {
        if (!is_same_file_as(run.files[k], written.identity)) continue;
        match = k;
        result = target_result::same_file;
    }
    if (result == target_result::opened) {
        if constexpr (platform::NAMES_INTERRUPTED_TARGETS) {
            platform::note_incomplete({"Interrupted: ", shown, " is incomplete", ending});
        }
        if (!platform::truncate(opened)) result = target_result::cannot_open;
    }
    if (result != target_result::opened) {
        (void)platform::close(opened);  // nothing written to it
        platform::note_complete();
    }
    return result;
}

platform::file_name upper_case(const char* name) {
    platform::file_name upper = platform::name_as_given(name);
    platform::make_upper_case(upper);
    return upper;
}

enum class load_result { loaded, read_error, too_large };

// Reads the source into the image. Every byte beyond what it delivers ends
// up zero: the image starts zeroed and each load clears what an earlier,
// longer one or a copy left (a copy counts the whole image as used), which
// costs less than clearing all of it every time.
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

int convert_driver_in(const variant_profile& profile, run_files& run) {
    platform::file source{};
    if (!open_source(run.files[DRIVER_SOURCE], source)) {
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

    platform::file target{};
    std::size_t match = 0;
    const platform::file_name shown = upper_case(profile.target_driver);
    const target_result opened = open_target(run, DRIVER_TARGET, target, match, shown.text.data(), ".\n");
    if (opened == target_result::same_file) {
        write_message(platform::console::err, {upper_case(run.files[match].given).text.data(), " and ",
                                               upper_case(profile.target_driver).text.data(),
                                               " are the same file.\n"});
        return 1;
    }
    if (opened == target_result::cannot_open) {
        write_message(platform::console::err, {profile.create_error_text});
        return 1;
    }
    const bool block_written = platform::write(target, image.bytes.data(), image.size);
    const bool closed = platform::close(target);
    platform::note_complete();
    if (!closed || !block_written) {
        write_message(platform::console::err, {profile.write_error_text});
        return 1;
    }
    return 0;
}

int copy_file_in(run_files& run, std::size_t source_index, std::size_t target_index) {
    const char* source_name = run.files[source_index].given;
    const char* target_name = run.files[target_index].given;
    platform::file source{};
    if (!open_source(run.files[source_index], source)) {
        write_message(platform::console::err, {"Cannot open ", source_name, "\n"});
        return 1;
    }
    // A source that fails at once (a folder, say) leaves an existing target
    // as it was: it is read before the target is truncated.
    image.size = IMAGE_CAPACITY;
    std::size_t got = 0;
    if (!platform::read(source, copy_buffer.data(), copy_buffer.size(), got)) {
        (void)platform::close(source);  // only read from; the failure is already known
        write_message(platform::console::err, {"Could not read ", source_name, "\n"});
        return 1;
    }
    platform::file target{};
    std::size_t match = 0;
    const target_result opened = open_target(run, target_index, target, match, target_name, "\n");
    if (opened != target_result::opened) {
        (void)platform::close(source);
        if (opened == target_result::same_file) {
            write_message(platform::console::err, {run.files[match].given, " and ", target_name, " are the same file\n"});
        } else {
            write_message(platform::console::err, {"Cannot open ", target_name, "\n"});
        }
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
    platform::note_complete();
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

}  // namespace

int convert_driver(const variant_profile& profile) {
    // On its own the step knows the companions too, by name.
    run_files run = whole_run(profile);
    return convert_driver_in(profile, run);
}

int copy_file(const char* source_name, const char* target_name) {
    const char* const given[] = {source_name, target_name};
    run_files run = find_run_files(given, std::size(given));
    return copy_file_in(run, 0, 1);
}

int run_converter(const variant_profile& profile) {
    run_files run = whole_run(profile);
    // One step after the other, stopping at the first that fails.
    int status = convert_driver_in(profile, run);
    for (std::size_t k = 0; status == 0 && k < profile.companions.size(); ++k) {
        status = copy_file_in(run, GRB_SOURCE + k, GRB_TARGET + k);
    }
    return status;
}

}  // namespace mkvesa
