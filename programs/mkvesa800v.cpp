#include "conversion.h"
#include "vga_variant.h"
#include "platform.h"

int main() {
    mkvesa::platform::start();
    return mkvesa::run_converter(mkvesa::vga_variant);
}
