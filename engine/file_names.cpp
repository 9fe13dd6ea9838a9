#include "file_names.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace mkvesa {
namespace {

#ifndef _WIN32
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(const char* a, const char* b, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}
#endif

// Replaces `resolved` with the entry of the current folder whose name equals
// it ignoring ASCII case, if there is one. Returns false if the folder could
// not be read.
bool find_case_variant(file_name& resolved, std::size_t length) {
#ifdef _WIN32
    // The file system ignores case: had any variant of the name existed,
    // the exact look-up would have found it.
    (void)resolved;
    (void)length;
    return true;
#else
    char name[FILE_NAME_CAPACITY];
    std::memcpy(name, resolved.text.data(), length + 1);
    bool found = false;
    std::error_code error;
    std::filesystem::directory_iterator entry(".", error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        const std::filesystem::path file = entry->path().filename();
        const std::string& candidate = file.native();
        if (candidate.size() != length || !equal_ignoring_ascii_case(candidate.c_str(), name, length))
            continue;
        // Several variants of one name: the first in byte order wins, so the
        // choice never depends on the order the folder lists them in.
        if (!found || std::memcmp(candidate.c_str(), resolved.text.data(), length) < 0) {
            std::memcpy(resolved.text.data(), candidate.c_str(), length + 1);
            found = true;
        }
    }
    return !error;
#endif
}

}  // namespace

bool resolve_name(const char* name, file_name& resolved) {
    const std::size_t length = std::strlen(name);
    if (length >= resolved.text.size()) return false;
    std::memcpy(resolved.text.data(), name, length + 1);

    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(name, error))) return true;
    return find_case_variant(resolved, length);
}

}  // namespace mkvesa
