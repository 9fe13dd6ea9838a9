// Files and the console on the C library's streams, for Linux and Windows.
#include <cstdio>

#include "libc_files.h"
#include "libc_console.h"
#include "platform.h"

namespace mkvesa::platform {
namespace {

std::FILE* console_out = stdout;
std::FILE* console_err = stderr;
// Whether each stream is muted: its lines then go nowhere.
bool out_muted = false;
bool err_muted = false;

bool open_file(const char* name, bool for_writing, file& opened) {
    bool unnamed = false;
    std::FILE* stream = for_writing ? open_stream_for_writing(name, unnamed) : open_stream_for_reading(name);
    if (stream == nullptr) return false;
    // Every transfer is a large block already; a buffer would only cost an
    // allocation and a status call to size it.
    (void)std::setvbuf(stream, nullptr, _IONBF, 0);
    opened = {stream, for_writing, unnamed ? name : nullptr};
    return true;
}

}  // namespace

void use_unbuffered_console() {
    (void)std::setvbuf(stdout, nullptr, _IONBF, 0);
    (void)std::setvbuf(stderr, nullptr, _IONBF, 0);
}

void redirect_console(std::FILE* out, std::FILE* err) {
    console_out = out;
    console_err = err;
}

void write_console(console stream, std::string_view text) {
    std::FILE* to = stream == console::out ? console_out : console_err;
    if (to == nullptr || (stream == console::out ? out_muted : err_muted)) return;
    // An unbuffered stream keeps nothing of a failed write to send later.
    if (std::fwrite(text.data(), 1, text.size(), to) != text.size()) std::clearerr(to);
}

bool identify_console(console stream, file_identity& identity) {
    std::FILE* to = stream == console::out ? console_out : console_err;
    return to != nullptr && identify_console_stream(to, identity);
}

void mute_console(console stream) {
    (stream == console::out ? out_muted : err_muted) = true;
}

void unmute_console(console stream) {
    (stream == console::out ? out_muted : err_muted) = false;
}

bool open_for_reading(const char* name, file& opened) {
    return open_file(name, false, opened);
}

bool open_for_writing(const char* name, file& opened) {
    return open_file(name, true, opened);
}

void take_back(file opened) {
    const interrupted_target target = target_at_interruption();
    if (target.step == interruption_step::remove_if_empty && target.descriptor == fileno(opened.stream)) {
        (void)remove_made_file(opened.stream);
    }
}

bool truncate(file opened) {
    // Cut and noted as cut in one breath: an interruption finds the old
    // file whole and unnamed, or cut and named.
    // A file without a name yet leaves nothing behind it to name.
    hold_interruptions();
    const bool cut = truncate_stream(opened.stream);
    if (cut && opened.name_at_close == nullptr) note_cut();
    release_interruptions();
    return cut;
}

bool identify(file opened, file_identity& identity) {
    return identify_stream(opened.stream, identity);
}

bool read(file source, std::uint8_t* into, std::size_t capacity, std::size_t& got) {
    std::FILE* stream = source.stream;
    // An unbuffered stream would ask the system again after the end.
    if (std::feof(stream) != 0) {
        got = 0;
        return true;
    }
    got = std::fread(into, 1, capacity, stream);
    return std::ferror(stream) == 0;
}

bool write(file target, const std::uint8_t* bytes, std::size_t count) {
    return std::fwrite(bytes, 1, count, target.stream) == count;
}

bool close(file opened) {
    // A written file counts only when the flush, the stream's error flag and
    // the close all agree; a new one gets its name only once written whole,
    // and one that was not is dropped with its descriptor.
    const bool flushed = !opened.written || (std::fflush(opened.stream) == 0 && std::ferror(opened.stream) == 0);
    const bool named = opened.name_at_close == nullptr || (flushed && name_made_file(opened.stream, opened.name_at_close));
    return std::fclose(opened.stream) == 0 && flushed && named;
}

void abandon(file opened) {
    // A file not yet named goes with its descriptor.
    (void)std::fclose(opened.stream);
}

}  // namespace mkvesa::platform
