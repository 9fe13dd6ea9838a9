// What Windows adds to the C library's files and console: names that ignore
// case already, and files known by volume and index.
#include <windows.h>


#include "libc_console.h"
#include "name_rules.h"
#include "platform.h"

namespace mkvesa::platform {
namespace {

struct file_identity {
    DWORD volume;
    DWORD index_high;
    DWORD index_low;
};

bool identify(const char* name, file_identity& identity) {
    // Neither read nor write access: only the file's identity is asked for.
    HANDLE handle = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(handle, &information) != 0;
    (void)CloseHandle(handle);
    identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
    return known;
}

}  // namespace

void start() {
    use_unbuffered_console();
}

void find_names(const char* const* names, file_name* found, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) found[k] = name_as_given(names[k]);
}

bool same_file(const char* first, const char* second) {
    file_identity a{};
    file_identity b{};
    return identify(first, a) && identify(second, b) && a.volume == b.volume && a.index_high == b.index_high &&
           a.index_low == b.index_low;
}

}  // namespace mkvesa::platform
