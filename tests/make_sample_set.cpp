// Writes the project's sample driver set into the folder given: synthetic
// drivers holding every pattern of their program among filler, and small
// companion files. With --planted, drivers of NOP filler with each pattern
// once, as the end-to-end tests plant them, for tests on other hosts; with
// --first-bytes, 40000-byte drivers of nothing but the pairs of bytes that
// patterns start with, for the DOS timings; with --assembled, drivers of
// about 28 KB assembled from pieces of the patterns, each pattern once, for
// the hosts' benchmark.
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "driver_sets.h"
#include "ega_variant.h"
#include "vga_variant.h"

int main(int argc, char** argv) {
    const std::string_view option = argc == 3 ? argv[1] : "";
    const bool planted = option == "--planted";
    const bool first_bytes = option == "--first-bytes";
    const bool assembled = option == "--assembled";
    if (argc != 2 && !planted && !first_bytes && !assembled) {
        std::fputs("usage: make-sample-set [--planted | --first-bytes | --assembled] DIR\n", stderr);
        return 2;
    }
    using namespace mkvesa;
    using namespace mkvesa::testing;
    const std::filesystem::path folder = argv[argc - 1];
    std::filesystem::create_directories(folder);
    if (first_bytes) {
        write_file(folder / "egahires.drv", make_pattern_pair_driver(ega_variant, false));
        write_file(folder / "ibmps250.drv", make_pattern_pair_driver(vga_variant, false));
    } else if (assembled) {
        write_file(folder / "egahires.drv", make_assembled_driver(ega_variant, 0xA55E, 28441));
        write_file(folder / "ibmps250.drv", make_assembled_driver(vga_variant, 0xA55F, 28441));
    } else if (planted) {
        write_file(folder / "egahires.drv", make_planted_driver(ega_variant).source);
        write_file(folder / "ibmps250.drv", make_planted_driver(vga_variant).source);
    } else {
        write_file(folder / "egahires.drv", make_sample_driver(ega_variant, 0xE6A, 32000));
        write_file(folder / "ibmps250.drv", make_sample_driver(vga_variant, 0x76A, 30000));
    }
    write_file(folder / "egahires.grb", make_companion(0x6B, 6000));
    write_file(folder / "cga.lgo", make_companion(0x160, 3000));
    return 0;
}
