// What a POSIX host adds to the C library's files and console: names that
// tell case apart, links, and a console that survives a reader going away.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "host_files.h"
#include "libc_console.h"
#include "name_rules.h"
#include "platform.h"

namespace mkvesa::platform {
namespace {

file_identity identity_of(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

bool entry_exists(const char* name) {
    struct stat status {};
    return lstat(name, &status) == 0;
}

}  // namespace

void start() {
    // A file opened while a standard stream is closed would take its number,
    // and the report would be written into it.
    for (int standard = 0; standard <= 2; ++standard) {
        if (fcntl(standard, F_GETFD) != -1 || errno != EBADF) continue;
        const int placeholder = open("/dev/null", O_RDWR);
        if (placeholder > 2) (void)::close(placeholder);
    }
    // A reader that has gone away must not end the conversion; writes to
    // it fail instead, and the lines are dropped.
    (void)std::signal(SIGPIPE, SIG_IGN);
    // Past a file-size limit a write must fail and say so, not end the run
    // without a word.
    (void)std::signal(SIGXFSZ, SIG_IGN);
    use_unbuffered_console();
}

void finish() {}

void find_names(const char* const* names, file_name* found, std::size_t count) {
    // Among the case variants of a name, the all-upper-case one is the first
    // in byte order, so where it exists it is the answer; only names with
    // neither form on disk need the folder listed, all of them in one pass.
    assert(count <= NAMES_AT_ONCE && "too many names for one lookup");
    std::size_t unresolved = 0;
    std::array<bool, NAMES_AT_ONCE> resolved{};
    for (std::size_t k = 0; k < count; ++k) {
        found[k] = name_as_given(names[k]);
        resolved[k] = entry_exists(names[k]);
        if (resolved[k]) continue;
        file_name upper = found[k];
        std::transform(upper.text.begin(), upper.text.end(), upper.text.begin(), ascii_upper);
        resolved[k] = upper.text != found[k].text && entry_exists(upper.text.data());
        if (resolved[k]) {
            found[k] = upper;
        } else {
            ++unresolved;
        }
    }
    if (unresolved == 0) return;

    // A folder that cannot be listed leaves the names as given.
    DIR* folder = opendir(".");
    if (folder == nullptr) return;
    // Most entries of a crowded folder start with a letter no name starts
    // with; one look at a table passes them by.
    std::array<bool, 256> starts_a_name{};
    for (std::size_t k = 0; k < count; ++k) {
        if (!resolved[k]) starts_a_name[static_cast<unsigned char>(ascii_upper(names[k][0]))] = true;
    }
    std::array<bool, NAMES_AT_ONCE> variant_found{};
    while (const dirent* entry = readdir(folder)) {
        const char* candidate = entry->d_name;
        if (!starts_a_name[static_cast<unsigned char>(ascii_upper(candidate[0]))]) continue;
        for (std::size_t k = 0; k < count; ++k) {
            if (resolved[k] || !equal_ignoring_ascii_case(candidate, names[k])) continue;
            // The first in byte order wins, whatever order the folder lists them in.
            if (!variant_found[k] || std::strcmp(candidate, found[k].text.data()) < 0) {
                found[k] = name_as_given(candidate);
                variant_found[k] = true;
            }
        }
    }
    (void)closedir(folder);  // only read from
}

std::FILE* open_stream_for_writing(const char* name) {
    const int descriptor = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor == -1) return nullptr;
    // fdopen never truncates: what the file held stays until the run cuts it.
    std::FILE* stream = fdopen(descriptor, "wb");
    if (stream == nullptr) (void)::close(descriptor);  // never written to
    return stream;
}

bool truncate_stream(std::FILE* stream) {
    const int descriptor = fileno(stream);
    if (ftruncate(descriptor, 0) == 0) return true;
    // A device or a pipe has no length to cut, as O_TRUNC would leave it.
    struct stat status {};
    return errno == EINVAL && fstat(descriptor, &status) == 0 && !S_ISREG(status.st_mode);
}

bool identify_stream(std::FILE* stream, file_identity& identity) {
    struct stat status {};
    if (fstat(fileno(stream), &status) != 0) return false;
    identity = identity_of(status);
    return true;
}

bool identify_name(const char* name, file_identity& identity) {
    struct stat status {};
    if (stat(name, &status) != 0) return false;
    identity = identity_of(status);
    return true;
}

bool same_file(const file_identity& first, const file_identity& second) {
    return first.device == second.device && first.inode == second.inode;
}

}  // namespace mkvesa::platform
