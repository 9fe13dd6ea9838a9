// What a POSIX host adds to the C library's files: opening without
// truncating and without waiting, and files known by device and inode, so
// that no second name (a link) passes for another file.
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>

#include "libc_files.h"
#include "platform.h"

namespace mkvesa::platform {
namespace {

file_identity identity_of(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// Opens without waiting: a FIFO's open waits for the other end, and the
// run would wait with it, saying nothing. A FIFO (or a socket) is refused
// once open; every other file goes on blocking, as files do.
int open_without_waiting(const char* name, int flags) {
    const int descriptor = open(name, flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (descriptor == -1) return -1;
    struct stat status {};
    const int file_flags = fcntl(descriptor, F_GETFL);
    if (fstat(descriptor, &status) != 0 || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) ||
        file_flags == -1 || fcntl(descriptor, F_SETFL, file_flags & ~O_NONBLOCK) != 0) {
        (void)::close(descriptor);  // nothing read or written
        return -1;
    }
    return descriptor;
}

std::FILE* stream_over(int descriptor, const char* mode) {
    if (descriptor == -1) return nullptr;
    std::FILE* stream = fdopen(descriptor, mode);
    if (stream == nullptr) (void)::close(descriptor);  // nothing read or written
    return stream;
}

}  // namespace

std::FILE* open_stream_for_reading(const char* name) {
    return stream_over(open_without_waiting(name, O_RDONLY), "rb");
}

std::FILE* open_stream_for_writing(const char* name) {
    // fdopen never truncates: what the file held stays until the run cuts it.
    return stream_over(open_without_waiting(name, O_WRONLY | O_CREAT), "wb");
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
