// Writes the project's sample driver set into the folder given: synthetic
// drivers holding every pattern of their program among filler, and small
// companion files.
#include <cstdio>
#include <filesystem>

#include "driver_sets.h"
#include "ega_variant.h"
#include "vga_variant.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make-sample-set DIR\n", stderr);
        return 2;
    }
    using namespace mkvesa;
    using namespace mkvesa::testing;
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    write_file(folder / "egahires.drv", make_sample_driver(ega_variant, 0xE6A, 32000));
    write_file(folder / "ibmps250.drv", make_sample_driver(vga_variant, 0x76A, 30000));
    write_file(folder / "egahires.grb", make_companion(0x6B, 6000));
    write_file(folder / "cga.lgo", make_companion(0x160, 3000));
    return 0;
}
