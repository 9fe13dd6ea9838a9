#include <cstring>

#include "patch_engine.h"
#include "patch_report.h"

// The search gives exactly the result of comparing each pattern at every
// offset in turn, and fits where code and data share one 64 KB segment: it
// looks at each image byte once for a batch of entries, and keeps its index
// in under 3 KB.
//
// Each entry is known by its pattern's last two bytes, its key: the first
// two of many patterns are the same few opcodes and prefixes, common in any
// driver, the last two far less so. One pass over the image lists, in
// ascending order, each offset that holds the key of an entry of the batch,
// with that key's class. The pass reads every other byte: each two-byte key
// has one of its bytes at an even offset, so a byte that is the first of no
// key nor the second rules out both keys it is part of. An entry then
// visits only the offsets of its class and checks the bytes before its key
// against the image as it is at that moment. A replacement changes the keys
// at the bytes it wrote and the one before them; the list follows each
// change, so it always holds every offset whose two bytes are the key of a
// class, with that class.
//
// When the list is full, the class with the most offsets leaves it, and
// its entries are scanned without the list; so the pass is never repeated,
// and an image full of one key costs what scanning for it costs.

namespace mkvesa {
namespace {

constexpr std::size_t BATCH_ENTRIES = 64;
constexpr std::size_t HIT_CAPACITY = 350;

struct search_index {
    // Classes are numbered from 1, grouped by first byte: the classes whose
    // key starts with byte b are class_start[slot[b] - 1] + 1 up to
    // class_start[slot[b]] (slot[b] & FIRST_SLOTS), each with its second
    // byte; slot[b] & SECOND_BYTE marks the second bytes.
    std::array<std::uint8_t, 256> slot;
    std::array<std::uint8_t, BATCH_ENTRIES + 1> class_start;
    std::array<std::uint8_t, BATCH_ENTRIES + 1> second_byte;
    // A class that left the list: its key is no class's any more.
    std::array<bool, BATCH_ENTRIES + 1> left;
    std::array<std::uint8_t, BATCH_ENTRIES> class_of_entry;
    // The offsets holding a class's key, ascending, each with its class; 0
    // where a replacement left a key of none.
    std::array<std::uint16_t, HIT_CAPACITY> hit_offset;
    std::array<std::uint8_t, HIT_CAPACITY> hit_class;
    std::size_t hits;
};

constexpr std::uint8_t FIRST_SLOTS = 0x7F;
constexpr std::uint8_t SECOND_BYTE = 0x80;
static_assert(BATCH_ENTRIES <= FIRST_SLOTS, "a slot for every first byte");

// Where an entry's key starts in its pattern; entries of fewer than two
// bytes have none and are scanned without the list.
std::size_t key_at(const patch_entry& entry) {
    return entry.length - 2u;
}

// The key's first byte in the high half, as the class numbering sorts them.
std::uint16_t key_of(const patch_entry& entry) {
    const std::uint8_t* const key = entry.pattern + key_at(entry);
    return static_cast<std::uint16_t>(key[0] << 8u | key[1]);
}

unsigned class_of(const search_index& index, std::uint8_t first, std::uint8_t second) {
    const unsigned slot = index.slot[first] & FIRST_SLOTS;
    if (slot == 0) return 0;
    for (unsigned c = index.class_start[slot - 1] + 1u; c <= index.class_start[slot]; ++c) {
        if (index.second_byte[c] == second) return index.left[c] ? 0 : c;
    }
    return 0;
}

// Numbers the distinct keys of the entries as classes, grouped by first byte.
void number_classes(search_index& index, const patch_entry* entries, std::size_t count) {
    std::array<std::uint16_t, BATCH_ENTRIES> keys{};
    std::size_t distinct = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (entries[k].length < 2) continue;
        const std::uint16_t key = key_of(entries[k]);
        std::size_t at = 0;
        while (at < distinct && keys[at] < key) ++at;
        if (at < distinct && keys[at] == key) continue;
        std::memmove(keys.data() + at + 1, keys.data() + at, (distinct - at) * sizeof keys[0]);
        keys[at] = key;
        ++distinct;
    }
    index.slot.fill(0);
    index.left.fill(false);
    unsigned slots = 0;
    for (std::size_t c = 1; c <= distinct; ++c) {
        const auto first = static_cast<std::uint8_t>(keys[c - 1] >> 8u);
        if ((index.slot[first] & FIRST_SLOTS) == 0) index.slot[first] |= static_cast<std::uint8_t>(++slots);
        index.class_start[slots] = static_cast<std::uint8_t>(c);
        index.second_byte[c] = static_cast<std::uint8_t>(keys[c - 1]);
        index.slot[index.second_byte[c]] |= SECOND_BYTE;
    }
    index.class_start[0] = 0;
    for (std::size_t k = 0; k < count; ++k) {
        index.class_of_entry[k] = 0;
        if (entries[k].length < 2) continue;
        const std::uint16_t key = key_of(entries[k]);
        index.class_of_entry[k] = static_cast<std::uint8_t>(class_of(index, key >> 8u, key & 0xFFu));
    }
}

// Makes room in a full list: the offsets a replacement left without a
// class go, and so does the class with the most offsets.
void make_room(search_index& index) {
    std::array<std::uint16_t, BATCH_ENTRIES + 1> offsets{};
    for (std::size_t k = 0; k < index.hits; ++k) ++offsets[index.hit_class[k]];
    unsigned densest = 1;
    for (unsigned c = 2; c < offsets.size(); ++c) {
        if (offsets[c] > offsets[densest]) densest = c;
    }
    if (offsets[densest] != 0) index.left[densest] = true;
    std::size_t kept = 0;
    for (std::size_t k = 0; k < index.hits; ++k) {
        const unsigned c = index.hit_class[k];
        if (c == 0 || index.left[c]) continue;
        index.hit_offset[kept] = index.hit_offset[k];
        index.hit_class[kept] = static_cast<std::uint8_t>(c);
        ++kept;
    }
    index.hits = kept;
}

// Lists an offset past every listed one.
void list_hit(search_index& index, std::size_t offset, unsigned c) {
    if (c == 0) return;
    if (index.hits == HIT_CAPACITY) {
        make_room(index);
        if (index.left[c]) return;
    }
    index.hit_offset[index.hits] = static_cast<std::uint16_t>(offset);
    index.hit_class[index.hits] = static_cast<std::uint8_t>(c);
    ++index.hits;
}

// The one pass over the image. At each even offset, the key that ends
// there, then the one that starts there.
void list_hits(search_index& index, const driver_image& image) {
    index.hits = 0;
    const std::uint8_t* const bytes = image.bytes.data();
    for (std::size_t at = 0; at < image.size; at += 2) {
        const unsigned marks = index.slot[bytes[at]];
        if (marks == 0) continue;
        // The other byte of each key must play its part too before the
        // key's class is looked up.
        if ((marks & SECOND_BYTE) != 0 && at != 0 && (index.slot[bytes[at - 1]] & FIRST_SLOTS) != 0) {
            list_hit(index, at - 1, class_of(index, bytes[at - 1], bytes[at]));
        }
        if ((marks & FIRST_SLOTS) != 0 && at + 1 < image.size && (index.slot[bytes[at + 1]] & SECOND_BYTE) != 0) {
            list_hit(index, at, class_of(index, bytes[at], bytes[at + 1]));
        }
    }
}

// The first hit at or after `offset`.
std::size_t first_hit_from(const search_index& index, std::size_t offset) {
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

// Gives the key at `offset` its new class in the list.
void reclassify(search_index& index, std::size_t offset, unsigned c) {
    std::size_t at = first_hit_from(index, offset);
    if (at < index.hits && index.hit_offset[at] == offset) {
        index.hit_class[at] = static_cast<std::uint8_t>(c);
        return;
    }
    if (c == 0) return;
    if (index.hits == HIT_CAPACITY) {
        make_room(index);
        if (index.left[c]) return;
        at = first_hit_from(index, offset);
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
// the list true to every key with a byte in it. A key whose class stays as
// it was needs no look at the list.
void replace_at(search_index& index, driver_image& image, const patch_entry& entry, std::size_t offset) {
    std::uint8_t* const bytes = image.bytes.data();
    const std::size_t length = entry.length;
    // The byte at `at` as it was: the pattern's where it stood.
    auto was = [&](std::size_t at) { return at - offset < length ? entry.pattern[at - offset] : bytes[at]; };
    std::memcpy(bytes + offset, entry.replacement, length);
    const std::size_t end = offset + length < image.size ? offset + length : image.size - 1u;
    for (std::size_t at = offset == 0 ? 0 : offset - 1; at < end; ++at) {
        const unsigned now = class_of(index, bytes[at], bytes[at + 1]);
        if (now != class_of(index, was(at), was(at + 1))) reclassify(index, at, now);
    }
}

// Every offset from `from` on, without the list: the library's byte search
// skips to each offset where the pattern's last byte would stand.
bool scan_unlisted(search_index& index, driver_image& image, const patch_entry& entry, std::size_t from) {
    bool applied = false;
    const std::size_t length = entry.length;
    if (length == 0) {
        // An empty pattern matches at every offset up to and including the size.
        for (std::size_t offset = from; offset <= image.size; ++offset) report_applied(entry, offset);
        return image.size >= from;
    }
    if (length > image.size || from > image.size - length) return false;
    std::uint8_t* const bytes = image.bytes.data();
    const std::uint8_t last = entry.pattern[length - 1];
    std::uint8_t* const end = bytes + image.size;
    std::uint8_t* at = bytes + from + length - 1;
    while (at < end) {
        at = static_cast<std::uint8_t*>(std::memchr(at, last, static_cast<std::size_t>(end - at)));
        if (at == nullptr) break;
        const auto offset = static_cast<std::size_t>(at - bytes) - (length - 1);
        if (std::memcmp(bytes + offset, entry.pattern, length - 1) == 0) {
            report_applied(entry, offset);
            replace_at(index, image, entry, offset);
            applied = true;
        }
        ++at;
    }
    return applied;
}

// Visits the offsets of the entry's class in the list; if the class leaves
// the list on the way, scans the rest of the image without it.
bool scan_listed(search_index& index, driver_image& image, const patch_entry& entry, unsigned c) {
    bool applied = false;
    if (entry.length > image.size) return false;
    const std::size_t last_start = image.size - entry.length;
    const std::size_t key = key_at(entry);
    const std::uint8_t* const bytes = image.bytes.data();
    std::size_t next = first_hit_from(index, key);
    for (;;) {
        const void* found = std::memchr(index.hit_class.data() + next, static_cast<int>(c), index.hits - next);
        if (found == nullptr) break;
        next = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - index.hit_class.data());
        const std::size_t offset = index.hit_offset[next] - key;
        if (offset > last_start) break;
        ++next;
        if (std::memcmp(bytes + offset, entry.pattern, key) != 0) continue;
        report_applied(entry, offset);
        replace_at(index, image, entry, offset);
        applied = true;
        if (index.left[c]) {
            (void)scan_unlisted(index, image, entry, offset + 1);  // applied already, whatever it finds
            return true;
        }
        next = first_hit_from(index, offset + 1 + key);
    }
    return applied;
}

void apply_batch(search_index& index, driver_image& image, const patch_entry* entries, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        const patch_entry& entry = entries[k];
        const unsigned c = index.class_of_entry[k];
        const bool applied =
            c == 0 || index.left[c] ? scan_unlisted(index, image, entry, 0) : scan_listed(index, image, entry, c);
        if (!applied) report_not_applied(entry);
    }
}

}  // namespace

void apply_patch_set(driver_image& image, patch_set set) {
    // Static, so that the 3 KB stack of a 64 KB program need not hold it.
    static search_index index;
    for (std::size_t done = 0; done < set.count; done += BATCH_ENTRIES) {
        const std::size_t batch = set.count - done < BATCH_ENTRIES ? set.count - done : BATCH_ENTRIES;
        number_classes(index, set.entries + done, batch);
        list_hits(index, image);
        apply_batch(index, image, set.entries + done, batch);
    }
}

void apply_patch(driver_image& image, const patch_entry& entry) {
    apply_patch_set(image, {&entry, 1});
}

}  // namespace mkvesa
