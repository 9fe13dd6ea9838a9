// Files and the console in memory, for the page and the tests: the page
// hands over the files the user chose, runs a program, and takes back the
// report and the files written; a test does the same, watching the calls
// to make any one fail. A name opens the file of exactly that name;
// find_names finds the one a name means as a file system that ignores case
// would, since the user's files may come under any case. All storage is
// static: one arena holds the files one after another, in the order they
// were made.
#include <array>
#include <cstdint>
#include <cstring>

#include "name_rules.h"
#include "platform.h"
#include "memory_files.h"
#include "run_outcome.h"

namespace mkvesa::platform {
namespace {

constexpr std::size_t REPORT_CAPACITY = 2u << 20;

struct memory_file {
    file_name name;
    std::uint8_t* bytes;
    std::size_t size;
    std::size_t read_at;
    bool open;
    bool writing;
};

std::array<std::uint8_t, ARENA_CAPACITY> arena;
std::size_t arena_used;
std::array<memory_file, MOST_FILES> files;
std::size_t file_count;
std::array<char, REPORT_CAPACITY> report;
std::size_t report_used;
run_outcome last_run;

call_watcher watcher = nullptr;

// What the watcher, if any, makes of a call on a held file (or on none).
outcome watched(call kind, std::size_t file) {
    return watcher == nullptr ? outcome::as_usual : watcher(kind, file);
}

bool made_to_fail(call kind, std::size_t file) {
    return watched(kind, file) != outcome::as_usual;
}

std::size_t index_of(const memory_file* held) {
    return held == nullptr ? file_count : static_cast<std::size_t>(held - files.data());
}

memory_file* find_file(const char* name) {
    for (std::size_t k = 0; k < file_count; ++k) {
        if (std::strcmp(files[k].name.text.data(), name) == 0) return &files[k];
    }
    return nullptr;
}

}  // namespace

void start() {}

void finish(int /*exit_status*/) {}

// The console here is a record of its own, never one of the files.
bool identify_console(console /*stream*/, file_identity& /*identity*/) {
    return false;
}

void mute_console(console /*stream*/) {}

void unmute_console(console /*stream*/) {}

void write_console(console stream, std::string_view text) {
    // Each message is kept with the stream it went to: a tag byte, a 16-bit
    // length, the text. A full report drops the line, as a full disk would.
    if (text.size() > 0xFFFF || report_used + 3 + text.size() > report.size()) return;
    report[report_used++] = stream == console::out ? OUT_STREAM_TAG : ERR_STREAM_TAG;
    report[report_used++] = static_cast<char>(text.size() & 0xFF);
    report[report_used++] = static_cast<char>(text.size() >> 8);
    std::memcpy(report.data() + report_used, text.data(), text.size());
    report_used += text.size();
}

void find_names(const char* const* names, file_name* found, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        found[k] = name_as_given(names[k]);
        const memory_file* best = nullptr;
        for (std::size_t f = 0; f < file_count; ++f) {
            if (std::strcmp(files[f].name.text.data(), names[k]) == 0) {
                best = &files[f];
                break;
            }
            if (equal_ignoring_ascii_case(files[f].name.text.data(), names[k]) &&
                (best == nullptr || std::strcmp(files[f].name.text.data(), best->name.text.data()) < 0))
                best = &files[f];
        }
        if (best != nullptr) found[k] = best->name;
    }
}

bool same_file(const file_identity& first, const file_identity& second) {
    return made_to_fail(call::same_file, first.index) || first.index == second.index;
}

bool identify(file opened, file_identity& identity) {
    if (made_to_fail(call::identify, static_cast<std::size_t>(opened.handle))) return false;
    identity.index = static_cast<std::size_t>(opened.handle);
    return true;
}

bool identify_name(const char* name, file_identity& identity) {
    const memory_file* found = find_file(name);
    if (made_to_fail(call::identify_name, index_of(found)) || found == nullptr) return false;
    identity.index = index_of(found);
    return true;
}

bool open_for_reading(const char* name, file& opened) {
    memory_file* found = find_file(name);
    if (made_to_fail(call::open_for_reading, index_of(found))) return false;
    if (found == nullptr || found->open) return false;
    found->open = true;
    found->writing = false;
    found->read_at = 0;
    opened.handle = static_cast<int>(found - files.data());
    return true;
}

bool open_for_writing(const char* name, file& opened) {
    memory_file* target = find_file(name);
    if (made_to_fail(call::open_for_writing, index_of(target))) return false;
    if (target == nullptr) {
        if (file_count == files.size()) return false;
        target = &files[file_count++];
        target->name = name_as_given(name);
        target->bytes = arena.data() + arena_used;
        target->size = 0;
    }
    if (target->open) return false;
    target->open = true;
    target->writing = false;
    opened.handle = static_cast<int>(target - files.data());
    return true;
}

// Files in memory have no links: a target made is never another file.
void take_back(file /*opened*/) {}

bool truncate(file opened) {
    // A file written again starts afresh at the end of the arena, where it
    // may grow to whatever room is left.
    memory_file& target = files[static_cast<std::size_t>(opened.handle)];
    if (made_to_fail(call::truncate, static_cast<std::size_t>(opened.handle))) return false;
    target.bytes = arena.data() + arena_used;
    target.size = 0;
    target.writing = true;
    return true;
}

bool read(file source, std::uint8_t* into, std::size_t capacity, std::size_t& got) {
    memory_file& from = files[static_cast<std::size_t>(source.handle)];
    got = 0;
    if (made_to_fail(call::read, static_cast<std::size_t>(source.handle))) return false;
    got = from.size - from.read_at < capacity ? from.size - from.read_at : capacity;
    std::memcpy(into, from.bytes + from.read_at, got);
    from.read_at += got;
    return true;
}

bool write(file target, const std::uint8_t* bytes, std::size_t count) {
    memory_file& to = files[static_cast<std::size_t>(target.handle)];
    const std::size_t room = arena.size() - arena_used - to.size;
    std::size_t taken = count < room ? count : room;
    const outcome seen = watched(call::write, static_cast<std::size_t>(target.handle));
    const bool failed = seen != outcome::as_usual;
    if (failed) taken = seen == outcome::fails_halfway ? taken / 2 : 0;
    std::memcpy(to.bytes + to.size, bytes, taken);
    to.size += taken;
    // A write that comes up short, for want of room or by plan, fails.
    return !failed && taken == count;
}

bool close(file opened) {
    memory_file& done = files[static_cast<std::size_t>(opened.handle)];
    if (done.writing) arena_used += done.size;
    done.open = false;
    return !made_to_fail(call::close, static_cast<std::size_t>(opened.handle));
}

void reset_files() {
    file_count = 0;
    arena_used = 0;
    report_used = 0;
    watcher = nullptr;
    last_run = {};
}

void note_not_applied(const patch_entry& entry) {
    ++last_run.not_applied;
    last_run.last_not_applied = &entry;
}

void note_stopped(std::uint8_t kind, std::uint8_t file) {
    last_run.stopped = true;
    last_run.kind = kind;
    last_run.file = file;
}

run_outcome last_outcome() {
    return last_run;
}

void watch_calls(call_watcher watching) {
    watcher = watching;
}

std::uint8_t* add_file(const char* name, std::size_t size) {
    if (file_count == files.size() || size > arena.size() - arena_used) return nullptr;
    memory_file& added = files[file_count++];
    added.name = name_as_given(name);
    added.bytes = arena.data() + arena_used;
    added.size = size;
    added.open = false;
    arena_used += size;
    return added.bytes;
}

std::string_view console_record() {
    return {report.data(), report_used};
}

std::size_t files_held() {
    return file_count;
}

const char* held_file_name(std::size_t index) {
    return files[index].name.text.data();
}

const std::uint8_t* held_file_bytes(std::size_t index) {
    return files[index].bytes;
}

std::size_t held_file_size(std::size_t index) {
    return files[index].size;
}

// A file here has its name from the start: the run never abandons one.
void abandon(file opened) {
    (void)close(opened);
}

}  // namespace mkvesa::platform

