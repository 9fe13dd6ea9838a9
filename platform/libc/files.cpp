// Files and the console on the C library's streams, for Linux and Windows.
#include <array>
#include <cstdio>

#include "libc_files.h"
#include "libc_console.h"
#include "platform.h"

namespace mkvesa::platform {
namespace {

struct open_stream {
    std::FILE* stream;
    bool written;
};

// A run holds a source and its target open at once; a few more slots cost nothing.
std::array<open_stream, 4> open_files;

std::FILE* console_out = stdout;
std::FILE* console_err = stderr;

bool open_file(const char* name, bool for_writing, file& opened) {
    for (std::size_t slot = 0; slot < open_files.size(); ++slot) {
        if (open_files[slot].stream != nullptr) continue;
        std::FILE* stream = for_writing ? open_stream_for_writing(name) : open_stream_for_reading(name);
        if (stream == nullptr) return false;
        // Every transfer is a large block already; a buffer would only cost
        // an allocation and a status call to size it.
        (void)std::setvbuf(stream, nullptr, _IONBF, 0);
        open_files[slot] = {stream, for_writing};
        opened.handle = static_cast<int>(slot);
        return true;
    }
    return false;
}

std::FILE* stream_of(file opened) {
    return open_files[static_cast<std::size_t>(opened.handle)].stream;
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
    // An unbuffered stream keeps nothing of a failed write to send later.
    if (std::fwrite(text.data(), 1, text.size(), to) != text.size()) std::clearerr(to);
}

bool open_for_reading(const char* name, file& opened) {
    return open_file(name, false, opened);
}

bool open_for_writing(const char* name, file& opened) {
    return open_file(name, true, opened);
}

bool truncate(file opened) {
    // Cut and noted as cut in one breath: an interruption finds the old
    // file whole and unnamed, or cut and named.
    hold_interruptions();
    const bool cut = truncate_stream(stream_of(opened));
    if (cut) note_cut();
    release_interruptions();
    return cut;
}

bool identify(file opened, file_identity& identity) {
    return identify_stream(stream_of(opened), identity);
}

bool read(file source, std::uint8_t* into, std::size_t capacity, std::size_t& got) {
    std::FILE* stream = stream_of(source);
    // An unbuffered stream would ask the system again after the end.
    if (std::feof(stream) != 0) {
        got = 0;
        return true;
    }
    got = std::fread(into, 1, capacity, stream);
    return std::ferror(stream) == 0;
}

bool write(file target, const std::uint8_t* bytes, std::size_t count) {
    return std::fwrite(bytes, 1, count, stream_of(target)) == count;
}

bool close(file opened) {
    const open_stream done = open_files[static_cast<std::size_t>(opened.handle)];
    open_files[static_cast<std::size_t>(opened.handle)] = {};
    // A written file counts only when the flush, the stream's error flag and
    // the close all agree.
    const bool flushed = !done.written || (std::fflush(done.stream) == 0 && std::ferror(done.stream) == 0);
    return std::fclose(done.stream) == 0 && flushed;
}

}  // namespace mkvesa::platform
