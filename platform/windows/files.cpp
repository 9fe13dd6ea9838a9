// What Windows adds to the C library's files: names that ignore case
// already, opening without truncating, files on a disk only, a new file
// told from an old one, and files known by volume and index.
#include <cstring>
#include <fcntl.h>
#include <errno.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "libc_files.h"
#include "name_rules.h"
#include "platform.h"

namespace mkvesa::platform {
namespace {

bool identify_handle(HANDLE handle, file_identity& identity) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(handle, &information) == 0) return false;
    identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow, true};
    return true;
}

// A console stream's file where the handle cannot say its volume (wine's,
// for a stream the shell sent into a Unix file): its index alone.
bool identify_index_only(HANDLE handle, file_identity& identity) {
    FILE_ID_INFO information{};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &information, sizeof information) == 0) return false;
    std::uint64_t index = 0;
    std::memcpy(&index, information.FileId.Identifier, sizeof index);
    identity = {0, static_cast<std::uint32_t>(index >> 32), static_cast<std::uint32_t>(index), false};
    return true;
}

HANDLE handle_of(std::FILE* stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// Only a file on a disk has an end the run reaches and a length it can cut:
// a device such as NUL or CON is refused, as it is opened.
std::FILE* on_disk_only(int descriptor, const char* mode) {
    if (descriptor == -1) return nullptr;
    std::FILE* stream = GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor))) == FILE_TYPE_DISK
                            ? _fdopen(descriptor, mode)
                            : nullptr;
    if (stream == nullptr) (void)_close(descriptor);  // never read or written
    return stream;
}

// Creates the file where there is none, and the interruption note learns in
// the same breath that the run made it.
int create_new(const char* name) {
    hold_interruptions();
    const int descriptor = _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (descriptor != -1) note_made(descriptor, name);
    release_interruptions();
    return descriptor;
}

}  // namespace

void find_names(const char* const* names, file_name* found, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) found[k] = name_as_given(names[k]);
}

std::FILE* open_stream_for_reading(const char* name) {
    return on_disk_only(_open(name, _O_RDONLY | _O_BINARY), "rb");
}

std::FILE* open_stream_for_writing(const char* name, bool& unnamed) {
    // A new file first, then an old one, which keeps its bytes until the run
    // cuts it: _fdopen never truncates. Windows makes no file without a name.
    unnamed = false;
    int descriptor = create_new(name);
    if (descriptor == -1 && errno == EEXIST) descriptor = _open(name, _O_WRONLY | _O_BINARY);
    return on_disk_only(descriptor, "wb");
}

bool name_made_file(std::FILE* /*stream*/, const char* /*name*/) {
    return true;
}

// Windows removes no file that is open without leave to, and the run's
// own are: a refused new target stays, as it did.
bool remove_made_file(std::FILE* /*stream*/) {
    return false;
}

bool truncate_stream(std::FILE* stream) {
    return _chsize(_fileno(stream), 0) == 0;
}

bool identify_stream(std::FILE* stream, file_identity& identity) {
    return identify_handle(handle_of(stream), identity);
}

bool identify_console_stream(std::FILE* stream, file_identity& identity) {
    const HANDLE handle = handle_of(stream);
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK &&
           (identify_handle(handle, identity) || identify_index_only(handle, identity));
}

bool identify_name(const char* name, file_identity& identity) {
    // Neither read nor write access: only the file's identity is asked for.
    HANDLE handle = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool known = identify_handle(handle, identity);
    (void)CloseHandle(handle);  // only asked about
    return known;
}

bool same_file(const file_identity& first, const file_identity& second) {
    const bool same_volume = first.volume == second.volume || !first.volume_known || !second.volume_known;
    return same_volume && first.index_high == second.index_high && first.index_low == second.index_low;
}

}  // namespace mkvesa::platform
