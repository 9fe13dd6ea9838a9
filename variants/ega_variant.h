// The profile of mkvesa800e: EGAHIRES.DRV into VESA800E.DRV.
#pragma once

#include "entry_counts.h"
#include "run_types.h"
#include "table_notation.h"

namespace mkvesa {

// One entry a line, in the order they are applied: label, length, pattern,
// replacement.
// clang-format off
inline constexpr patch_line ega_table[] = {
    {"mode set", 15, hex_bytes("CD 10 AA B8 10 00 CD 10 B8 00 0F CD 10 3C 10"), hex_bytes("CD 10 AA B8 6A 00 CD 10 B8 00 0F CD 10 3C 6A")},
    {"resolution 1", 8, hex_bytes("00 A0 80 02 5E 01 50 00"), hex_bytes("00 A0 20 03 58 02 64 00")},
    {"resolution 2", 8, hex_bytes("F0 00 AF 00 80 02 5E 01"), hex_bytes("D0 00 9C 00 20 03 58 02")},
    {"resolution 3", 8, hex_bytes("00 A0 80 02 F8 02 50 00"), hex_bytes("00 A0 20 03 F2 03 64 00")},
    {"y resolution 3", 4, hex_bytes("81 E9 5E 01"), hex_bytes("81 E9 58 02")},
    {"y resolution 4", 3, hex_bytes("BF 5D 01"), hex_bytes("BF 57 02")},
    {"y resolution 5", 3, hex_bytes("3D 5E 01"), hex_bytes("3D 58 02")},
    {"x resolution 1", 3, hex_bytes("2D 80 02"), hex_bytes("2D 20 03")},
    {"x resolution 2", 3, hex_bytes("05 80 02"), hex_bytes("05 20 03")},
    {"x resolution 3", 3, hex_bytes("BA 80 02"), hex_bytes("BA 20 03")},
    {"x resolution 4", 3, hex_bytes("B8 47 00"), hex_bytes("B8 5B 00")},
    {"x resolution 5", 3, hex_bytes("B8 4B 00"), hex_bytes("B8 5F 00")},
    {"x resolution 6", 3, hex_bytes("83 E9 50"), hex_bytes("83 E9 64")},
    {"x resolution 7", 3, hex_bytes("BE 7F 02"), hex_bytes("BE 1F 03")},
    {"concat", 10, hex_bytes("D1 E0 D1 E0 D1 E0 D1 E0 03 F0"), hex_bytes("52 BA 64 00 F7 E2 5A 03 F0 C3")},
    {"register save area 1", 4, hex_bytes("8D 3E F0 7F"), hex_bytes("8D 3E F0 FF")},
    {"register save area 2", 3, hex_bytes("A0 F0 7F"), hex_bytes("A0 F0 FF")},
    {"register save area 3", 5, hex_bytes("26 88 3E F8 7F"), hex_bytes("26 88 3E F8 FF")},
    {"register save area 4", 4, hex_bytes("26 A0 F8 7F"), hex_bytes("26 A0 F8 FF")},
    {"register save area 5", 4, hex_bytes("26 A2 F8 7F"), hex_bytes("26 A2 F8 FF")},
    {"register save area 6", 4, hex_bytes("26 A0 F9 7F"), hex_bytes("26 A0 F9 FF")},
    {"register save area 7", 4, hex_bytes("26 A2 F9 7F"), hex_bytes("26 A2 F9 FF")},
    {"register save area 8", 6, hex_bytes("26 80 0E F9 7F 04"), hex_bytes("26 80 0E F9 FF 04")},
    {"register save area 8", 5, hex_bytes("26 88 0E F9 7F"), hex_bytes("26 88 0E F9 FF")},
    {"register save area 9", 4, hex_bytes("26 A3 FA 7F"), hex_bytes("26 A3 FA FF")},
    {"register save area A", 4, hex_bytes("26 A1 FA 7F"), hex_bytes("26 A1 FA FF")},
    {"register save area B", 5, hex_bytes("26 89 1E FA 7F"), hex_bytes("26 89 1E FA FF")},
    {"register save area C", 4, hex_bytes("88 26 FC 7F"), hex_bytes("88 26 FC FF")},
    {"register save area D", 5, hex_bytes("26 8A 26 FC 7F"), hex_bytes("26 8A 26 FC FF")},
    {"register save area E", 5, hex_bytes("26 C6 06 FC 7F"), hex_bytes("26 C6 06 FC FF")},
    {"register save area F", 2, hex_bytes("FD 7F"), hex_bytes("FD FF")},
    {"register save area G", 2, hex_bytes("FE 7F"), hex_bytes("FE FF")},
    {"register save area H", 4, hex_bytes("26 A0 FF 7F"), hex_bytes("26 A0 FF FF")},
    {"register save area I", 4, hex_bytes("26 A2 FF 7F"), hex_bytes("26 A2 FF FF")},
    {"plane size SUB DI", 3, hex_bytes("BF 60 6D"), hex_bytes("BF 60 EA")},
    {"plane size ADD SI", 4, hex_bytes("81 C6 00 6E"), hex_bytes("81 C6 00 EB")},
    {"plane size MOV SI", 3, hex_bytes("BE 00 6E"), hex_bytes("BE 00 EB")},
    {"plane size MOV DI", 3, hex_bytes("BF 00 6E"), hex_bytes("BF 00 EB")},
    {"line pitch MOV AX", 3, hex_bytes("B8 50 00"), hex_bytes("B8 64 00")},
    {"line pitch ADD DI", 4, hex_bytes("81 C7 50 00"), hex_bytes("81 C7 64 00")},
    {"line pitch ADD DI 2", 4, hex_bytes("81 C7 4F 00"), hex_bytes("81 C7 63 00")},
    {"line pitch MOV DX", 3, hex_bytes("BA 50 00"), hex_bytes("BA 64 00")},
    {"line pitch MOV BX", 3, hex_bytes("BB 50 00"), hex_bytes("BB 64 00")},
    {"y resolution I", 4, hex_bytes("81 FB 5E 01"), hex_bytes("81 FB 58 02")},
    {"y resolution J", 4, hex_bytes("81 FA 5E 01"), hex_bytes("81 FA 58 02")},
    {"x resolution K", 3, hex_bytes("BF 50 00"), hex_bytes("BF 64 00")},
    {"x resolution L", 3, hex_bytes("BE 50 00"), hex_bytes("BE 64 00")},
    {"x resolution M", 3, hex_bytes("BB 30 02"), hex_bytes("BB BC 02")},
    {"driver desc", 47, text_bytes("EGA (more than 64K) with Enhanced Color Display"), text_bytes("VESA 800x600 (based on original EGA driver)    ")},
};
// clang-format on

static_assert(line_count(ega_table) == EGA_ENTRIES, "the EGA set has the entries its count states");
// One length serves both sequences, so a replacement fills exactly as many bytes as its pattern.
// That is why the new driver description ends in four spaces: its text has 43 characters and the
// old one has 47. The shortest lines, "register save area F" and "register save area G", sit right
// at the minimum of two bytes. A line that breaks a rule stops the build here, before its bytes
// are packed.
static_assert(all_well_formed(ega_table), "every pattern and replacement has the stated length, at least 2, and differ");

// The sequences end to end, each at its own size: the table as the program holds it.
inline constexpr auto ega_bytes = pack_bytes<byte_count(ega_table)>(ega_table);
// Needs the table and the packed bytes together, and both must already be constants, so the
// definitions have to stay in this order: table, bytes, entries, profile. An entry added to the
// table flows through to the profile by itself, but EGA_ENTRIES and the label list the tests
// compare with must be changed by hand.
inline constexpr auto ega_entries = link_entries(ega_table, ega_bytes);

// Each field by name, so that two messages cannot swap places unseen.
inline constexpr variant_profile ega_variant = [] {
    // The lambda is called on the spot and its result initialises a constexpr object, so the whole
    // profile is built at compile time. The empty braces give every field a defined starting
    // value, which means that a forgotten assignment leaves a default behind and does not stop the
    // build.
    variant_profile profile{};
    profile.source_driver = "egahires.drv";
    profile.target_driver = "vesa800e.drv";
    // Each pair has the same order as the two driver fields above: the source name, then the
    // target name. The web module counts these pairs when it works out how many files the page may
    // hand over, and asserts that both profiles have equally many.
    profile.companions = {{{"egahires.grb", "vesa800e.grb"}, {"cga.lgo", "vesa800e.lgo"}}};
    // The messages are separate literals, not built from source_driver and target_driver. Renaming
    // a driver therefore means changing the field and each message that mentions it. Each text
    // carries its own line end.
    profile.announce_text = "Creating VESA800E.DRV from EGAHIRES.DRV:\n";
    profile.read_error_text = "Cannot open EGAHIRES.DRV for read.\n";
    profile.create_error_text = "Cannot open VESA800E.DRV for write.\n";
    profile.write_error_text = "Could not write to VESA800E.DRV.\n";
    // The limit is written into the text and not derived from a constant, so a changed limit has
    // to be corrected here and in the VGA profile as well.
    profile.too_large_text = "EGAHIRES.DRV is larger than 40000 bytes.\n";
    // The set brings its own count, which the tests and the web module's entry_count read in place
    // of EGA_ENTRIES.
    profile.patch_set = make_patch_set(ega_entries);
    return profile;
}();

}  // namespace mkvesa
