// Files through MS-DOS. DOS ignores case in names and knows
// no links, so names are used as given; one file has one true name, even
// under SUBST, JOIN or a network alias.
#include <array>
#include <cstring>

#include "int21.h"
#include "name_rules.h"
#include "platform.h"

namespace mkvesa::platform {
namespace {

// The most DOS moves in one call stays below 64 KB.
constexpr std::size_t LARGEST_TRANSFER = 0xFE00;

// DOS cannot name the file behind a handle, so each open handle keeps the
// name it was opened under, which the run holds for as long as the file.
constexpr std::size_t MOST_HANDLES = 20;
std::array<const char*, MOST_HANDLES> opened_as;

bool open_with(std::uint16_t function, const char* name, file& opened) {
    dos::registers r{function, 0, 0, dos::near(name), 0, 0};
    if (!dos::int21(r)) return false;
    opened.handle = r.ax;
    if (r.ax < MOST_HANDLES) opened_as[r.ax] = name;
    return true;
}

// The canonical name DOS gives a name (function 60h): drive, full path,
// upper case.
bool find_true_name(const char* name, file_identity& identity) {
    dos::registers r{0x6000, 0, 0, 0, dos::near(name), dos::near(identity.true_name.data())};
    return dos::int21(r);
}

}  // namespace

void find_names(const char* const* names, file_name* found, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) found[k] = name_as_given(names[k]);
}

bool open_for_reading(const char* name, file& opened) {
    return open_with(0x3D00, name, opened);
}

bool open_for_writing(const char* name, file& opened) {
    // An existing file opened to write (3D01h) keeps its bytes; where there
    // is none, function 5Bh creates it, with no attributes in CX.
    return open_with(0x3D01, name, opened) || open_with(0x5B00, name, opened);
}

// DOS has no links that lead nowhere: a target the run made is never an
// earlier file of the run.
void take_back(file /*opened*/) {}

bool truncate(file opened) {
    // A write of no bytes cuts the file at its position, still the start.
    dos::registers r{0x4000, static_cast<std::uint16_t>(opened.handle), 0, 0, 0, 0};
    return dos::int21(r);
}

bool identify(file opened, file_identity& identity) {
    const auto handle = static_cast<std::size_t>(opened.handle);
    return handle < MOST_HANDLES && find_true_name(opened_as[handle], identity);
}

bool identify_name(const char* name, file_identity& identity) {
    // Function 60h names files that do not exist too: ask first whether it does.
    dos::registers probe{0x4300, 0, 0, dos::near(name), 0, 0};
    return dos::int21(probe) && find_true_name(name, identity);
}

bool same_file(const file_identity& first, const file_identity& second) {
    return std::strcmp(first.true_name.data(), second.true_name.data()) == 0;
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

// DOS writes under the name, and names no file later: the run never
// abandons one here.
void abandon(file opened) {
    (void)close(opened);
}

}  // namespace mkvesa::platform
