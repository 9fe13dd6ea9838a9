// Files and the console through MS-DOS. DOS ignores case in names and knows
// no links, so names are used as given and one file has one true name.
#include <array>
#include <cstring>

#include "int21.h"
#include "name_rules.h"
#include "platform.h"

namespace mkvesa::platform {
namespace {

// The most DOS moves in one call stays below 64 KB.
constexpr std::size_t LARGEST_TRANSFER = 0xFE00;

bool open_with(std::uint16_t function, const char* name, file& opened) {
    dos::registers r{function, 0, 0, dos::near(name), 0, 0};
    if (!dos::int21(r)) return false;
    opened.handle = r.ax;
    return true;
}

// The canonical name DOS gives a name (function 60h): drive, full path,
// upper case. Two names with one true name are one file.
using true_name = std::array<char, 128>;

bool find_true_name(const char* name, true_name& found) {
    dos::registers r{0x6000, 0, 0, 0, dos::near(name), dos::near(found.data())};
    return dos::int21(r);
}

}  // namespace

void start() {}

void write_console(console stream, std::string_view text) {
    // DOS writes text as it is given: each newline goes out as CR LF, and
    // the whole message in one call, so the two streams keep their order.
    static std::array<char, 512> line;
    std::size_t used = 0;
    for (const char c : text) {
        if (used + 2 > line.size()) break;
        if (c == '\n') line[used++] = '\r';
        line[used++] = c;
    }
    if (used == 0) return;
    dos::registers r{0x4000, stream == console::out ? std::uint16_t{1} : std::uint16_t{2},
                     static_cast<std::uint16_t>(used), dos::near(line.data()), 0, 0};
    (void)dos::int21(r);  // a report line that cannot be written is dropped
}

void find_names(const char* const* names, file_name* found, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) found[k] = name_as_given(names[k]);
}

bool same_file(const char* first, const char* second) {
    static true_name a;
    static true_name b;
    dos::registers probe{0x4300, 0, 0, dos::near(second), 0, 0};  // does the second exist?
    return dos::int21(probe) && find_true_name(first, a) && find_true_name(second, b) &&
           std::strcmp(a.data(), b.data()) == 0;
}

bool open_for_reading(const char* name, file& opened) {
    return open_with(0x3D00, name, opened);
}

bool create_for_writing(const char* name, file& created) {
    // Function 3Ch truncates an existing file; CX holds the attributes, none.
    return open_with(0x3C00, name, created);
}

bool read(file source, std::uint8_t* into, std::size_t capacity, std::size_t& got) {
    const std::size_t asked = capacity < LARGEST_TRANSFER ? capacity : LARGEST_TRANSFER;
    dos::registers r{0x3F00, static_cast<std::uint16_t>(source.handle), static_cast<std::uint16_t>(asked),
                     dos::near(into), 0, 0};
    got = 0;
    if (!dos::int21(r)) return false;
    got = r.ax;
    return true;
}

bool write(file target, const std::uint8_t* bytes, std::size_t count) {
    // A write of no bytes would truncate the file at its position: skip it.
    while (count != 0) {
        const std::size_t asked = count < LARGEST_TRANSFER ? count : LARGEST_TRANSFER;
        dos::registers r{0x4000, static_cast<std::uint16_t>(target.handle), static_cast<std::uint16_t>(asked),
                         dos::near(bytes), 0, 0};
        // A full disk takes fewer bytes than asked and reports no error.
        if (!dos::int21(r) || r.ax != asked) return false;
        bytes += asked;
        count -= asked;
    }
    return true;
}

bool close(file opened) {
    // DOS writes out what it buffered for the file here.
    dos::registers r{0x3E00, static_cast<std::uint16_t>(opened.handle), 0, 0, 0, 0};
    return dos::int21(r);
}

}  // namespace mkvesa::platform
