// What a POSIX host adds to the C library's files: opening without
// truncating, regular files on real file systems only, a new file told from
// an old one, and files known by device and inode, so that no second name
// (a link) passes for another file.
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <iterator>

#include "libc_files.h"
#include "platform.h"

namespace mkvesa::platform {
namespace {

file_identity identity_of(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// The file systems whose files are the kernel's own views (a process's
// memory, a device's settings): their "regular" files have no length that
// is their contents, and /proc/self/pagemap reads as some 256 GB.
constexpr std::uint32_t PSEUDO_FILE_SYSTEMS[] = {
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x64626720,  // debugfs
    0x74726163,  // tracefs
    0x73636673,  // securityfs
    0x27e0eb,    // cgroup
    0x63677270,  // cgroup2
    0xcafe4a11,  // bpf
    0x62656570,  // configfs
    0xde5e81e4,  // efivarfs
    0x6165676c,  // pstore
    0x42494e4d,  // binfmt_misc
    0x65735543,  // fusectl
    0xf97cff8c,  // selinuxfs
    0x43415d53,  // smackfs
    0x6e736673,  // nsfs
};

bool on_pseudo_file_system(int descriptor) {
    struct statfs system {};
    if (fstatfs(descriptor, &system) != 0) return true;
    const auto type = static_cast<std::uint32_t>(system.f_type);
    return std::any_of(std::begin(PSEUDO_FILE_SYSTEMS), std::end(PSEUDO_FILE_SYSTEMS),
                       [type](std::uint32_t magic) { return magic == type; });
}

// Only a regular file on a real file system has an end that the run
// reaches and a length it can cut: a FIFO's open or reads wait for another
// program, a device such as /dev/zero never ends, /dev/null takes every
// byte and keeps none, and a pseudo file's length is not its contents.
// Checked on the file opened, not on a name looked at before, so that no
// name swapped meanwhile slips one in. What stays open blocks, as files do.
bool is_regular(int descriptor, struct stat& status) {
    return fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && !on_pseudo_file_system(descriptor);
}

int keep_if_regular(int descriptor) {
    if (descriptor == -1) return -1;
    struct stat status {};
    const int file_flags = fcntl(descriptor, F_GETFL);
    if (!is_regular(descriptor, status) || file_flags == -1 ||
        fcntl(descriptor, F_SETFL, file_flags & ~O_NONBLOCK) != 0) {
        (void)::close(descriptor);  // nothing read or written
        return -1;
    }
    return descriptor;
}

// "/proc/self/fd/N": the file a descriptor holds, to be opened again.
std::array<char, 32> path_of_descriptor(int descriptor) {
    std::array<char, 32> path{"/proc/self/fd/"};
    std::array<char, 12> digits{};
    std::size_t count = 0;
    for (auto rest = static_cast<unsigned>(descriptor); count == 0 || rest != 0; rest /= 10) {
        digits[count++] = static_cast<char>('0' + rest % 10);
    }
    for (std::size_t at = 14; count > 0; ++at) path[at] = digits[--count];
    return path;
}

// Opens an existing file as a plain open would, but never waits on a FIFO's
// other end or a device: the name is first opened for its place alone,
// which waits on nothing, and the file judged there; only a regular file
// on a real file system is then opened for its bytes, through that
// descriptor, so that it is the very same file. That open waits as a plain
// one does where another program holds a lease on the file (a file server,
// for a client that has it open): in the system, which counts it as an
// opener, until the holder gives the lease up once. An open that fails
// (EAGAIN from a file system that answers so, say) fails at once. Where
// the system has no /proc to open through, the name is opened again
// without waiting, and must lead to the same file; a lease then refuses
// the open at once.
int open_existing(const char* name, int flags) {
    const int place = open(name, O_PATH | O_CLOEXEC);
    if (place == -1) return -1;
    struct stat status {};
    int descriptor = -1;
    if (is_regular(place, status)) {
        descriptor = open(path_of_descriptor(place).data(), flags | O_CLOEXEC | O_NOCTTY);
        if (descriptor == -1 && errno == ENOENT) descriptor = open(name, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    }
    struct stat opened {};
    if (descriptor != -1 &&
        (fstat(descriptor, &opened) != 0 || opened.st_dev != status.st_dev || opened.st_ino != status.st_ino)) {
        (void)::close(descriptor);  // nothing read or written
        descriptor = -1;
    }
    (void)::close(place);  // a place only
    return descriptor;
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

// A new file made without a name in the run's folder, which the run names
// once it is written whole: no other run finds it half made, and an
// interrupted run leaves nothing of it. -1 where the file system makes no
// such file, or where /proc, through which it is named, is not there.
int create_unnamed() {
    const int descriptor = open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0666);
    if (descriptor == -1 || access(path_of_descriptor(descriptor).data(), F_OK) == 0) return descriptor;
    (void)::close(descriptor);  // nothing written to it
    return -1;
}

}  // namespace

std::FILE* open_stream_for_reading(const char* name) {
    return stream_over(keep_if_regular(open_existing(name, O_RDONLY)), "rb");
}

std::FILE* open_stream_for_writing(const char* name, bool& unnamed) {
    struct stat named {};
    unnamed = false;
    if (lstat(name, &named) != 0 && errno == ENOENT) {
        const int descriptor = create_unnamed();
        unnamed = descriptor != -1;
        if (unnamed) return stream_over(keep_if_regular(descriptor), "wb");
    }
    // Else a new file under its name first, then an old one, which keeps its
    // bytes until the run cuts it: fdopen never truncates. A name that leads
    // through a link to no file is neither; the file is made where the link
    // points, as a plain open would.
    int descriptor = create(name, O_EXCL);
    if (descriptor == -1 && errno == EEXIST) {
        descriptor = open_existing(name, O_WRONLY);
        if (descriptor == -1 && errno == ENOENT) descriptor = create(name, 0);
    }
    return stream_over(keep_if_regular(descriptor), "wb");
}

bool name_made_file(std::FILE* stream, const char* name) {
    return linkat(AT_FDCWD, path_of_descriptor(fileno(stream)).data(), AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0;
}

// The file is found by what its descriptor leads to, not by the name it
// was made under: through a link that led nowhere, that name is the link.
bool remove_made_file(std::FILE* stream) {
    const int descriptor = fileno(stream);
    struct stat opened {};
    if (fstat(descriptor, &opened) != 0 || opened.st_size != 0) return false;
    std::array<char, 4096> path{};
    const ssize_t length = readlink(path_of_descriptor(descriptor).data(), path.data(), path.size() - 1);
    if (length <= 0) return false;
    struct stat named {};
    if (lstat(path.data(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) return false;
    return unlink(path.data()) == 0;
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

bool identify_console_stream(std::FILE* stream, file_identity& identity) {
    struct stat status {};
    if (fstat(fileno(stream), &status) != 0 || !S_ISREG(status.st_mode)) return false;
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
