// Driver sets for tests: planted and sample drivers, and companion files.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "conversion.h"
#include "files.h"

namespace mkvesa::testing {

/// A driver of NOP filler with every entry's pattern once, at 0010h and then
/// every 40h bytes, and what converting it must give.
struct planted_driver {
    bytes source;
    bytes target;
    std::string report;
};

planted_driver make_planted_driver(const variant_profile& profile);

/// A driver that looks like one: pseudo-random bytes of the given size with
/// every entry's pattern planted at least once. The same seed gives the same bytes.
bytes make_sample_driver(const variant_profile& profile, std::uint32_t seed, std::size_t size);

/// A driver assembled from the table, as code of its kind is: filler of
/// pieces of the patterns themselves, so that their bytes and pairs are as
/// common as in a real driver, and every pattern once in its own stretch,
/// where nothing of another pattern reaches it, so that every entry applies.
bytes make_assembled_driver(const variant_profile& profile, std::uint32_t seed, std::size_t size);

/// Filler made of nothing but pairs of pattern bytes, full size: the first
/// two bytes of patterns (`last` false), so that nearly every offset starts
/// one, or the last two (`last` true), the pairs the search lists entries
/// by, so that its list fills at once.
bytes make_pattern_pair_driver(const variant_profile& profile, bool last);

/// The run's six names, in the order of its list, as strings.
std::array<std::string, RUN_FILES> run_names(const variant_profile& profile);

/// Pseudo-random companion content, including the bytes a text copy would
/// mangle (CR, LF, 1Ah, FFh).
bytes make_companion(std::uint32_t seed, std::size_t size);

}  // namespace mkvesa::testing
