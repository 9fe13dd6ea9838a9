#include <cstring>

#include "patch_report.h"
#include "search.h"

// The search for a program whose code and data share one 64 KB segment: it
// gives exactly the plain scan's result, looks at each image byte once for
// a batch of entries, and keeps its index in under 3 KB.
//
// A match starts with its pattern's first two bytes, its first bigram. One
// pass over the image lists, in ascending order, each offset that holds the
// first bigram of an entry of the batch, with that bigram's class. The pass
// reads every other byte: each bigram has one of its two bytes at an even
// offset, so a byte that is the first of no class's bigram nor the second
// rules out both bigrams it is part of. An entry
// then visits only the offsets of its class and checks each against the
// image as it is at that moment. A replacement changes the bigrams at the
// bytes it wrote and the one before them; the list follows each change, so
// it always holds every offset whose bigram has a class, with that class.
//
// When the list would overflow, the batch is halved and indexed again; a
// single entry that still overflows it is scanned unindexed, as is the rest
// of a batch whose list overflows while replacements grow it.

namespace mkvesa {
namespace {

constexpr std::size_t BATCH_ENTRIES = 64;
constexpr std::size_t HIT_CAPACITY = 500;

struct compact_index {
    // Classes are numbered from 1, grouped by first byte: the classes whose
    // bigram starts with byte b are class_start[slot[b] - 1] + 1 up to
    // class_start[slot[b]] (slot[b] & FIRST_SLOTS), each with its second
    // byte; slot[b] & SECOND_BYTE marks the second bytes.
    std::array<std::uint8_t, 256> slot;
    std::array<std::uint8_t, BATCH_ENTRIES + 1> class_start;
    std::array<std::uint8_t, BATCH_ENTRIES + 1> second_byte;
    std::array<std::uint8_t, BATCH_ENTRIES> class_of_entry;
    // The offsets holding a class's bigram, ascending, each with its class;
    // 0 where a replacement left a bigram of none.
    std::array<std::uint16_t, HIT_CAPACITY> hit_offset;
    std::array<std::uint8_t, HIT_CAPACITY> hit_class;
    std::size_t hits;
    bool overflowed;
};

constexpr std::uint8_t FIRST_SLOTS = 0x7F;
constexpr std::uint8_t SECOND_BYTE = 0x80;
static_assert(BATCH_ENTRIES <= FIRST_SLOTS, "a slot for every first byte");

unsigned class_of(const compact_index& index, std::uint8_t first, std::uint8_t second) {
    const unsigned slot = index.slot[first] & FIRST_SLOTS;
    if (slot == 0) return 0;
    for (unsigned c = index.class_start[slot - 1] + 1u; c <= index.class_start[slot]; ++c) {
        if (index.second_byte[c] == second) return c;
    }
    return 0;
}

// Numbers the distinct first bigrams of the entries as classes, grouped by
// first byte.
void number_classes(compact_index& index, const patch_entry* entries, std::size_t count) {
    std::array<std::uint16_t, BATCH_ENTRIES> bigrams{};
    std::size_t distinct = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (entries[k].length < 2) continue;
        const auto bigram = static_cast<std::uint16_t>(entries[k].pattern[0] << 8u | entries[k].pattern[1]);
        std::size_t at = 0;
        while (at < distinct && bigrams[at] < bigram) ++at;
        if (at < distinct && bigrams[at] == bigram) continue;
        std::memmove(bigrams.data() + at + 1, bigrams.data() + at, (distinct - at) * sizeof bigrams[0]);
        bigrams[at] = bigram;
        ++distinct;
    }
    index.slot.fill(0);
    unsigned slots = 0;
    for (std::size_t c = 1; c <= distinct; ++c) {
        const auto first = static_cast<std::uint8_t>(bigrams[c - 1] >> 8u);
        if ((index.slot[first] & FIRST_SLOTS) == 0) index.slot[first] |= static_cast<std::uint8_t>(++slots);
        index.class_start[slots] = static_cast<std::uint8_t>(c);
        index.second_byte[c] = static_cast<std::uint8_t>(bigrams[c - 1]);
        index.slot[index.second_byte[c]] |= SECOND_BYTE;
    }
    index.class_start[0] = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const unsigned c = entries[k].length < 2 ? 0 : class_of(index, entries[k].pattern[0], entries[k].pattern[1]);
        index.class_of_entry[k] = static_cast<std::uint8_t>(c);
    }
}

bool list_hit(compact_index& index, std::size_t offset, unsigned c) {
    if (c == 0) return true;
    if (index.hits == HIT_CAPACITY) return false;
    index.hit_offset[index.hits] = static_cast<std::uint16_t>(offset);
    index.hit_class[index.hits] = static_cast<std::uint8_t>(c);
    ++index.hits;
    return true;
}

// The one pass over the image; false when the list would overflow. At each
// even offset, the bigram that ends there, then the one that starts there.
bool list_hits(compact_index& index, const driver_image& image) {
    index.hits = 0;
    index.overflowed = false;
    const std::uint8_t* const bytes = image.bytes.data();
    for (std::size_t at = 0; at < image.size; at += 2) {
        const unsigned marks = index.slot[bytes[at]];
        if (marks == 0) continue;
        // The other byte of each bigram must play its part too before the
        // bigram's class is looked up.
        if ((marks & SECOND_BYTE) != 0 && at != 0 && (index.slot[bytes[at - 1]] & FIRST_SLOTS) != 0 &&
            !list_hit(index, at - 1, class_of(index, bytes[at - 1], bytes[at]))) {
            return false;
        }
        if ((marks & FIRST_SLOTS) != 0 && at + 1 < image.size && (index.slot[bytes[at + 1]] & SECOND_BYTE) != 0 &&
            !list_hit(index, at, class_of(index, bytes[at], bytes[at + 1]))) {
            return false;
        }
    }
    return true;
}

// The first hit at or after `offset`.
std::size_t first_hit_from(const compact_index& index, std::size_t offset) {
    std::size_t low = 0;
    std::size_t high = index.hits;
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        if (index.hit_offset[middle] < offset) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

// Gives the bigram at `offset` its new class in the list.
void reclassify(compact_index& index, std::size_t offset, unsigned c) {
    const std::size_t at = first_hit_from(index, offset);
    if (at < index.hits && index.hit_offset[at] == offset) {
        index.hit_class[at] = static_cast<std::uint8_t>(c);
        return;
    }
    if (c == 0) return;
    if (index.hits == HIT_CAPACITY) {
        index.overflowed = true;
        return;
    }
    std::uint16_t* const offsets = index.hit_offset.data();
    std::uint8_t* const classes = index.hit_class.data();
    std::memmove(offsets + at + 1, offsets + at, (index.hits - at) * sizeof offsets[0]);
    std::memmove(classes + at + 1, classes + at, index.hits - at);
    index.hit_offset[at] = static_cast<std::uint16_t>(offset);
    index.hit_class[at] = static_cast<std::uint8_t>(c);
    ++index.hits;
}

// Writes the replacement at `offset`, where the pattern stands, and keeps
// the list true to every bigram that changed.
void replace_at(compact_index& index, driver_image& image, const patch_entry& entry, std::size_t offset,
                bool listed) {
    std::uint8_t* const bytes = image.bytes.data();
    std::memcpy(bytes + offset, entry.replacement, entry.length);
    if (!listed || index.overflowed) return;
    auto changed = [&](std::size_t at) {
        return at >= offset && at < offset + entry.length && entry.pattern[at - offset] != entry.replacement[at - offset];
    };
    const std::size_t end = offset + entry.length < image.size ? offset + entry.length : image.size - 1u;
    for (std::size_t at = offset == 0 ? 0 : offset - 1; at < end; ++at) {
        if (changed(at) || changed(at + 1)) reclassify(index, at, class_of(index, bytes[at], bytes[at + 1]));
    }
}

// Every offset from `from` on, without the index: the library's byte search
// skips to each offset that holds the pattern's first byte.
bool scan_unindexed(compact_index& index, driver_image& image, const patch_entry& entry, std::size_t from,
                    bool listed) {
    bool applied = false;
    const std::size_t length = entry.length;
    if (length == 0) {
        // An empty pattern matches at every offset up to and including the size.
        for (std::size_t offset = from; offset <= image.size; ++offset) report_applied(entry, offset);
        return image.size >= from;
    }
    if (length > image.size) return false;
    std::uint8_t* const bytes = image.bytes.data();
    std::uint8_t* const last_start = bytes + (image.size - length);
    std::uint8_t* at = bytes + from;
    while (at <= last_start) {
        at = static_cast<std::uint8_t*>(std::memchr(at, entry.pattern[0], static_cast<std::size_t>(last_start - at) + 1));
        if (at == nullptr) break;
        if (std::memcmp(at + 1, entry.pattern + 1, length - 1) == 0) {
            const auto offset = static_cast<std::size_t>(at - bytes);
            report_applied(entry, offset);
            replace_at(index, image, entry, offset, listed);
            applied = true;
        }
        ++at;
    }
    return applied;
}

// Visits the offsets of the entry's class in the list; if the list
// overflows on the way, scans the rest of the image unindexed.
bool scan_listed(compact_index& index, driver_image& image, const patch_entry& entry, unsigned c) {
    bool applied = false;
    if (entry.length > image.size) return false;
    const std::size_t last_start = image.size - entry.length;
    const std::uint8_t* const bytes = image.bytes.data();
    std::size_t next = 0;
    for (;;) {
        const void* found = std::memchr(index.hit_class.data() + next, static_cast<int>(c), index.hits - next);
        if (found == nullptr) break;
        next = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - index.hit_class.data());
        const std::size_t offset = index.hit_offset[next];
        if (offset > last_start) break;
        ++next;
        if (std::memcmp(bytes + offset + 2, entry.pattern + 2, entry.length - 2u) != 0) continue;
        report_applied(entry, offset);
        replace_at(index, image, entry, offset, true);
        applied = true;
        if (index.overflowed) {
            (void)scan_unindexed(index, image, entry, offset + 1, false);  // applied already, whatever it finds
            return true;
        }
        next = first_hit_from(index, offset + 1);
    }
    return applied;
}

void apply_batch(compact_index& index, driver_image& image, const patch_entry* entries, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        const patch_entry& entry = entries[k];
        bool applied = false;
        if (index.overflowed || entry.length < 2) {
            applied = scan_unindexed(index, image, entry, 0, !index.overflowed);
        } else {
            applied = scan_listed(index, image, entry, index.class_of_entry[k]);
        }
        if (!applied) report_not_applied(entry);
    }
}

}  // namespace

void search_and_replace(driver_image& image, const patch_entry* entries, std::size_t count) {
    // Static, so that the 3 KB stack of a 64 KB program need not hold it.
    static compact_index index;
    std::size_t done = 0;
    while (done < count) {
        std::size_t batch = count - done < BATCH_ENTRIES ? count - done : BATCH_ENTRIES;
        bool listed = false;
        for (;;) {
            number_classes(index, entries + done, batch);
            listed = list_hits(index, image);
            if (listed || batch == 1) break;
            batch /= 2;
        }
        // A single entry whose bigram alone overflows the list is scanned unindexed.
        index.overflowed = !listed;
        apply_batch(index, image, entries + done, batch);
        done += batch;
    }
}

}  // namespace mkvesa
