// Test helpers for files and folders, and capturing the console.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "patch_engine.h"

namespace mkvesa::testing {

using bytes = std::vector<std::uint8_t>;

bytes bytes_of(std::string_view text);
bytes bytes_of(const std::uint8_t* sequence, std::size_t count);

void write_file(const std::filesystem::path& path, const bytes& content);
void write_file(const std::filesystem::path& path, std::string_view content);

/// The whole file, or nothing when it cannot be read.
bool read_file(const std::filesystem::path& path, bytes& content);
std::string read_text(const std::filesystem::path& path);
/// The whole file; a file that cannot be read throws, failing the test.
bytes file_bytes(const std::filesystem::path& path);

/// A folder of its own under the system's temporary folder, made the current
/// folder for the life of the object and removed with everything in it after.
class scoped_temp_folder {
   public:
    scoped_temp_folder();
    ~scoped_temp_folder();
    scoped_temp_folder(const scoped_temp_folder&) = delete;
    scoped_temp_folder& operator=(const scoped_temp_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }

   private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

/// Captures what the engine or a run writes to the console for as long as
/// it lives: each stream on its own and, after share(), both in one, in the
/// order written. A newer capture takes over until it ends.
class captured_streams {
   public:
    captured_streams();
    ~captured_streams();
    captured_streams(const captured_streams&) = delete;
    captured_streams& operator=(const captured_streams&) = delete;

    /// From now on both streams go to both(), as `prog >log 2>&1`.
    void share();

    std::string out() const;
    std::string err() const;
    std::string both() const;

   private:
    void redirect() const;

    std::FILE* out_;
    std::FILE* err_;
    std::FILE* both_;
    bool shared_ = false;
    captured_streams* previous_;
};

/// Runs `check` in a child process, in the current folder made one the child
/// can write and enter but not list (as the user "nobody" when the tests run
/// as root). Returns the child's exit status, or -1 where that cannot be had.
int as_nobody_in_unlistable_folder(int (*check)());

}  // namespace mkvesa::testing
