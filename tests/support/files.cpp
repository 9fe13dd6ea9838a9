/*
 * Gives tests real files, a working folder of their own, console capture and a child process that
 * cannot list its folder. The folder and capture objects change state of the whole process, namely
 * the current folder and the console's streams, and put it back in their destructors. Nested ones
 * must therefore end in the reverse order of their creation. Captures are linked through
 * active_capture, so that an ending one can hand the console back to the one before it.
 */
#include "files.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "libc_console.h"

namespace mkvesa::testing {

bytes bytes_of(std::string_view text) {
    return bytes(text.begin(), text.end());
}

bytes bytes_of(const std::uint8_t* sequence, std::size_t count) {
    return bytes(sequence, sequence + count);
}

void write_file(const std::filesystem::path& path, const bytes& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    // Flushing brings out an error that buffering still hides, and the stream's state also covers
    // a failed open or write, so one test catches all three.
    if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    write_file(path, bytes_of(content));
}

bool read_file(const std::filesystem::path& path, bytes& content) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

std::string read_text(const std::filesystem::path& path) {
    bytes content;
    // The marker keeps an unreadable file from passing for an empty one.
    if (!read_file(path, content)) return "<unreadable>";
    return std::string(content.begin(), content.end());
}

bytes file_bytes(const std::filesystem::path& path) {
    bytes content;
    if (!read_file(path, content)) throw std::runtime_error("cannot read " + path.string());
    return content;
}

scoped_temp_folder::scoped_temp_folder() : previous_(std::filesystem::current_path()) {
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() / ("mkvesa-test-" + std::to_string(seed()));
        // The call returns false for a folder that already exists, so a name that is taken leads
        // to another try; other errors throw at once.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            std::filesystem::current_path(path_);
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

scoped_temp_folder::~scoped_temp_folder() {
    std::error_code ignored;
    // The process leaves the folder before it is removed. Errors go to a code because a destructor
    // must not throw.
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
}

namespace {
captured_streams* active_capture = nullptr;
}  // namespace

captured_streams::captured_streams()
    : out_(std::tmpfile()), err_(std::tmpfile()), both_(std::tmpfile()), previous_(active_capture) {
    if (out_ == nullptr || err_ == nullptr || both_ == nullptr) throw std::runtime_error("no tmpfile");
    // Takes over only once all three files are open, so a throw above leaves the earlier capture
    // in charge.
    active_capture = this;
    redirect();
}

captured_streams::~captured_streams() {
    // The console has to move off these files before they are closed. The earlier capture
    // redirects for itself and so keeps its own split or shared state.
    active_capture = previous_;
    if (previous_ != nullptr) {
        previous_->redirect();
    } else {
        platform::redirect_console(stdout, stderr);
    }
    std::fclose(out_);
    std::fclose(err_);
    std::fclose(both_);
}

void captured_streams::share() {
    shared_ = true;
    redirect();
}

void captured_streams::redirect() const {
    if (shared_) {
        platform::redirect_console(both_, both_);
    } else {
        platform::redirect_console(out_, err_);
    }
}

namespace {
std::string contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
    // Capturing may go on after a read, so the file is left at its end for the next output to be
    // appended.
    std::fseek(file, 0, SEEK_END);
    return text;
}
}  // namespace

std::string captured_streams::out() const {
    return contents(out_);
}
std::string captured_streams::err() const {
    return contents(err_);
}
std::string captured_streams::both() const {
    return contents(both_);
}

int as_nobody_in_unlistable_folder(int (*check)()) {
    // Root lists any folder; anyone else is kept out by the folder's mode.
    const bool root = geteuid() == 0;
    const pid_t child = fork();
    if (child == 0) {
        // Mode 0333 allows writing and entering but not reading. It is set before the user
        // changes, as only the owner or root may do so.
        if (chmod(".", 0333) != 0) _exit(100);
        // The group goes first: once the user is no longer root, the process may not change its
        // group.
        if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent.
        // Only the low eight bits of the result survive, and 100 is taken by failed preparation.
        _exit(check());
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Restores listing, which removing the folder's content needs.
    chmod(".", 0755);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 100) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

}  // namespace mkvesa::testing
