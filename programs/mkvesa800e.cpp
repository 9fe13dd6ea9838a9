#include "conversion.h"
#include "ega_variant.h"

int main() {
    mkvesa::use_console_buffering();
    return mkvesa::run_converter(mkvesa::ega_variant, {stdout, stderr});
}
