#pragma once

#include <iterator>

#include "conversion.h"

namespace mkvesa {

// One entry a line, in the order they are applied: label, length, pattern,
// replacement.
// clang-format off
inline constexpr patch_entry vga_entries[] = {
    {"mode set", 15, hex("CD 10 AA B8 12 00 CD 10 B8 00 0F CD 10 3C 12"), hex("CD 10 AA B8 6A 00 CD 10 B8 00 0F CD 10 3C 6A")},
    {"resolution 1", 8, hex("00 A0 80 02 E0 01 50 00"), hex("00 A0 20 03 58 02 64 00")},
    {"resolution 2", 8, hex("D0 00 9C 00 80 02 E0 01"), hex("D0 00 9C 00 20 03 58 02")},
    {"y resolution 3", 4, hex("81 E9 E0 01"), hex("81 E9 58 02")},
    {"y resolution 4", 3, hex("BF DF 01"), hex("BF 57 02")},
    {"y resolution 5", 3, hex("3D E0 01"), hex("3D 58 02")},
    {"x resolution 1", 3, hex("2D 80 02"), hex("2D 20 03")},
    {"x resolution 2", 3, hex("05 80 02"), hex("05 20 03")},
    {"x resolution 3", 3, hex("BA 80 02"), hex("BA 20 03")},
    {"x resolution 4", 3, hex("B8 47 00"), hex("B8 5B 00")},
    {"x resolution 5", 3, hex("B8 4B 00"), hex("B8 5F 00")},
    {"x resolution 6", 3, hex("83 E9 50"), hex("83 E9 64")},
    {"x resolution 7", 3, hex("BE 7F 02"), hex("BE 1F 03")},
    {"concat", 10, hex("D1 E0 D1 E0 D1 E0 D1 E0 03 F0"), hex("52 BA 64 00 F7 E2 5A 03 F0 C3")},
    {"register save area 1", 4, hex("8D 3E F0 BF"), hex("8D 3E F0 FF")},
    {"register save area 2", 3, hex("A0 F0 BF"), hex("A0 F0 FF")},
    {"register save area 3", 5, hex("26 88 3E F8 BF"), hex("26 88 3E F8 FF")},
    {"register save area 4", 4, hex("26 A0 F8 BF"), hex("26 A0 F8 FF")},
    {"register save area 5", 4, hex("26 A2 F8 BF"), hex("26 A2 F8 FF")},
    {"register save area 8", 6, hex("26 80 0E F9 BF 04"), hex("26 80 0E F9 FF 04")},
    {"register save area 8", 5, hex("26 88 0E F9 BF"), hex("26 88 0E F9 FF")},
    {"register save area 9", 4, hex("26 A3 FA BF"), hex("26 A3 FA FF")},
    {"register save area A", 4, hex("26 A1 FA BF"), hex("26 A1 FA FF")},
    {"register save area B", 5, hex("26 89 1E FA BF"), hex("26 89 1E FA FF")},
    {"register save area C", 4, hex("88 26 FC BF"), hex("88 26 FC FF")},
    {"register save area D", 5, hex("26 8A 26 FC BF"), hex("26 8A 26 FC FF")},
    {"register save area E", 5, hex("26 C6 06 FC BF"), hex("26 C6 06 FC FF")},
    {"register save area F", 2, hex("FD BF"), hex("FD FF")},
    {"register save area G", 2, hex("FE BF"), hex("FE FF")},
    {"register save area H", 4, hex("26 A0 FF BF"), hex("26 A0 FF FF")},
    {"register save area I", 4, hex("26 A2 FF BF"), hex("26 A2 FF FF")},
    {"plane size SUB DI", 3, hex("BF 00 96"), hex("BF 60 EA")},
    {"plane size ADD SI", 4, hex("81 C6 A0 96"), hex("81 C6 28 EB")},
    {"plane size MOV SI", 3, hex("BE A0 96"), hex("BE 28 EB")},
    {"plane size MOV DI", 3, hex("BF A0 96"), hex("BF 28 EB")},
    {"line pitch MOV AX", 3, hex("B8 50 00"), hex("B8 64 00")},
    {"line pitch ADD DI", 4, hex("81 C7 50 00"), hex("81 C7 64 00")},
    {"line pitch ADD DI 2", 4, hex("81 C7 4F 00"), hex("81 C7 63 00")},
    {"line pitch MOV DX", 3, hex("BA 50 00"), hex("BA 64 00")},
    {"line pitch MOV BX", 3, hex("BB 50 00"), hex("BB 64 00")},
    {"y resolution I", 4, hex("81 FB E0 01"), hex("81 FB 58 02")},
    {"y resolution J", 4, hex("81 FA E0 01"), hex("81 FA 58 02")},
    {"x resolution K", 3, hex("BF 50 00"), hex("BF 64 00")},
    {"x resolution L", 3, hex("BE 50 00"), hex("BE 64 00")},
    {"x resolution M", 3, hex("BB 30 02"), hex("BB BC 02")},
    {"driver desc", 44, text("IBM Personal System/2 Model 50 Color Display"), text("VESA 800x600 (based on original VGA driver) ")},
};
// clang-format on

static_assert(std::size(vga_entries) == 46, "the VGA set has 46 entries");
static_assert(all_well_formed(vga_entries), "every pattern and replacement has the stated length");

inline constexpr variant_profile vga_variant = {
    "ibmps250.drv",
    "vesa800v.drv",
    {{{"egahires.grb", "vesa800v.grb"}, {"cga.lgo", "vesa800v.lgo"}}},
    "Creating VESA800V.DRV from IBMPS250.DRV:\n",
    "Cannot open IBMPS250.DRV for read.\n",
    "Cannot open VESA800V.DRV for write.\n",
    "Could not write to VESA800V.DRV.\n",
    "IBMPS250.DRV is larger than 40000 bytes.\n",
    "IBMPS250.DRV and VESA800V.DRV are the same file.\n",
    make_patch_set(vga_entries),
};

}  // namespace mkvesa
