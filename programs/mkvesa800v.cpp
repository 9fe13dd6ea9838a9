#include "conversion.h"
#include "vga_variant.h"

int main() {
    mkvesa::use_console_buffering();
    return mkvesa::run_converter(mkvesa::vga_variant, {stdout, stderr});
}
