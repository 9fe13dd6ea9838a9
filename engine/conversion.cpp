#include "conversion.h"

#include <cstdint>
#include <cstring>

#include "failure_words.h"
#include "message.h"
#include "patch_engine.h"
#include "platform.h"

namespace mkvesa {
namespace {

// A file of the run: the name the program asks for, what that is called in
// the folder, and, once the run has had it open, its identity.
struct run_file {
    const char* given;
    platform::file_name found;
    platform::file_identity identity;
    bool identified;
};

struct run_state {
    // The driver as loaded and patched; bytes at and beyond its size are
    // zero. The companions are then copied through its bytes, in blocks:
    // the copies come after the driver is written, and in a 64 KB program
    // that room goes to the search. A copy leaves its size at the capacity,
    // so that the next load clears what the copy left.
    driver_image& image;
    std::array<run_file, RUN_FILES> files;
    // Standard output and standard error, where they are files, and the
    // file of the run each one is, where it is one (else NOT_A_RUN_FILE).
    std::array<platform::file_identity, 2> console_identities;
    std::array<bool, 2> console_is_file;
    std::array<std::size_t, 2> console_file;
};

inline constexpr std::size_t NOT_A_RUN_FILE = RUN_FILES;

static_assert(RUN_FILES <= platform::NAMES_AT_ONCE, "one lookup takes every name of the run");

// Looks all the names up together, so that a folder is listed at most once
// however many of them need it.
void find_run_files(run_state& run, const variant_profile& profile) {
    const std::array<const char*, RUN_FILES> given = run_file_names(profile);
    std::array<platform::file_name, RUN_FILES> found{};
    platform::find_names(given.data(), found.data(), given.size());
    for (std::size_t k = 0; k < given.size(); ++k) run.files[k] = {given[k], found[k], {}, false};
}

// A console stream sent into one of the run's files would change a source
// or damage a target with the run's own lines: it takes none of them, and
// the run refuses that file at its step. The stream's file is known from
// the stream itself; a file of the run, here by the name it has now, at
// its step by the file the run opened.
void find_console_files(run_state& run) {
    if constexpr (platform::CONSOLE_MAY_BE_A_FILE) {
        for (std::size_t s = 0; s < run.console_identities.size(); ++s) {
            const auto stream = static_cast<platform::console>(s);
            run.console_is_file[s] = platform::identify_console(stream, run.console_identities[s]);
            for (std::size_t k = 0; run.console_is_file[s] && k < run.files.size(); ++k) {
                platform::file_identity named{};
                if (!platform::identify_name(run.files[k].found.text.data(), named)) continue;
                if (!platform::same_file(named, run.console_identities[s])) continue;
                platform::mute_console(stream);
                run.console_file[s] = k;
                break;
            }
        }
    }
}

// Which console stream an open file of the run is, if one.
failure_kind console_stream_of(const run_state& run, const platform::file_identity& identity) {
    if constexpr (platform::CONSOLE_MAY_BE_A_FILE) {
        if (run.console_is_file[0] && platform::same_file(identity, run.console_identities[0])) {
            return failure_kind::standard_output;
        }
        if (run.console_is_file[1] && platform::same_file(identity, run.console_identities[1])) {
            return failure_kind::standard_error;
        }
    }
    return failure_kind::none;
}

// An input the run has not opened yet is known by the name it has now.
bool is_same_file_as(const run_file& known, const platform::file_identity& identity) {
    platform::file_identity by_name{};
    if (known.identified) return platform::same_file(known.identity, identity);
    return platform::identify_name(known.found.text.data(), by_name) &&
           platform::same_file(by_name, identity);
}

failure_kind open_source(const run_state& run, run_file& source, platform::file& opened) {
    if (!platform::open_for_reading(source.found.text.data(), opened)) return failure_kind::cannot_open;
    source.identified = platform::identify(opened, source.identity);
    const failure_kind refused =
        source.identified ? console_stream_of(run, source.identity) : failure_kind::cannot_open;
    if (refused != failure_kind::none) (void)platform::close(opened);  // only read from
    return refused;
}

// Opens a target without truncating it, and truncates it only once the
// open file is known to be none of the files before it in the list. The
// identity comes from the open file, not its name, so neither a second
// name nor a name swapped meanwhile can steer the writes into another file
// of the run. A same-file failure names the first file it is.
//
// From the truncation (or the platform's making of a new file) until the
// caller knows the target whole, an interruption names it as incomplete.
run_failure open_target(run_state& run, std::size_t target, platform::file& opened) {
    run_file& written = run.files[target];
    const auto index = static_cast<std::uint8_t>(target);
    note_incomplete(written.given, target);
    if (!platform::open_for_writing(written.found.text.data(), opened)) {
        platform::note_complete();
        return {failure_kind::cannot_open, index, 0};
    }
    written.identified = platform::identify(opened, written.identity);
    run_failure result{
        written.identified ? console_stream_of(run, written.identity) : failure_kind::cannot_open, index, 0};
    for (std::size_t k = 0; result.kind == failure_kind::none && k < target; ++k) {
        if (!is_same_file_as(run.files[k], written.identity)) continue;
        result = {failure_kind::same_file, index, static_cast<std::uint8_t>(k)};
    }
    if (result.kind == failure_kind::none && !platform::truncate(opened)) result.kind = failure_kind::cannot_open;
    if (result.kind != failure_kind::none) {
        platform::take_back(opened);
        (void)platform::close(opened);  // nothing written to it
        platform::note_complete();
    }
    return result;
}

// Reads the source into the image. Every byte beyond what it delivers ends
// up zero, whatever an earlier run or a copy left there.
failure_kind load_image(driver_image& image, platform::file source) {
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
    std::memset(image.bytes.data() + delivered, 0, image.bytes.size() - delivered);
    image.size = static_cast<std::uint16_t>(delivered);
    if (read_failed) return failure_kind::cannot_read;
    if (delivered == image.bytes.size()) {
        std::uint8_t beyond = 0;
        std::size_t got = 0;
        if (!platform::read(source, &beyond, 1, got)) return failure_kind::cannot_read;
        if (got != 0) return failure_kind::too_large;
    }
    return failure_kind::none;
}

// The first step: loads the source driver, patches it and writes the
// target driver.
run_failure convert_driver(const variant_profile& profile, run_state& run) {
    platform::file source{};
    const failure_kind opened_source = open_source(run, run.files[DRIVER_SOURCE], source);
    if (opened_source != failure_kind::none) return {opened_source, DRIVER_SOURCE, 0};
    failure_kind loaded = load_image(run.image, source);
    if (!platform::close(source)) loaded = failure_kind::cannot_read;
    if (loaded != failure_kind::none) return {loaded, DRIVER_SOURCE, 0};

    write_message(platform::console::out, {profile.announce_text});
    apply_patch_set(run.image, profile.patch_set);

    platform::file target{};
    const run_failure opened = open_target(run, DRIVER_TARGET, target);
    if (opened.kind != failure_kind::none) return opened;
    const bool block_written = platform::write(target, run.image.bytes.data(), run.image.size);
    // Whole now, though the close may still report what the disk refused.
    if (block_written) platform::note_complete();
    const bool closed = platform::close(target);
    platform::note_complete();
    if (!closed || !block_written) return {failure_kind::cannot_write, DRIVER_TARGET, 0};
    return {};
}

// A later step: copies the run's file `source_index` to its file
// `target_index`, byte for byte.
run_failure copy_file(run_state& run, std::size_t source_index, std::size_t target_index) {
    const auto source_file = static_cast<std::uint8_t>(source_index);
    const auto target_file = static_cast<std::uint8_t>(target_index);
    std::array<std::uint8_t, IMAGE_CAPACITY>& buffer = run.image.bytes;
    platform::file source{};
    const failure_kind opened_source = open_source(run, run.files[source_index], source);
    if (opened_source != failure_kind::none) return {opened_source, source_file, 0};
    // A source that fails at once (a folder, say) leaves an existing target
    // as it was: it is read before the target is truncated.
    std::size_t got = 0;
    if (!platform::read(source, buffer.data(), buffer.size(), got)) {
        (void)platform::close(source);  // only read from; the failure is already known
        return {failure_kind::cannot_read, source_file, 0};
    }
    platform::file target{};
    const run_failure opened = open_target(run, target_index, target);
    if (opened.kind != failure_kind::none) {
        (void)platform::close(source);
        return opened;
    }

    bool written = true;
    bool read_failed = false;
    while (got != 0) {
        if (!platform::write(target, buffer.data(), got)) {
            written = false;
            break;
        }
        if (!platform::read(source, buffer.data(), buffer.size(), got)) {
            read_failed = true;
            break;
        }
    }
    // At the source's end the target is whole, though its close may still
    // report what the disk refused. A target cut short by its source is
    // left unnamed where it has no name yet.
    if (written && !read_failed) platform::note_complete();
    if (platform::NEW_FILES_NAMED_WHEN_WHOLE && read_failed) {
        platform::abandon(target);
    } else {
        written = platform::close(target) && written;
    }
    platform::note_complete();
    read_failed = !platform::close(source) || read_failed;

    if (read_failed) return {failure_kind::cannot_read, source_file, 0};
    if (!written) return {failure_kind::cannot_write, target_file, 0};
    return {};
}

// Where a run that stopped says why: on standard error, as every failure
// is said, even where that is one of the run's targets, as it takes no
// more of the run's files and is where the user asked for the run's words;
// the words are its one line after what it held. Standard error that is a
// source is never written into: the words then go to standard output,
// where that is no file of the run, and else nowhere.
platform::console words_stream(const run_state& run) {
    if constexpr (platform::CONSOLE_MAY_BE_A_FILE) {
        const std::size_t err_file = run.console_file[static_cast<std::size_t>(platform::console::err)];
        const std::size_t out_file = run.console_file[static_cast<std::size_t>(platform::console::out)];
        if (err_file == NOT_A_RUN_FILE || err_file >= DRIVER_TARGET) {
            platform::unmute_console(platform::console::err);
            return platform::console::err;
        }
        if (out_file == NOT_A_RUN_FILE) return platform::console::out;
    }
    return platform::console::err;  // muted where it is a source: a source takes no word
}

}  // namespace

int run_converter(const variant_profile& profile) {
    // Static, as it is more than a 64 KB program's stack: one run at a time.
    // cppcheck-suppress unassignedVariable  // the steps fill it through run
    static driver_image image;
    run_state run{image, {}, {}, {}, {NOT_A_RUN_FILE, NOT_A_RUN_FILE}};
    find_run_files(run, profile);
    find_console_files(run);
    // One step after the other, stopping at the first that fails.
    run_failure failure = convert_driver(profile, run);
    for (std::size_t k = 0; failure.kind == failure_kind::none && k < profile.companions.size(); ++k) {
        failure = copy_file(run, GRB_SOURCE + k, GRB_TARGET + k);
    }
    return report_failure(profile, failure, words_stream(run));
}

}  // namespace mkvesa
