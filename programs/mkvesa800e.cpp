/*
 * Brackets the EGA conversion with platform start and finish, returning its status.
 */
#include "conversion.h"
#include "ega_variant.h"
#include "platform.h"

int main() {
    mkvesa::platform::start();
    const int status = mkvesa::run_converter(mkvesa::ega_variant);
    mkvesa::platform::finish(status);
    return status;
}
