#include "patch_report.h"

#include <algorithm>
#include <array>

#include "message.h"

namespace mkvesa {

void report_applied(const patch_entry& entry, std::size_t offset) {
    static constexpr char digits[] = "0123456789abcdef";
    const char hex_offset[4] = {digits[(offset >> 12) & 15], digits[(offset >> 8) & 15],
                                digits[(offset >> 4) & 15], digits[offset & 15]};
    // The line a run writes most: put together in place, where the label fits.
    constexpr std::string_view lead = "Patching ";
    constexpr std::string_view middle = " at ";
    std::array<char, 96> line;
    if (entry.label.size() > line.size() - lead.size() - middle.size() - sizeof hex_offset - 1) {
        write_message(platform::console::out, {lead, entry.label, middle, std::string_view(hex_offset, 4), "\n"});
        return;
    }
    char* at = line.data();
    at = std::copy(lead.begin(), lead.end(), at);
    at = std::copy(entry.label.begin(), entry.label.end(), at);
    at = std::copy(middle.begin(), middle.end(), at);
    at = std::copy(hex_offset, hex_offset + 4, at);
    *at++ = '\n';
    platform::write_console(platform::console::out, {line.data(), static_cast<std::size_t>(at - line.data())});
}

void report_not_applied(const patch_entry& entry) {
    write_message(platform::console::err, {"!! Not applied: ", entry.label, "\n"});
}

}  // namespace mkvesa
