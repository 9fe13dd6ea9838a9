/*
 * Runs the engine and a plain scan on separate copies of one image and collects both images and
 * reports for comparison. Each run has its own memory_report, which sends both console streams
 * into one buffer, so the order of messages across them counts too.
 */
#include "plain_scan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libc_console.h"
#include "platform.h"

namespace mkvesa::testing {
namespace {

// The report captured in memory while the object lives, both streams in
// one: fast enough for a fuzzer's every input. One at a time.
class memory_report {
   public:
    memory_report() : stream_(open_memstream(&data_, &size_)) {
        if (stream_ == nullptr) std::abort();
        platform::redirect_console(stream_, stream_);
    }
    ~memory_report() {
        platform::redirect_console(stdout, stderr);
        (void)std::fclose(stream_);
        // Closing the stream can still write to the buffer or move it, so the buffer is freed only
        // afterwards.
        std::free(data_);
    }
    memory_report(const memory_report&) = delete;
    memory_report& operator=(const memory_report&) = delete;

    std::string text() {
        (void)std::fflush(stream_);
        // data_ and size_ are brought up to date only by a flush or close, hence the flush first.
        return std::string(data_, size_);
    }

   private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

}  // namespace

void plain_apply_patch(driver_image& image, const patch_entry& entry) {
    bool applied = false;
    const int label_length = static_cast<int>(entry.label.size());
    char line[128];
    for (long i = 0; i <= static_cast<long>(image.size) - entry.length; ++i) {
        if (std::memcmp(&image.bytes[i], entry.pattern, entry.length) == 0) {
            const int length =
                std::snprintf(line, sizeof line, "Patching %.*s at %04lx\n", label_length, entry.label.data(), i);
            platform::write_console(platform::console::out, {line, static_cast<std::size_t>(length)});
            // The scan goes on at the next offset and sees the new bytes. With pattern 90 90 and
            // replacement 90 C3, the image 90 90 90 becomes 90 C3 90 and offset 1 no longer
            // matches.
            std::memcpy(&image.bytes[i], entry.replacement, entry.length);
            applied = true;
        }
    }
    if (!applied) {
        const int length = std::snprintf(line, sizeof line, "!! Not applied: %.*s\n", label_length, entry.label.data());
        platform::write_console(platform::console::err, {line, static_cast<std::size_t>(length)});
    }
}

void plain_apply_patch_set(driver_image& image, patch_set set) {
    for (std::size_t k = 0; k < set.count; ++k) plain_apply_patch(image, set.entries[k]);
}

two_ways apply_both_ways(const driver_image& image, patch_set set) {
    two_ways result{image, image, {}, {}};
    {
        // The inner scope ends this capture before the next begins, as its destructor returns the
        // console to stdout and stderr, not to another capture.
        memory_report report;
        apply_patch_set(result.engine, set);
        result.engine_report = report.text();
    }
    {
        memory_report report;
        plain_apply_patch_set(result.plain, set);
        result.plain_report = report.text();
    }
    return result;
}

}  // namespace mkvesa::testing
