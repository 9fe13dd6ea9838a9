#include <cassert>
#include <cstring>

#include "search.h"

// The search gives exactly the result of comparing the pattern at every
// offset in turn, but looks only where a match can start. A match starts
// with the two bytes of its pattern (its first bigram), so one pass over the
// image collects, per distinct first bigram of the set, the ascending offsets
// that hold it. A replacement can give an offset a new bigram (at the bytes
// it changed and the one before them); where that new bigram starts some
// pattern, the offset is marked dirty, and every later scan, the current one
// included, looks at the dirty offsets as well as its list. Each candidate
// is checked against the image as it is at that moment, as the plain scan
// would.

namespace mkvesa {
namespace {

constexpr std::size_t NO_OFFSET = IMAGE_CAPACITY;
constexpr std::size_t WORD_BITS = 64;
constexpr std::size_t DIRTY_WORDS = (IMAGE_CAPACITY + WORD_BITS - 1) / WORD_BITS;
constexpr std::size_t SUMMARY_WORDS = (DIRTY_WORDS + WORD_BITS - 1) / WORD_BITS;

// Classes are numbered from 1 in a byte, so a set is indexed in batches of
// at most this many entries; a batch behaves exactly as its entries in turn.
constexpr std::size_t BATCH_ENTRIES = 255;

unsigned lowest_bit(std::uint64_t word) {
    assert(word != 0 && "no bit set");
    return static_cast<unsigned>(__builtin_ctzll(word));
}

// Offsets whose bigram may differ from the one the index saw: a bitmap, with
// a summary bit for each nonzero word so a search skips clean stretches.
struct dirty_offsets {
    std::array<std::uint64_t, DIRTY_WORDS> words;
    std::array<std::uint64_t, SUMMARY_WORDS> summary;

    // Most runs never mark an offset: then there is nothing to clear, and
    // the bitmap's pages are never touched.
    bool any;

    void clear() {
        if (!any) return;
        words.fill(0);
        summary.fill(0);
        any = false;
    }

    void insert(std::size_t offset) {
        any = true;
        const std::size_t word = offset / WORD_BITS;
        words[word] |= std::uint64_t{1} << (offset % WORD_BITS);
        summary[word / WORD_BITS] |= std::uint64_t{1} << (word % WORD_BITS);
    }

    std::size_t first_at_or_after(std::size_t offset) const {
        if (offset >= IMAGE_CAPACITY) return NO_OFFSET;
        std::size_t word = offset / WORD_BITS;
        const std::uint64_t here = words[word] & (~std::uint64_t{0} << (offset % WORD_BITS));
        if (here != 0) return word * WORD_BITS + lowest_bit(here);
        ++word;
        std::size_t group = word / WORD_BITS;
        if (group >= SUMMARY_WORDS) return NO_OFFSET;
        std::uint64_t pending = summary[group] & (~std::uint64_t{0} << (word % WORD_BITS));
        while (pending == 0) {
            if (++group == SUMMARY_WORDS) return NO_OFFSET;
            pending = summary[group];
        }
        word = group * WORD_BITS + lowest_bit(pending);
        return word * WORD_BITS + lowest_bit(words[word]);
    }
};

struct search_index {
    // class_of_bigram[b]: the class of bigram b in the current batch, 0 for none.
    std::array<std::uint8_t, 65536> class_of_bigram;
    std::array<std::uint8_t, BATCH_ENTRIES> class_of_entry;
    // Offsets holding a first bigram, in image order, then grouped by class.
    std::array<std::uint16_t, IMAGE_CAPACITY> hits;
    std::array<std::uint16_t, IMAGE_CAPACITY> by_class;
    std::array<std::uint16_t, BATCH_ENTRIES + 2> class_start;
    dirty_offsets dirty;
};

search_index search;

unsigned bigram_at(const std::uint8_t* bytes) {
    return bytes[0] | static_cast<unsigned>(bytes[1]) << 8u;
}

bool matches_at(const driver_image& image, const patch_entry& entry, std::size_t offset) {
    return std::memcmp(image.bytes.data() + offset, entry.pattern, entry.length) == 0;
}

// The same, for a candidate whose first two bytes are known to match. Most
// candidates fail on the next byte, sooner than a call to memcmp returns.
bool rest_matches_at(const driver_image& image, const patch_entry& entry, std::size_t offset) {
    const std::uint8_t* here = image.bytes.data() + offset;
    for (std::size_t at = 2; at < entry.length; ++at) {
        if (here[at] != entry.pattern[at]) return false;
    }
    return true;
}

// Writes the replacement at `offset` and marks the offsets whose bigram it
// changed into one that starts a pattern of the batch. An offset whose
// bigram stayed as it was is still listed if it should be, and one whose new
// bigram starts no pattern cannot start a match, so neither needs a mark.
void replace_at(driver_image& image, const patch_entry& entry, std::size_t offset) {
    std::uint8_t* bytes = image.bytes.data();
    std::memcpy(bytes + offset, entry.replacement, entry.length);
    auto changed = [&](std::size_t at) {
        return at >= offset && at < offset + entry.length &&
               entry.pattern[at - offset] != entry.replacement[at - offset];
    };
    const std::size_t end = std::min<std::size_t>(offset + entry.length, image.size - 1u);
    for (std::size_t at = offset == 0 ? 0 : offset - 1; at < end; ++at) {
        if ((changed(at) || changed(at + 1)) && search.class_of_bigram[bigram_at(bytes + at)] != 0) {
            search.dirty.insert(at);
        }
    }
}

// The plain scan, for patterns too short to have a first bigram.
void scan_every_offset(driver_image& image, const patch_entry& entry) {
    bool applied = false;
    for (std::size_t offset = 0; offset + entry.length <= image.size; ++offset) {
        if (!matches_at(image, entry, offset)) continue;
        report_applied(entry, offset);
        replace_at(image, entry, offset);
        applied = true;
    }
    if (!applied) report_not_applied(entry);
}

void scan_candidates(driver_image& image, const patch_entry& entry, unsigned entry_class) {
    bool applied = false;
    if (entry.length <= image.size) {
        const std::size_t last_start = image.size - entry.length;
        const unsigned first_bigram = bigram_at(entry.pattern);
        const std::uint16_t* listed = search.by_class.data() + search.class_start[entry_class];
        const std::uint16_t* listed_end = search.by_class.data() + search.class_start[entry_class + 1];
        std::size_t from = 0;
        // Offsets are marked dirty only by replacements, so the next dirty
        // offset is looked up again only after one, or once it is passed.
        std::size_t next_dirty = search.dirty.first_at_or_after(0);
        for (;;) {
            while (listed != listed_end && *listed < from) ++listed;
            if (next_dirty < from) next_dirty = search.dirty.first_at_or_after(from);
            const std::size_t next_listed = listed != listed_end ? *listed : NO_OFFSET;
            const std::size_t offset = std::min(next_listed, next_dirty);
            if (offset > last_start) break;
            if (bigram_at(image.bytes.data() + offset) == first_bigram &&
                rest_matches_at(image, entry, offset)) {
                report_applied(entry, offset);
                replace_at(image, entry, offset);
                next_dirty = search.dirty.first_at_or_after(offset + 1);
                applied = true;
            }
            from = offset + 1;
        }
    }
    if (!applied) report_not_applied(entry);
}

void apply_batch(driver_image& image, const patch_entry* entries, std::size_t count) {
    assert(count <= BATCH_ENTRIES && "batch too large for byte-sized classes");
    unsigned classes = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (entries[k].length < 2) continue;
        std::uint8_t& cls = search.class_of_bigram[bigram_at(entries[k].pattern)];
        if (cls == 0) cls = static_cast<std::uint8_t>(++classes);
        search.class_of_entry[k] = cls;
    }

    // The one pass over every byte, two offsets a step. Hits are rare, so
    // the branch is cheap; locals keep the compiler from reloading what the
    // stores cannot change.
    std::size_t hit_count = 0;
    const std::uint8_t* bytes = image.bytes.data();
    const std::uint8_t* class_of = search.class_of_bigram.data();
    std::uint16_t* hits = search.hits.data();
    const std::size_t bigram_offsets = image.size < 2 ? 0 : image.size - 1u;
    std::size_t offset = 0;
    for (; offset + 1 < bigram_offsets; offset += 2) {
        const unsigned here = class_of[bigram_at(bytes + offset)];
        const unsigned next = class_of[bigram_at(bytes + offset + 1)];
        if ((here | next) == 0) continue;
        if (here != 0) hits[hit_count++] = static_cast<std::uint16_t>(offset);
        if (next != 0) hits[hit_count++] = static_cast<std::uint16_t>(offset + 1);
    }
    if (offset < bigram_offsets && class_of[bigram_at(bytes + offset)] != 0) {
        hits[hit_count++] = static_cast<std::uint16_t>(offset);
    }

    // Counting sort by class keeps each class's offsets ascending.
    search.class_start.fill(0);
    for (std::size_t h = 0; h < hit_count; ++h) {
        ++search.class_start[search.class_of_bigram[bigram_at(bytes + search.hits[h])] + 1];
    }
    for (unsigned c = 1; c <= classes + 1; ++c) search.class_start[c] += search.class_start[c - 1];
    std::array<std::uint16_t, BATCH_ENTRIES + 2> next = search.class_start;
    for (std::size_t h = 0; h < hit_count; ++h) {
        const unsigned c = search.class_of_bigram[bigram_at(bytes + search.hits[h])];
        search.by_class[next[c]++] = search.hits[h];
    }
    search.dirty.clear();

    for (std::size_t k = 0; k < count; ++k) {
        if (entries[k].length < 2) {
            scan_every_offset(image, entries[k]);
        } else {
            scan_candidates(image, entries[k], search.class_of_entry[k]);
        }
    }

    for (std::size_t k = 0; k < count; ++k) {
        if (entries[k].length >= 2) search.class_of_bigram[bigram_at(entries[k].pattern)] = 0;
    }
}

}  // namespace

void search_and_replace(driver_image& image, const patch_entry* entries, std::size_t count) {
    for (std::size_t done = 0; done < count; done += BATCH_ENTRIES) {
        apply_batch(image, entries + done, std::min(BATCH_ENTRIES, count - done));
    }
}

}  // namespace mkvesa
