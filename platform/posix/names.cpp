// Names on a POSIX host, which tells case apart: a name the program asks
// for is found in the folder under whatever case it has there.
#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <cassert>
#include <cstring>

#include "name_rules.h"
#include "platform.h"

namespace mkvesa::platform {
namespace {

bool entry_exists(const char* name) {
    struct stat status {};
    return lstat(name, &status) == 0;
}

}  // namespace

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
        make_upper_case(upper);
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

}  // namespace mkvesa::platform
