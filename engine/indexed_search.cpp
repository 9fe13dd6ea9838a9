#include <algorithm>
#include <cassert>
#include <cstring>

#include "patch_report.h"
#include "search.h"

// The search gives exactly the result of comparing the pattern at every
// offset in turn, but looks only where a match can start. A match starts
// with the two bytes of its pattern (its first bigram), so one pass over the
// image collects, per distinct first bigram of the set, the ascending offsets
// that hold it. The pass reads the bigrams at even offsets only: a match
// that starts at an odd offset has its second and third bytes at an even
// one, or, two bytes long, its first byte as the second of an even bigram.
// A replacement can make an offset a candidate it was not (by changing its
// bigram or the byte after it); where that offset's bigram starts some
// pattern, it is marked dirty, and every later scan of that pattern's
// class, the current one included, looks at the dirty offsets as well as
// its list. Each candidate is checked against the image as it is at that
// moment, as the plain scan would.
//
// The index is static (patch_engine.h says what that means for callers).
// Each batch leaves its class table all zero, ready for the next, so no
// batch pays to clear it first.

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
    // the bitmap's pages are never touched. Nothing lies beyond `last`.
    bool any;
    std::size_t last;

    void clear() {
        if (!any) return;
        words.fill(0);
        summary.fill(0);
        any = false;
    }

    void insert(std::size_t offset) {
        last = any ? std::max(last, offset) : offset;
        any = true;
        const std::size_t word = offset / WORD_BITS;
        words[word] |= std::uint64_t{1} << (offset % WORD_BITS);
        summary[word / WORD_BITS] |= std::uint64_t{1} << (word % WORD_BITS);
    }

    std::size_t first_at_or_after(std::size_t offset) const {
        if (!any || offset > last) return NO_OFFSET;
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

// What a bigram at an even offset says of the offsets around it.
enum bigram_mark : std::uint8_t {
    STARTS_HERE = 1,    // it is the first bigram of a pattern of the batch
    STARTS_BEFORE = 2,  // it is the second and third byte of a pattern
    STARTS_AFTER = 4,   // its second byte begins a two-byte pattern
};

struct search_index {
    // class_of_bigram[b]: the class of bigram b in the current batch, 0 for none.
    std::array<std::uint8_t, 65536> class_of_bigram;
    std::array<std::uint8_t, 65536> marks_of_bigram;
    std::array<std::uint8_t, BATCH_ENTRIES> class_of_entry;
    // Offsets holding a first bigram, in image order, then grouped by class.
    std::array<std::uint16_t, IMAGE_CAPACITY> hits;
    std::array<std::uint16_t, IMAGE_CAPACITY> by_class;
    std::array<std::uint16_t, BATCH_ENTRIES + 2> class_start;
    dirty_offsets dirty;
    // Whether an offset was ever marked dirty with a bigram of each class:
    // a scan of a class never marked has no dirty offset to look at.
    std::array<bool, BATCH_ENTRIES + 1> class_marked_dirty;
};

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

// Writes the replacement at `offset` and marks the offsets that may now
// start a match they could not before and that the list may lack: those
// whose bigram starts a pattern of the batch and whose first three bytes it
// changed. The pass lists an odd offset by its bigram and the byte after
// it, so a change to that third byte matters too. An offset whose bytes
// stayed as they were is still listed if it should be, and one whose
// bigram starts no pattern cannot start a match, so neither needs a mark.
void replace_at(search_index& search, driver_image& image, const patch_entry& entry, std::size_t offset) {
    std::uint8_t* bytes = image.bytes.data();
    std::memcpy(bytes + offset, entry.replacement, entry.length);
    // The offsets two before each changed byte up to the byte itself; an
    // offset marked twice is marked.
    const std::size_t last_bigram = image.size - 2u;
    for (std::size_t k = 0; k < entry.length; ++k) {
        if (entry.pattern[k] == entry.replacement[k]) continue;
        const std::size_t changed = offset + k;
        const std::size_t last = std::min(changed, last_bigram);
        for (std::size_t at = changed < 2 ? 0 : changed - 2; at <= last; ++at) {
            const unsigned c = search.class_of_bigram[bigram_at(bytes + at)];
            if (c == 0) continue;
            search.dirty.insert(at);
            search.class_marked_dirty[c] = true;
        }
    }
}

// The plain scan, for patterns too short to have a first bigram.
void scan_every_offset(search_index& search, driver_image& image, const patch_entry& entry) {
    if (entry.length == 0) {
        // An empty pattern, which may point nowhere, matches at every offset
        // up to and including the size, and changes nothing.
        for (std::size_t offset = 0; offset <= image.size; ++offset) report_applied(entry, offset);
        return;
    }
    bool applied = false;
    for (std::size_t offset = 0; offset + entry.length <= image.size; ++offset) {
        if (!matches_at(image, entry, offset)) continue;
        report_applied(entry, offset);
        replace_at(search, image, entry, offset);
        applied = true;
    }
    if (!applied) report_not_applied(entry);
}

void scan_candidates(search_index& search, driver_image& image, const patch_entry& entry, unsigned entry_class) {
    bool applied = false;
    if (entry.length <= image.size) {
        const std::size_t last_start = image.size - entry.length;
        const unsigned first_bigram = bigram_at(entry.pattern);
        const std::uint16_t* listed = search.by_class.data() + search.class_start[entry_class];
        const std::uint16_t* listed_end = search.by_class.data() + search.class_start[entry_class + 1];
        std::size_t from = 0;
        // Offsets are marked dirty only by replacements, so the next dirty
        // offset is looked up again only after one, or once it is passed.
        auto dirty_from = [&search, entry_class](std::size_t offset) {
            return search.class_marked_dirty[entry_class] ? search.dirty.first_at_or_after(offset) : NO_OFFSET;
        };
        std::size_t next_dirty = dirty_from(0);
        for (;;) {
            while (listed != listed_end && *listed < from) ++listed;
            if (next_dirty < from) next_dirty = dirty_from(from);
            const std::size_t next_listed = listed != listed_end ? *listed : NO_OFFSET;
            const std::size_t offset = std::min(next_listed, next_dirty);
            if (offset > last_start) break;
            if (bigram_at(image.bytes.data() + offset) == first_bigram &&
                rest_matches_at(image, entry, offset)) {
                report_applied(entry, offset);
                replace_at(search, image, entry, offset);
                next_dirty = dirty_from(offset + 1);
                applied = true;
            }
            from = offset + 1;
        }
    }
    if (!applied) report_not_applied(entry);
}

// Sets or clears the marks that let the pass find the entry's matches.
// The bigrams whose second byte begins a two-byte pattern are one row of
// the table.
void mark_bigrams(search_index& search, const patch_entry& entry, bool set) {
    if (entry.length < 2) return;
    std::uint8_t* const marks = search.marks_of_bigram.data();
    auto mark = [&](unsigned bigram, bigram_mark what) {
        marks[bigram] = static_cast<std::uint8_t>(set ? marks[bigram] | what : 0);
    };
    mark(bigram_at(entry.pattern), STARTS_HERE);
    if (entry.length >= 3) {
        mark(bigram_at(entry.pattern + 1), STARTS_BEFORE);
    } else {
        std::uint8_t* const row = marks + (static_cast<unsigned>(entry.pattern[0]) << 8u);
        for (unsigned before = 0; before < 256; ++before) row[before] = set ? row[before] | STARTS_AFTER : 0;
    }
}

void apply_batch(search_index& search, driver_image& image, const patch_entry* entries, std::size_t count) {
    assert(count <= BATCH_ENTRIES && "batch too large for byte-sized classes");
    unsigned classes = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (entries[k].length < 2) continue;
        std::uint8_t& cls = search.class_of_bigram[bigram_at(entries[k].pattern)];
        if (cls == 0) cls = static_cast<std::uint8_t>(++classes);
        search.class_of_entry[k] = cls;
    }

    for (std::size_t k = 0; k < count; ++k) mark_bigrams(search, entries[k], true);

    // The one pass, over the bigrams at even offsets, eight a step. Marks
    // are rare, so the branch is cheap; locals keep the compiler from
    // reloading what the stores cannot change.
    std::size_t hit_count = 0;
    const std::uint8_t* bytes = image.bytes.data();
    const std::uint8_t* marks = search.marks_of_bigram.data();
    const std::uint8_t* class_of = search.class_of_bigram.data();
    std::uint16_t* hits = search.hits.data();
    const std::size_t size = image.size;
    auto hit = [&](std::size_t offset) {
        if (class_of[bigram_at(bytes + offset)] == 0) return;
        if (hit_count != 0 && hits[hit_count - 1] >= offset) return;  // found from both sides
        hits[hit_count++] = static_cast<std::uint16_t>(offset);
    };
    auto look_around = [&](std::size_t even) {
        const unsigned mark = marks[bigram_at(bytes + even)];
        if (mark == 0) return;
        if ((mark & STARTS_BEFORE) != 0 && even != 0) hit(even - 1);
        if ((mark & STARTS_HERE) != 0) hit(even);
        if ((mark & STARTS_AFTER) != 0 && even + 2 < size) hit(even + 1);
    };
    std::size_t even = 0;
    for (; even + 16 <= size; even += 16) {
        const std::uint8_t* const at = bytes + even;
        const unsigned low = marks[bigram_at(at)] | marks[bigram_at(at + 2)] | marks[bigram_at(at + 4)] |
                             marks[bigram_at(at + 6)];
        const unsigned high = marks[bigram_at(at + 8)] | marks[bigram_at(at + 10)] | marks[bigram_at(at + 12)] |
                              marks[bigram_at(at + 14)];
        if ((low | high) == 0) continue;
        if (low != 0) for (std::size_t pair = even; pair < even + 8; pair += 2) look_around(pair);
        if (high != 0) for (std::size_t pair = even + 8; pair < even + 16; pair += 2) look_around(pair);
    }
    for (; even + 1 < size; even += 2) look_around(even);
    for (std::size_t k = 0; k < count; ++k) mark_bigrams(search, entries[k], false);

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
    std::fill_n(search.class_marked_dirty.begin(), classes + 1, false);

    for (std::size_t k = 0; k < count; ++k) {
        if (entries[k].length < 2) {
            scan_every_offset(search, image, entries[k]);
        } else {
            scan_candidates(search, image, entries[k], search.class_of_entry[k]);
        }
    }

    for (std::size_t k = 0; k < count; ++k) {
        if (entries[k].length >= 2) search.class_of_bigram[bigram_at(entries[k].pattern)] = 0;
    }
}

}  // namespace

void search_and_replace(driver_image& image, const patch_entry* entries, std::size_t count) {
    // Static: nearly 300 KB, more than a stack should be asked to hold.
    static search_index search;
    for (std::size_t done = 0; done < count; done += BATCH_ENTRIES) {
        apply_batch(search, image, entries + done, std::min(BATCH_ENTRIES, count - done));
    }
}

}  // namespace mkvesa
