#include "driver_sets.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace mkvesa::testing {
namespace {

constexpr std::uint8_t NOP = 0x90;
constexpr std::size_t FIRST_PLANT = 0x10;
// Entry k starts at 10h + 40h * k, so entry 2 is at 90h. A pattern may be at most 40h bytes long,
// or it would run into the next one.
constexpr std::size_t PLANT_SPACING = 0x40;

// A small linear congruential generator: the fixtures must be the same on
// every host and library.
struct lcg {
    std::uint32_t state;
    std::uint32_t next() {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after very few steps (the lowest one simply
        // alternates), so they are dropped and 24 bits remain.
        return state >> 8;
    }
};

std::string hex4(std::size_t offset) {
    char text[24];
    std::snprintf(text, sizeof text, "%04zx", offset);
    return text;
}

}  // namespace

planted_driver make_planted_driver(const variant_profile& profile) {
    const patch_set set = profile.patch_set;
    planted_driver driver;
    driver.source.assign(FIRST_PLANT + PLANT_SPACING * set.count, NOP);
    driver.target = driver.source;
    driver.report = std::string(profile.announce_text);
    for (std::size_t k = 0; k < set.count; ++k) {
        const patch_entry& entry = set.entries[k];
        const std::size_t offset = FIRST_PLANT + PLANT_SPACING * k;
        std::copy_n(entry.pattern, entry.length,
                    driver.source.begin() + static_cast<long>(offset));
        std::copy_n(entry.replacement, entry.length,
                    driver.target.begin() + static_cast<long>(offset));
        // Must match the scans' own message byte for byte. The lines stand in table order because
        // a scan finishes one entry before it starts the next.
        driver.report += "Patching " + std::string(entry.label) + " at " + hex4(offset) + "\n";
    }
    return driver;
}

bytes make_pattern_pair_driver(const variant_profile& profile, bool last) {
    const patch_set set = profile.patch_set;
    std::uint32_t state = last ? 0x1A57 : 0x5EED;
    bytes driver(IMAGE_CAPACITY);
    for (std::size_t at = 0; at + 1 < driver.size(); at += 2) {
        // The same step as lcg, written out because one state serves two choices: bits 8 and up
        // pick the entry, bits 20 and 21 whether its first byte is doubled.
        state = state * 1664525u + 1013904223u;
        const patch_entry& entry = set.entries[(state >> 8) % set.count];
        if (last) {
            // A pattern of five bytes gives bytes 3 and 4. A pattern of one byte has no last pair,
            // so that byte is used twice.
            const std::uint8_t* const pair = entry.pattern + (entry.length < 2 ? 0 : entry.length - 2);
            driver[at] = pair[0];
            driver[at + 1] = entry.length < 2 ? pair[0] : pair[1];
        } else {
            driver[at] = entry.pattern[0];
            driver[at + 1] = (state >> 20) % 4 == 0 ? entry.pattern[0] : entry.pattern[1];
        }
    }
    return driver;
}

bytes make_sample_driver(const variant_profile& profile, std::uint32_t seed, std::size_t size) {
    lcg random{seed};
    bytes driver(size);
    for (std::uint8_t& byte : driver) byte = static_cast<std::uint8_t>(random.next());
    // Each pattern once in its own stretch of the file, in table order, and a
    // few a second time further on, as code repeats itself.
    const patch_set set = profile.patch_set;
    const std::size_t stretch = size / (set.count + 8);
    for (std::size_t k = 0; k < set.count + 8; ++k) {
        // The eight extra stretches step through the table by fives: with 12 entries, k = 12, 13,
        // 14 repeat entries 0, 5 and 10.
        const patch_entry& entry = set.entries[k < set.count ? k : (k * 5) % set.count];
        // A stretch must be longer than the longest pattern, since room is unsigned and divides
        // below. The pattern then ends inside its stretch, so no plant overwrites another.
        const std::size_t room = stretch - entry.length;
        const std::size_t offset = k * stretch + random.next() % room;
        std::copy_n(entry.pattern, entry.length, driver.begin() + static_cast<long>(offset));
    }
    return driver;
}

bytes make_assembled_driver(const variant_profile& profile, std::uint32_t seed, std::size_t size) {
    lcg random{seed};
    const patch_set set = profile.patch_set;
    bytes driver(size);
    // Pieces of one to three bytes, one after the other: a quarter of them
    // from anywhere in any pattern, the rest other bytes, as a driver's
    // code is more than the instructions the table looks for.
    for (std::size_t at = 0; at < size;) {
        const std::size_t most = std::min(std::size_t{1} + random.next() % 3, size - at);
        const patch_entry& entry = set.entries[random.next() % set.count];
        if (random.next() % 4 != 0 || entry.length == 0) {
            for (std::size_t k = 0; k < most; ++k) driver[at++] = static_cast<std::uint8_t>(random.next());
            continue;
        }
        const std::size_t from = random.next() % entry.length;
        const std::size_t take = std::min(entry.length - from, most);
        std::copy_n(entry.pattern + from, take, driver.begin() + static_cast<long>(at));
        at += take;
    }
    // Each pattern once in its own stretch.
    const std::size_t stretch = size / set.count;
    std::vector<bool> planted(size, false);
    for (std::size_t k = 0; k < set.count; ++k) {
        const patch_entry& entry = set.entries[k];
        const std::size_t offset = k * stretch + random.next() % (stretch - entry.length);
        std::copy_n(entry.pattern, entry.length, driver.begin() + static_cast<long>(offset));
        std::fill_n(planted.begin() + static_cast<long>(offset), entry.length, true);
    }
    // A pattern the pieces happen to make is broken up by a NOP in a byte
    // of the filler, until none is left but where patterns overlap those
    // planted, as they do in a driver.
    for (bool broke = true; broke;) {
        broke = false;
        for (std::size_t k = 0; k < set.count; ++k) {
            const patch_entry& entry = set.entries[k];
            if (entry.length == 0) continue;
            for (auto at = driver.begin(); (at = std::search(at, driver.end(), entry.pattern, entry.pattern + entry.length)) != driver.end(); ++at) {
                const auto offset = static_cast<std::size_t>(at - driver.begin());
                for (std::size_t b = offset + entry.length; b-- > offset;) {
                    if (planted[b] || driver[b] == NOP) continue;
                    driver[b] = NOP;
                    broke = true;
                    break;
                }
            }
        }
    }
    return driver;
}

std::array<std::string, RUN_FILES> run_names(const variant_profile& profile) {
    const std::array<const char*, RUN_FILES> given = run_file_names(profile);
    std::array<std::string, RUN_FILES> names;
    for (std::size_t k = 0; k < RUN_FILES; ++k) names[k] = given[k];
    return names;
}

bytes make_companion(std::uint32_t seed, std::size_t size) {
    lcg random{seed};
    bytes content(size);
    for (std::uint8_t& byte : content) byte = static_cast<std::uint8_t>(random.next());
    const std::uint8_t awkward[] = {'\r', '\n', 0x1A, 0xFF, 0x00, '\n', '\r', 0xFF};
    // Content shorter than the list takes just the front of it.
    std::copy_n(awkward, std::min(size, sizeof awkward), content.begin());
    return content;
}

}  // namespace mkvesa::testing
