#include "file_names.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace mkvesa {
namespace {

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(const char* a, const char* b, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace

bool resolve_name(const char* name, file_name& resolved) {
    const std::size_t length = std::strlen(name);
    if (length >= resolved.text.size()) return false;
    std::memcpy(resolved.text.data(), name, length + 1);

    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(name, error))) return true;

    error.clear();
    bool found = false;
    std::filesystem::directory_iterator entry(".", error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        const std::string candidate = entry->path().filename().string();
        if (candidate.size() != length || !equal_ignoring_ascii_case(candidate.c_str(), name, length)) {
            continue;
        }
        // Several variants of one name: the first in byte order wins, so the
        // choice never depends on the order the folder lists them in.
        if (!found || std::memcmp(candidate.c_str(), resolved.text.data(), length) < 0) {
            std::memcpy(resolved.text.data(), candidate.c_str(), length + 1);
            found = true;
        }
    }
    return !error;
}

}  // namespace mkvesa
