#include "patch_report.h"

#include "message.h"
#include "platform.h"

namespace mkvesa {

void report_applied(const patch_entry& entry, std::size_t offset) {
    static constexpr char digits[] = "0123456789abcdef";
    // Highest digit first and no terminating NUL, hence the explicit length below: offset 40000
    // gives 9c40.
    const char hex_offset[4] = {digits[(offset >> 12) & 15], digits[(offset >> 8) & 15],
                                digits[(offset >> 4) & 15], digits[offset & 15]};
    write_message(platform::console::out, {"Patching ", entry.label, " at ", std::string_view(hex_offset, 4), "\n"});
}

void report_not_applied(const patch_entry& entry) {
    platform::note_not_applied(entry);
    write_message(platform::console::err, {"!! Not applied: ", entry.label, "\n"});
}

}  // namespace mkvesa
