// What a POSIX host adds to the C library's files: opening without
// truncating, and files known by device and inode, so that no second name
// (a link) passes for another file.
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>

#include "host_files.h"
#include "platform.h"

namespace mkvesa::platform {
namespace {

file_identity identity_of(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace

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
