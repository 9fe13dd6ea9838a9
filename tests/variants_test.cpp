#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ega_variant.h"
#include "files.h"
#include "vga_variant.h"

namespace mkvesa::testing {
namespace {

struct label_and_length {
    std::string_view label;
    std::uint16_t length;
};

const label_and_length ega_table[] = {
    {"mode set", 15},
    {"resolution 1", 8},
    {"resolution 2", 8},
    {"resolution 3", 8},
    {"y resolution 3", 4},
    {"y resolution 4", 3},
    {"y resolution 5", 3},
    {"x resolution 1", 3},
    {"x resolution 2", 3},
    {"x resolution 3", 3},
    {"x resolution 4", 3},
    {"x resolution 5", 3},
    {"x resolution 6", 3},
    {"x resolution 7", 3},
    {"concat", 10},
    {"register save area 1", 4},
    {"register save area 2", 3},
    {"register save area 3", 5},
    {"register save area 4", 4},
    {"register save area 5", 4},
    {"register save area 6", 4},
    {"register save area 7", 4},
    {"register save area 8", 6},
    {"register save area 8", 5},
    {"register save area 9", 4},
    {"register save area A", 4},
    {"register save area B", 5},
    {"register save area C", 4},
    {"register save area D", 5},
    {"register save area E", 5},
    {"register save area F", 2},
    {"register save area G", 2},
    {"register save area H", 4},
    {"register save area I", 4},
    {"plane size SUB DI", 3},
    {"plane size ADD SI", 4},
    {"plane size MOV SI", 3},
    {"plane size MOV DI", 3},
    {"line pitch MOV AX", 3},
    {"line pitch ADD DI", 4},
    {"line pitch ADD DI 2", 4},
    {"line pitch MOV DX", 3},
    {"line pitch MOV BX", 3},
    {"y resolution I", 4},
    {"y resolution J", 4},
    {"x resolution K", 3},
    {"x resolution L", 3},
    {"x resolution M", 3},
    {"driver desc", 47},
};
const label_and_length vga_table[] = {
    {"mode set", 15},
    {"resolution 1", 8},
    {"resolution 2", 8},
    {"y resolution 3", 4},
    {"y resolution 4", 3},
    {"y resolution 5", 3},
    {"x resolution 1", 3},
    {"x resolution 2", 3},
    {"x resolution 3", 3},
    {"x resolution 4", 3},
    {"x resolution 5", 3},
    {"x resolution 6", 3},
    {"x resolution 7", 3},
    {"concat", 10},
    {"register save area 1", 4},
    {"register save area 2", 3},
    {"register save area 3", 5},
    {"register save area 4", 4},
    {"register save area 5", 4},
    {"register save area 8", 6},
    {"register save area 8", 5},
    {"register save area 9", 4},
    {"register save area A", 4},
    {"register save area B", 5},
    {"register save area C", 4},
    {"register save area D", 5},
    {"register save area E", 5},
    {"register save area F", 2},
    {"register save area G", 2},
    {"register save area H", 4},
    {"register save area I", 4},
    {"plane size SUB DI", 3},
    {"plane size ADD SI", 4},
    {"plane size MOV SI", 3},
    {"plane size MOV DI", 3},
    {"line pitch MOV AX", 3},
    {"line pitch ADD DI", 4},
    {"line pitch ADD DI 2", 4},
    {"line pitch MOV DX", 3},
    {"line pitch MOV BX", 3},
    {"y resolution I", 4},
    {"y resolution J", 4},
    {"x resolution K", 3},
    {"x resolution L", 3},
    {"x resolution M", 3},
    {"driver desc", 44},
};
// One line per entry, "label/length", so a mismatch shows where it is.
std::string table_text(const patch_set& set) {
    std::string text;
    for (std::size_t k = 0; k < set.count; ++k) {
        text += std::string(set.entries[k].label) + "/" + std::to_string(set.entries[k].length) + "\n";
    }
    return text;
}

template <std::size_t N>
std::string table_text(const label_and_length (&table)[N]) {
    std::vector<patch_entry> entries;
    for (const auto& row : table) entries.push_back({row.label, row.length, {}, {}});
    return table_text(patch_set{entries.data(), entries.size()});
}

const patch_entry& entry_labelled(const patch_set& set, std::string_view label) {
    for (std::size_t k = 0; k < set.count; ++k) {
        if (set.entries[k].label == label) return set.entries[k];
    }
    throw std::invalid_argument(std::string(label));
}

TEST(Variants, LabelsAndLengthsAreTheTablesInOrder) {
    EXPECT_EQ(ega_variant.patch_set.count, 49u);
    EXPECT_EQ(vga_variant.patch_set.count, 46u);
    EXPECT_EQ(table_text(ega_variant.patch_set), table_text(ega_table));
    EXPECT_EQ(table_text(vga_variant.patch_set), table_text(vga_table));
}

TEST(Variants, EveryEntryChangesSomething) {
    for (const variant_profile* profile : {&ega_variant, &vga_variant}) {
        const patch_set set = profile->patch_set;
        for (std::size_t k = 0; k < set.count; ++k) {
            const patch_entry& entry = set.entries[k];
            EXPECT_GE(entry.length, 2u) << entry.label;
            EXPECT_NE(bytes_of(entry.pattern), bytes_of(entry.replacement)) << entry.label;
        }
    }
}

TEST(Variants, FullEntriesAsTabled) {
    struct row {
        const variant_profile* profile;
        std::string_view label;
        bytes pattern;
        bytes replacement;
    };
    const row rows[] = {
        {&ega_variant, "mode set", bytes_of(hex("CD 10 AA B8 10 00 CD 10 B8 00 0F CD 10 3C 10")),
         bytes_of(hex("CD 10 AA B8 6A 00 CD 10 B8 00 0F CD 10 3C 6A"))},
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
        {&vga_variant, "mode set", bytes_of(hex("CD 10 AA B8 12 00 CD 10 B8 00 0F CD 10 3C 12")),
         bytes_of(hex("CD 10 AA B8 6A 00 CD 10 B8 00 0F CD 10 3C 6A"))},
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
        EXPECT_EQ(bytes_of(entry.pattern), r.pattern) << r.label;
        EXPECT_EQ(bytes_of(entry.replacement), r.replacement) << r.label;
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
    ASSERT_EQ(ega_less_three.size(), vga.count);
    for (std::size_t k = 0; k < vga.count; ++k) EXPECT_EQ(vga.entries[k].label, ega_less_three[k]);

    for (std::string_view label :
         {"x resolution 1", "x resolution 2", "x resolution 3", "x resolution 4", "x resolution 5",
          "x resolution 6", "x resolution 7", "concat", "line pitch MOV AX", "line pitch ADD DI",
          "line pitch ADD DI 2", "line pitch MOV DX", "line pitch MOV BX", "x resolution K", "x resolution L",
          "x resolution M"}) {
        EXPECT_EQ(bytes_of(entry_labelled(ega, label).pattern), bytes_of(entry_labelled(vga, label).pattern))
            << label;
        EXPECT_EQ(bytes_of(entry_labelled(ega, label).replacement),
                  bytes_of(entry_labelled(vga, label).replacement))
            << label;
    }
}

TEST(Variants, ProfilesNameTheirFilesAndMessages) {
    EXPECT_STREQ(ega_variant.source_driver, "egahires.drv");
    EXPECT_STREQ(ega_variant.target_driver, "vesa800e.drv");
    EXPECT_STREQ(ega_variant.companions[0].source, "egahires.grb");
    EXPECT_STREQ(ega_variant.companions[0].target, "vesa800e.grb");
    EXPECT_STREQ(ega_variant.companions[1].source, "cga.lgo");
    EXPECT_STREQ(ega_variant.companions[1].target, "vesa800e.lgo");
    EXPECT_EQ(ega_variant.announce_text, "Creating VESA800E.DRV from EGAHIRES.DRV:\n");
    EXPECT_EQ(ega_variant.read_error_text, "Cannot open EGAHIRES.DRV for read.\n");
    EXPECT_EQ(ega_variant.create_error_text, "Cannot open VESA800E.DRV for write.\n");
    EXPECT_EQ(ega_variant.write_error_text, "Could not write to VESA800E.DRV.\n");
    EXPECT_EQ(ega_variant.too_large_text, "EGAHIRES.DRV is larger than 40000 bytes.\n");

    EXPECT_STREQ(vga_variant.source_driver, "ibmps250.drv");
    EXPECT_STREQ(vga_variant.target_driver, "vesa800v.drv");
    EXPECT_STREQ(vga_variant.companions[0].source, "egahires.grb");
    EXPECT_STREQ(vga_variant.companions[0].target, "vesa800v.grb");
    EXPECT_STREQ(vga_variant.companions[1].source, "cga.lgo");
    EXPECT_STREQ(vga_variant.companions[1].target, "vesa800v.lgo");
    EXPECT_EQ(vga_variant.announce_text, "Creating VESA800V.DRV from IBMPS250.DRV:\n");
    EXPECT_EQ(vga_variant.read_error_text, "Cannot open IBMPS250.DRV for read.\n");
    EXPECT_EQ(vga_variant.create_error_text, "Cannot open VESA800V.DRV for write.\n");
    EXPECT_EQ(vga_variant.write_error_text, "Could not write to VESA800V.DRV.\n");
    EXPECT_EQ(vga_variant.too_large_text, "IBMPS250.DRV is larger than 40000 bytes.\n");
}

}  // namespace
}  // namespace mkvesa::testing
