// What a POSIX host adds to the C library's files: opening without
// truncating, regular files only, a new file told from an old one, and
// files known by device and inode, so that no second name (a link) passes
// for another file.
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "libc_files.h"
#include "platform.h"

namespace mkvesa::platform {
namespace {

file_identity identity_of(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// Only a regular file has an end that the run reaches and a length it can
// cut: a FIFO's open or reads wait for another program, a device such as
// /dev/zero never ends, and /dev/null takes every byte and keeps none.
// Checked on the file opened, not on a name looked at before, so that no
// name swapped meanwhile slips one in. What stays open blocks, as files do.
int keep_if_regular(int descriptor) {
    if (descriptor == -1) return -1;
    struct stat status {};
    const int file_flags = fcntl(descriptor, F_GETFL);
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || file_flags == -1 ||
        fcntl(descriptor, F_SETFL, file_flags & ~O_NONBLOCK) != 0) {
        (void)::close(descriptor);  // nothing read or written
        return -1;
    }
    return descriptor;
}

// Opens without waiting: a FIFO's open would wait for its other end, and
// the run with it, saying nothing. A lease (a file server's, for a client
// that has the file open) makes such an open fail at once, as the system
// asks the holder to give the lease up; the open is then tried again, as a
// plain open would wait, until the holder has, or the system's time for
// it (lease-break-time) has passed and the system has taken it back.
constexpr std::timespec LEASE_RETRY{0, 5'000'000};

int open_without_waiting(const char* name, int flags) {
    for (;;) {
        const int descriptor = open(name, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (descriptor != -1 || errno != EWOULDBLOCK) return descriptor;
        (void)nanosleep(&LEASE_RETRY, nullptr);
    }
}

std::FILE* stream_over(int descriptor, const char* mode) {
    if (descriptor == -1) return nullptr;
    std::FILE* stream = fdopen(descriptor, mode);
    if (stream == nullptr) (void)::close(descriptor);  // nothing read or written
    return stream;
}

// Creates the file: where `exclusive` is O_EXCL, only where there is none.
// The interruption note learns in the same breath that the run made it: no
// signal comes between.
int create(const char* name, int exclusive) {
    hold_interruptions();
    const int descriptor = open(name, O_WRONLY | O_CREAT | exclusive | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (descriptor != -1) note_made(descriptor, name);
    release_interruptions();
    return descriptor;
}

}  // namespace

std::FILE* open_stream_for_reading(const char* name) {
    return stream_over(keep_if_regular(open_without_waiting(name, O_RDONLY)), "rb");
}

std::FILE* open_stream_for_writing(const char* name) {
    // A new file first, then an old one, which keeps its bytes until the run
    // cuts it: fdopen never truncates. A name that leads through a link to
    // no file is neither; the file is made where the link points, as a plain
    // open would.
    int descriptor = create(name, O_EXCL);
    if (descriptor == -1 && errno == EEXIST) {
        descriptor = open_without_waiting(name, O_WRONLY);
        if (descriptor == -1 && errno == ENOENT) descriptor = create(name, 0);
    }
    return stream_over(keep_if_regular(descriptor), "wb");
}

bool truncate_stream(std::FILE* stream) {
    return ftruncate(fileno(stream), 0) == 0;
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
