// The floor of a DOS conversion run: only the I/O no run can avoid, through
// the same DOS door. Copies each of the set's three files to a target in
// one read and one write, and writes as many report lines, one call each,
// as the conversion of the set's driver does: REPORT_LINES, 59 for the
// sample driver. DOS passes no arguments the door reads, so the set is
// built in; the bench drives it with the sample and the first bytes' pairs.
#include <array>
#include <cstdint>

#include "platform.h"

namespace {

std::array<std::uint8_t, 40001> buffer;

constexpr int report_lines = REPORT_LINES;

bool copy(const char* source_name, const char* target_name) {
    using namespace mkvesa::platform;
    file source{};
    file target{};
    std::size_t got = 0;
    if (!open_for_reading(source_name, source) || !read(source, buffer.data(), buffer.size(), got) ||
        !close(source)) {
        return false;
    }
    return open_for_writing(target_name, target) && truncate(target) && write(target, buffer.data(), got) &&
           close(target);
}

}  // namespace

int main() {
    using namespace mkvesa::platform;
    start();
    if (!copy("EGAHIRES.DRV", "FLOOR.DRV") || !copy("EGAHIRES.GRB", "FLOOR.GRB") || !copy("CGA.LGO", "FLOOR.LGO")) {
        return 1;
    }
    for (int line = 0; line < report_lines; ++line) write_console(console::out, "Patching register save area 1 at 1234\n");
    finish(0);
    return 0;
}
