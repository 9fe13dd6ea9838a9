#include "conversion.h"
#include "vga_variant.h"
#include "platform.h"

int main() {
    mkvesa::platform::start();
    const int status = mkvesa::run_converter(mkvesa::vga_variant);
    mkvesa::platform::finish(status);
    return status;
}
