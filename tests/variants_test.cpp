// The two patch tables as the user meets them: labels, bytes, and what the
// two sets share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ega_variant.h"
#include "files.h"
#include "labels.h"
#include "vga_variant.h"

namespace mkvesa::testing {
namespace {

// Checks the finished EGA and VGA patch sets against expectations written out by hand.
// Compile-time assertions first pin down which table lines count as well formed. The tests then
// read each profile's set through small helpers that turn labels and byte sequences into values,
// so a comparison covers contents and a failure prints them. One test compares label order, one
// compares chosen entries byte for byte, and one holds the two sets against each other. Lookups go
// by label and stop at the first match.
template <std::size_t N>
std::vector<std::string_view> listed(const char* const (&labels)[N]) {
    return std::vector<std::string_view>(labels, labels + N);
}

std::vector<std::string_view> labels_of(const patch_set& set) {
    std::vector<std::string_view> labels;
    for (std::size_t k = 0; k < set.count; ++k) labels.push_back(set.entries[k].label);
    return labels;
}

// Returns a reference into the set, not a copy. Labels need not be unique: "register save area 8"
// stands twice in both tables, and only its first entry, the 6-byte one, can be reached here.
const patch_entry& entry_labelled(const patch_set& set, std::string_view label) {
    for (std::size_t k = 0; k < set.count; ++k) {
        if (set.entries[k].label == label) return set.entries[k];
    }
    // A reference has no empty value, so an unknown label throws, and the exception's text names
    // it.
    throw std::invalid_argument(std::string(label));
}

// A line that misstates its length, misspells a byte or changes nothing
// does not build.
static_assert(is_well_formed({"good", 2, hex_bytes("CD 10"), hex_bytes("cd 11")}));
// The stated length is 3, but the text holds two bytes.
static_assert(!is_well_formed({"length", 3, hex_bytes("CD 10"), hex_bytes("CD 11")}));
static_assert(!is_well_formed({"digit", 2, hex_bytes("CD 1G"), hex_bytes("CD 11")}));
// Exactly one space may stand between two bytes; here there are two.
static_assert(!is_well_formed({"spacing", 2, hex_bytes("CD  10"), hex_bytes("CD 11")}));
static_assert(!is_well_formed({"trailing space", 2, hex_bytes("CD 10 "), hex_bytes("CD 11")}));
// Both notations yield the same two bytes, so the rule compares the bytes and not their spelling.
static_assert(!is_well_formed({"unchanged", 2, hex_bytes("CD 10"), text_bytes("\xCD\x10")}));
// Correct in length and content, so only the minimum of two bytes rejects it.
static_assert(!is_well_formed({"short", 1, hex_bytes("CD"), hex_bytes("CE")}));

bytes pattern_of(const patch_entry& entry) {
    return bytes_of(entry.pattern, entry.length);
}

bytes replacement_of(const patch_entry& entry) {
    return bytes_of(entry.replacement, entry.length);
}

// Comparing whole vectors catches a missing, extra or moved label, and keeps both occurrences of a
// repeated one.
TEST(Variants, LabelsAreTheTablesInOrder) {
    EXPECT_EQ(labels_of(ega_variant.patch_set), listed(ega_labels));
    EXPECT_EQ(labels_of(vga_variant.patch_set), listed(vga_labels));
}

TEST(Variants, FullEntriesAsTabled) {
    struct row {
        const variant_profile* profile;
        std::string_view label;
        bytes pattern;
        bytes replacement;
    };
    // The bytes are spelled as numbers rather than through hex_bytes, so a mistake in that
    // notation would show up here too.
    const row rows[] = {
        {&ega_variant,
         "mode set",
         {0xCD, 0x10, 0xAA, 0xB8, 0x10, 0x00, 0xCD, 0x10, 0xB8, 0x00, 0x0F, 0xCD, 0x10, 0x3C, 0x10},
         {0xCD, 0x10, 0xAA, 0xB8, 0x6A, 0x00, 0xCD, 0x10, 0xB8, 0x00, 0x0F, 0xCD, 0x10, 0x3C, 0x6A}},
        {&ega_variant,
         "resolution 2",
         {0xF0, 0x00, 0xAF, 0x00, 0x80, 0x02, 0x5E, 0x01},
         {0xD0, 0x00, 0x9C, 0x00, 0x20, 0x03, 0x58, 0x02}},
        {&ega_variant,
         "concat",
         {0xD1, 0xE0, 0xD1, 0xE0, 0xD1, 0xE0, 0xD1, 0xE0, 0x03, 0xF0},
         {0x52, 0xBA, 0x64, 0x00, 0xF7, 0xE2, 0x5A, 0x03, 0xF0, 0xC3}},
        {&ega_variant, "plane size ADD SI", {0x81, 0xC6, 0x00, 0x6E}, {0x81, 0xC6, 0x00, 0xEB}},
        {&ega_variant, "driver desc", bytes_of("EGA (more than 64K) with Enhanced Color Display"),
         bytes_of("VESA 800x600 (based on original EGA driver)    ")},
        {&vga_variant,
         "mode set",
         {0xCD, 0x10, 0xAA, 0xB8, 0x12, 0x00, 0xCD, 0x10, 0xB8, 0x00, 0x0F, 0xCD, 0x10, 0x3C, 0x12},
         {0xCD, 0x10, 0xAA, 0xB8, 0x6A, 0x00, 0xCD, 0x10, 0xB8, 0x00, 0x0F, 0xCD, 0x10, 0x3C, 0x6A}},
        {&vga_variant, "y resolution 4", {0xBF, 0xDF, 0x01}, {0xBF, 0x57, 0x02}},
        {&vga_variant, "plane size ADD SI", {0x81, 0xC6, 0xA0, 0x96}, {0x81, 0xC6, 0x28, 0xEB}},
        {&vga_variant,
         "register save area E",
         {0x26, 0xC6, 0x06, 0xFC, 0xBF},
         {0x26, 0xC6, 0x06, 0xFC, 0xFF}},
        {&vga_variant, "driver desc", bytes_of("IBM Personal System/2 Model 50 Color Display"),
         bytes_of("VESA 800x600 (based on original VGA driver) ")},
    };
    for (const row& r : rows) {
        const patch_entry& entry = entry_labelled(r.profile->patch_set, r.label);
        EXPECT_EQ(pattern_of(entry), r.pattern) << r.label;
        EXPECT_EQ(replacement_of(entry), r.replacement) << r.label;
    }
}

// The VGA set is the EGA set less three entries; the entries that do not
// depend on the screen height, the save area or the plane size are the same.
TEST(Variants, VgaSetSharesTheEgaEntriesThatDoNotDependOnTheDriver) {
    const patch_set ega = ega_variant.patch_set;
    const patch_set vga = vga_variant.patch_set;
    std::vector<std::string_view> ega_less_three;
    for (std::size_t k = 0; k < ega.count; ++k) {
        const std::string_view label = ega.entries[k].label;
        if (label != "resolution 3" && label != "register save area 6" && label != "register save area 7") {
            ega_less_three.push_back(label);
        }
    }
    // Must stop the test on a mismatch, because the loop below indexes ega_less_three by the VGA
    // count. With the present tables it is 49 - 3 = 46.
    ASSERT_EQ(ega_less_three.size(), vga.count);
    for (std::size_t k = 0; k < vga.count; ++k) EXPECT_EQ(vga.entries[k].label, ega_less_three[k]);

    for (std::string_view label :
         {"x resolution 1", "x resolution 2", "x resolution 3", "x resolution 4", "x resolution 5",
          "x resolution 6", "x resolution 7", "concat", "line pitch MOV AX", "line pitch ADD DI",
          "line pitch ADD DI 2", "line pitch MOV DX", "line pitch MOV BX", "x resolution K", "x resolution L",
          "x resolution M"}) {
        EXPECT_EQ(pattern_of(entry_labelled(ega, label)), pattern_of(entry_labelled(vga, label)))
            << label;
        EXPECT_EQ(replacement_of(entry_labelled(ega, label)),
                  replacement_of(entry_labelled(vga, label)))
            << label;
    }
}

}  // namespace
}  // namespace mkvesa::testing
