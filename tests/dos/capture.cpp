// CAPTURE E|B FILE PROGRAM: runs PROGRAM (a file name with its extension)
// with standard error, or with both standard output and standard error
// (B), going to FILE, and exits with PROGRAM's exit status. The DOS shell
// cannot redirect standard error; the tests in DOSBox need it.
#include "dos_tool.h"

namespace {

using namespace mkvesa::dos;

char words[3][tool::WORD_CAPACITY];

}  // namespace

int main() {
    if (tool::split_command_tail(words, 3) != 3) tool::exit_with(255);
    const bool both = words[0][0] == 'B' || words[0][0] == 'b';

    // A .COM program owns all memory; keep 64 KB so the child can load.
    registers shrink{0x4A00, 0x1000, 0, 0, 0, 0};
    (void)int21(shrink);

    if (!tool::send_to_file(words[1], both)) tool::exit_with(254);
    const int status = tool::run_program(words[2]);
    if (status < 0) tool::exit_with(252);
    tool::exit_with(static_cast<std::uint8_t>(status));
}
