#include "conversion.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "file_names.h"
#include "message.h"

namespace mkvesa {
namespace {

driver_image image;

// Companions are copied through this buffer in blocks; the result is the
// same as a copy one byte at a time.
std::array<std::uint8_t, 16384> copy_buffer;

std::FILE* open_resolved(const char* name, const char* mode) {
    file_name resolved;
    if (!resolve_name(name, resolved)) return nullptr;
    return std::fopen(resolved.text.data(), mode);
}

// A file counts as written only when the flush, the stream's error flag and
// the close all agree; a full disk may show only at the close.
bool finish_writing(std::FILE* file) {
    const bool flushed = std::fflush(file) == 0 && std::ferror(file) == 0;
    return std::fclose(file) == 0 && flushed;
}

enum class load_result { loaded, read_error, too_large };

// Reads the source into the image. Every byte beyond what it delivers ends
// up zero: the image starts zeroed and each load clears what an earlier,
// longer one left, which costs less than clearing all of it every time.
load_result load_image(std::FILE* source) {
    const std::size_t delivered = std::fread(image.bytes.data(), 1, image.bytes.size(), source);
    if (delivered < image.size) std::memset(image.bytes.data() + delivered, 0, image.size - delivered);
    image.size = static_cast<std::uint16_t>(delivered);
    if (std::ferror(source) != 0) return load_result::read_error;
    if (delivered == image.bytes.size() && std::fgetc(source) != EOF) return load_result::too_large;
    if (std::ferror(source) != 0) return load_result::read_error;
    return load_result::loaded;
}

}  // namespace

void use_console_buffering() {
#ifdef _WIN32
    // The Windows runtime treats line buffering as full buffering. Each
    // message is written as one block, so unbuffered output still sends
    // every line whole, in a single write.
    (void)std::setvbuf(stdout, nullptr, _IONBF, 0);
#else
    (void)std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
#endif
    (void)std::setvbuf(stderr, nullptr, _IONBF, 0);
}

int convert_driver(const variant_profile& profile, report_streams streams) {
    std::FILE* source = open_resolved(profile.source_driver, "rb");
    if (source == nullptr) {
        write_message(streams.err, {profile.read_error_text});
        return 1;
    }
    load_result loaded = load_image(source);
    if (std::fclose(source) != 0) loaded = load_result::read_error;
    if (loaded == load_result::read_error) {
        write_message(streams.err, {profile.read_error_text});
        return 1;
    }
    if (loaded == load_result::too_large) {
        write_message(streams.err, {profile.too_large_text});
        return 1;
    }

    write_message(streams.out, {profile.announce_text});
    apply_patch_set(image, profile.patch_set, streams);

    std::FILE* target = open_resolved(profile.target_driver, "wb");
    if (target == nullptr) {
        write_message(streams.err, {profile.create_error_text});
        return 1;
    }
    const bool block_written = std::fwrite(image.bytes.data(), 1, image.size, target) == image.size;
    if (!finish_writing(target) || !block_written) {
        write_message(streams.err, {profile.write_error_text});
        return 1;
    }
    return 0;
}

int copy_file(const char* source_name, const char* target_name, report_streams streams) {
    std::FILE* source = open_resolved(source_name, "rb");
    if (source == nullptr) {
        write_message(streams.err, {"Cannot open ", source_name, "\n"});
        return 1;
    }
    std::FILE* target = open_resolved(target_name, "wb");
    if (target == nullptr) {
        write_message(streams.err, {"Cannot open ", target_name, "\n"});
        (void)std::fclose(source);  // only read from; the failure is already told
        return 1;
    }

    bool written = true;
    for (;;) {
        const std::size_t got = std::fread(copy_buffer.data(), 1, copy_buffer.size(), source);
        if (got != 0 && std::fwrite(copy_buffer.data(), 1, got, target) != got) {
            written = false;
            break;
        }
        if (got < copy_buffer.size()) break;
    }
    bool read_failed = std::ferror(source) != 0;
    written = finish_writing(target) && written;
    read_failed = std::fclose(source) != 0 || read_failed;

    if (read_failed) {
        write_message(streams.err, {"Could not read ", source_name, "\n"});
        return 1;
    }
    if (!written) {
        write_message(streams.err, {"Could not write to ", target_name, "\n"});
        return 1;
    }
    return 0;
}

int run_converter(const variant_profile& profile, report_streams streams) {
    if (convert_driver(profile, streams) != 0) return 1;
    // One step after the other, stopping at the first that fails.
    for (const companion_pair& companion : profile.companions) {
        // cppcheck-suppress useStlAlgorithm
        if (copy_file(companion.source, companion.target, streams) != 0) return 1;
    }
    return 0;
}

}  // namespace mkvesa
