/*
 * Brackets the VGA conversion with platform start and finish, after checking at compile time that
 * its names fit.
 */
#include "conversion.h"
#include "vga_variant.h"
#include "platform.h"

static_assert(mkvesa::names_fit(mkvesa::vga_variant, mkvesa::platform::FILE_NAME_CAPACITY),
              "every name of the run fits the platform's file names");

int main() {
    mkvesa::platform::start();
    const int status = mkvesa::run_converter(mkvesa::vga_variant);
    mkvesa::platform::finish(status);
    return status;
}
