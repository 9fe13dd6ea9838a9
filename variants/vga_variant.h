// The profile of mkvesa800v: IBMPS250.DRV into VESA800V.DRV.
#pragma once

#include "entry_counts.h"
#include "run_types.h"
#include "table_notation.h"

namespace mkvesa {

// One entry a line, in the order they are applied: label, length, pattern,
// replacement.
// clang-format off
inline constexpr patch_line vga_table[] = {
    {"mode set", 15, hex_bytes("CD 10 AA B8 12 00 CD 10 B8 00 0F CD 10 3C 12"), hex_bytes("CD 10 AA B8 6A 00 CD 10 B8 00 0F CD 10 3C 6A")},
    {"resolution 1", 8, hex_bytes("00 A0 80 02 E0 01 50 00"), hex_bytes("00 A0 20 03 58 02 64 00")},
    {"resolution 2", 8, hex_bytes("D0 00 9C 00 80 02 E0 01"), hex_bytes("D0 00 9C 00 20 03 58 02")},
    {"y resolution 3", 4, hex_bytes("81 E9 E0 01"), hex_bytes("81 E9 58 02")},
    {"y resolution 4", 3, hex_bytes("BF DF 01"), hex_bytes("BF 57 02")},
    {"y resolution 5", 3, hex_bytes("3D E0 01"), hex_bytes("3D 58 02")},
    {"x resolution 1", 3, hex_bytes("2D 80 02"), hex_bytes("2D 20 03")},
    {"x resolution 2", 3, hex_bytes("05 80 02"), hex_bytes("05 20 03")},
    {"x resolution 3", 3, hex_bytes("BA 80 02"), hex_bytes("BA 20 03")},
    {"x resolution 4", 3, hex_bytes("B8 47 00"), hex_bytes("B8 5B 00")},
    {"x resolution 5", 3, hex_bytes("B8 4B 00"), hex_bytes("B8 5F 00")},
    {"x resolution 6", 3, hex_bytes("83 E9 50"), hex_bytes("83 E9 64")},
    {"x resolution 7", 3, hex_bytes("BE 7F 02"), hex_bytes("BE 1F 03")},
    {"concat", 10, hex_bytes("D1 E0 D1 E0 D1 E0 D1 E0 03 F0"), hex_bytes("52 BA 64 00 F7 E2 5A 03 F0 C3")},
    {"register save area 1", 4, hex_bytes("8D 3E F0 BF"), hex_bytes("8D 3E F0 FF")},
    {"register save area 2", 3, hex_bytes("A0 F0 BF"), hex_bytes("A0 F0 FF")},
    {"register save area 3", 5, hex_bytes("26 88 3E F8 BF"), hex_bytes("26 88 3E F8 FF")},
    {"register save area 4", 4, hex_bytes("26 A0 F8 BF"), hex_bytes("26 A0 F8 FF")},
    {"register save area 5", 4, hex_bytes("26 A2 F8 BF"), hex_bytes("26 A2 F8 FF")},
    {"register save area 8", 6, hex_bytes("26 80 0E F9 BF 04"), hex_bytes("26 80 0E F9 FF 04")},
    {"register save area 8", 5, hex_bytes("26 88 0E F9 BF"), hex_bytes("26 88 0E F9 FF")},
    {"register save area 9", 4, hex_bytes("26 A3 FA BF"), hex_bytes("26 A3 FA FF")},
    {"register save area A", 4, hex_bytes("26 A1 FA BF"), hex_bytes("26 A1 FA FF")},
    {"register save area B", 5, hex_bytes("26 89 1E FA BF"), hex_bytes("26 89 1E FA FF")},
    {"register save area C", 4, hex_bytes("88 26 FC BF"), hex_bytes("88 26 FC FF")},
    {"register save area D", 5, hex_bytes("26 8A 26 FC BF"), hex_bytes("26 8A 26 FC FF")},
    {"register save area E", 5, hex_bytes("26 C6 06 FC BF"), hex_bytes("26 C6 06 FC FF")},
    {"register save area F", 2, hex_bytes("FD BF"), hex_bytes("FD FF")},
    {"register save area G", 2, hex_bytes("FE BF"), hex_bytes("FE FF")},
    {"register save area H", 4, hex_bytes("26 A0 FF BF"), hex_bytes("26 A0 FF FF")},
    {"register save area I", 4, hex_bytes("26 A2 FF BF"), hex_bytes("26 A2 FF FF")},
    {"plane size SUB DI", 3, hex_bytes("BF 00 96"), hex_bytes("BF 60 EA")},
    {"plane size ADD SI", 4, hex_bytes("81 C6 A0 96"), hex_bytes("81 C6 28 EB")},
    {"plane size MOV SI", 3, hex_bytes("BE A0 96"), hex_bytes("BE 28 EB")},
    {"plane size MOV DI", 3, hex_bytes("BF A0 96"), hex_bytes("BF 28 EB")},
    {"line pitch MOV AX", 3, hex_bytes("B8 50 00"), hex_bytes("B8 64 00")},
    {"line pitch ADD DI", 4, hex_bytes("81 C7 50 00"), hex_bytes("81 C7 64 00")},
    {"line pitch ADD DI 2", 4, hex_bytes("81 C7 4F 00"), hex_bytes("81 C7 63 00")},
    {"line pitch MOV DX", 3, hex_bytes("BA 50 00"), hex_bytes("BA 64 00")},
    {"line pitch MOV BX", 3, hex_bytes("BB 50 00"), hex_bytes("BB 64 00")},
    {"y resolution I", 4, hex_bytes("81 FB E0 01"), hex_bytes("81 FB 58 02")},
    {"y resolution J", 4, hex_bytes("81 FA E0 01"), hex_bytes("81 FA 58 02")},
    {"x resolution K", 3, hex_bytes("BF 50 00"), hex_bytes("BF 64 00")},
    {"x resolution L", 3, hex_bytes("BE 50 00"), hex_bytes("BE 64 00")},
    {"x resolution M", 3, hex_bytes("BB 30 02"), hex_bytes("BB BC 02")},
    {"driver desc", 44, text_bytes("IBM Personal System/2 Model 50 Color Display"), text_bytes("VESA 800x600 (based on original VGA driver) ")},
};
// clang-format on

static_assert(line_count(vga_table) == VGA_ENTRIES, "the VGA set has the entries its count states");
// The two sequences of a line must differ somewhere, not everywhere. In "resolution 2" the first
// four bytes, D0 00 9C 00, are the same on both sides and only the last four change, which is
// enough. The new driver description needs a single space at its end, since its 43 characters
// replace 44.
static_assert(all_well_formed(vga_table), "every pattern and replacement has the stated length, at least 2, and differ");

// The sequences end to end, each at its own size: the table as the program holds it.
inline constexpr auto vga_bytes = pack_bytes<byte_count(vga_table)>(vga_table);
// Position identifies an entry, as the label does not: "register save area 8" labels a 6-byte line
// and, right after it, a 5-byte one. The tests expect these entries in the order of the EGA set
// with "resolution 3" and "register save area 6" and "7" left out, so a line moved in one table
// has to move in the other too.
inline constexpr auto vga_entries = link_entries(vga_table, vga_bytes);

// Each field by name, so that two messages cannot swap places unseen.
inline constexpr variant_profile vga_variant = [] {
    // Built in the same way as the EGA profile, but with no shared base: a field added to
    // variant_profile has to be filled in both lambdas, or this one keeps the default value.
    variant_profile profile{};
    // Unlike in the EGA profile, the driver's name has no part in the companions' source names, so
    // changing it here leaves them as they are.
    profile.source_driver = "ibmps250.drv";
    profile.target_driver = "vesa800v.drv";
    // The sources are the same two files the EGA profile names, egahires.grb and cga.lgo, although
    // the driver itself comes from ibmps250.drv. Only the target names differ, ending in v where
    // the EGA ones end in e, so the results of both programs can lie side by side in one
    // directory.
    profile.companions = {{{"egahires.grb", "vesa800v.grb"}, {"cga.lgo", "vesa800v.lgo"}}};
    // This and the four texts after it differ from their EGA counterparts only in the driver
    // names. A change of wording has to be made in both headers to keep the two programs speaking
    // alike.
    profile.announce_text = "Creating VESA800V.DRV from IBMPS250.DRV:\n";
    profile.read_error_text = "Cannot open IBMPS250.DRV for read.\n";
    profile.create_error_text = "Cannot open VESA800V.DRV for write.\n";
    profile.write_error_text = "Could not write to VESA800V.DRV.\n";
    profile.too_large_text = "IBMPS250.DRV is larger than 40000 bytes.\n";
    // Has to be given vga_entries. The EGA entries would presumably fit the call just as well, and
    // the mix-up would then show only in the tests, where the labels and the count of 46 would no
    // longer match.
    profile.patch_set = make_patch_set(vga_entries);
    return profile;
}();

}  // namespace mkvesa
