#include "conversion.h"
#include "ega_variant.h"
#include "platform.h"

int main() {
    mkvesa::platform::start();
    return mkvesa::run_converter(mkvesa::ega_variant);
}
