// Runs the two built programs as a user would, in a folder of their own, and
// compares everything they print and write with what is expected.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver_sets.h"
#include "ega_variant.h"
#include "files.h"
#include "labels.h"
#include "plain_scan.h"
#include "platform.h"
#include "vga_variant.h"

namespace mkvesa::testing {
namespace {

namespace fs = std::filesystem;

struct program_case {
    const char* name;
    const char* path;
    const variant_profile* profile;
    const char* announcement;
    const char* read_error;
    const char* const* labels;
    std::size_t label_count;
};

void PrintTo(const program_case& c, std::ostream* os) {
    *os << c.name;
}

// The programs under test: the ones built beside the tests, unless
// MKVESA800E_PROGRAM and MKVESA800V_PROGRAM name others (a Windows build,
// run through MKVESA_TEST_RUNNER).
const char* program_path(const char* variable, const char* built) {
    const char* chosen = std::getenv(variable);
    return chosen != nullptr ? chosen : built;
}

const program_case programs[] = {
    {"mkvesa800e", program_path("MKVESA800E_PROGRAM", MKVESA800E_PATH), &ega_variant,
     "Creating VESA800E.DRV from EGAHIRES.DRV:\n", "Cannot open EGAHIRES.DRV for read.\n", ega_labels,
     std::size(ega_labels)},
    {"mkvesa800v", program_path("MKVESA800V_PROGRAM", MKVESA800V_PATH), &vga_variant,
     "Creating VESA800V.DRV from IBMPS250.DRV:\n", "Cannot open IBMPS250.DRV for read.\n", vga_labels,
     std::size(vga_labels)},
};

// What a console program prints: with MKVESA_TEST_CRLF set, as a Windows
// program writes text, every line ending in CR LF.
std::string console(std::string_view text) {
    std::string lines;
    const bool crlf = std::getenv("MKVESA_TEST_CRLF") != nullptr;
    for (const char c : text) {
        if (c == '\n' && crlf) lines += '\r';
        lines += c;
    }
    return lines;
}

struct program_result {
    int status;
    std::string out;
    std::string err;
    std::string both;
};

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// MKVESA_TEST_RUNNER, if set, is put before each program: a memory checker
// such as valgrind.
std::string runner() {
    const char* prefix = std::getenv("MKVESA_TEST_RUNNER");
    return prefix != nullptr ? std::string(prefix) + " " : "";
}

// Runs the program twice in the folder "run": once with its two streams
// captured apart, once with both going to one file, as `prog >log 2>&1`.
program_result run_in_folder(const char* program, const std::string& arguments = "") {
    const std::string command = "cd run && " + runner() + quoted(program) + " " + arguments;
    const int separate = std::system((command + " >../out.txt 2>../err.txt").c_str());
    const int shared = std::system((command + " >../both.txt 2>&1").c_str());
    EXPECT_TRUE(WIFEXITED(separate) && WIFEXITED(shared));
    EXPECT_EQ(WEXITSTATUS(separate), WEXITSTATUS(shared));
    return {WEXITSTATUS(separate), read_text("out.txt"), read_text("err.txt"), read_text("both.txt")};
}

std::string upper_case(std::string name) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

std::string base_name(const program_case& program) {
    return fs::path(program.profile->target_driver).stem().string();
}

// A run's six names, the inputs first, with a planted driver and the
// companions to go with it.
struct whole_run {
    std::array<std::string, RUN_FILES> names;
    planted_driver driver;
    std::array<bytes, 3> inputs;
};

whole_run whole_run_of(const variant_profile& profile) {
    planted_driver driver = make_planted_driver(profile);
    bytes source = driver.source;
    return {run_names(profile), std::move(driver),
            {std::move(source), make_companion(11, 5000), make_companion(12, 2500)}};
}

// A table of cases, each run in a folder "run" of its own.
template <typename Case>
class InRunFolder : public ::testing::TestWithParam<Case> {
   protected:
    void SetUp() override { fs::create_directory("run"); }
    scoped_temp_folder folder;
};

class ProgramRun : public ::testing::TestWithParam<program_case> {
   protected:
    void SetUp() override { fs::create_directory("run"); }

    void write_companions() {
        write_file("run/egahires.grb", grb);
        write_file("run/cga.lgo", lgo);
    }

    // All three targets are whole, and the source driver is as it was.
    void expect_converted(const program_case& program, const planted_driver& driver) const {
        EXPECT_EQ(file_bytes(fs::path("run") / program.profile->target_driver), driver.target);
        EXPECT_EQ(file_bytes("run/" + base_name(program) + ".grb"), grb);
        EXPECT_EQ(file_bytes("run/" + base_name(program) + ".lgo"), lgo);
        EXPECT_EQ(file_bytes(fs::path("run") / program.profile->source_driver), driver.source);
    }

    scoped_temp_folder folder;
    bytes grb = make_companion(11, 5000);
    bytes lgo = make_companion(12, 2500);
};

TEST_P(ProgramRun, ConvertsAPlantedDriverSet) {
    const program_case& program = GetParam();
    const planted_driver driver = make_planted_driver(*program.profile);
    write_file(fs::path("run") / program.profile->source_driver, driver.source);
    write_companions();
    // Longer targets from before are cut, never written over in part.
    for (const char* ext : {".drv", ".grb", ".lgo"}) write_file("run/" + base_name(program) + ext, bytes(50000, 0xEE));

    for (const char* arguments : {"", "--help extra words"}) {
        const program_result result = run_in_folder(program.path, arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, console(driver.report));
        EXPECT_EQ(result.err, console(""));
        EXPECT_EQ(result.both, console(driver.report));
        expect_converted(program, driver);
    }
}

// The sample set mixes matches with misses, so the shared stream shows the
// two streams interleaved; the literal scan says what each must hold.
TEST_P(ProgramRun, ConvertsTheSampleSetAsThePlainScanDoes) {
    const program_case& program = GetParam();
    for (const auto& entry : fs::directory_iterator(SAMPLE_SET_DIR)) {
        fs::copy_file(entry.path(), fs::path("run") / entry.path().filename());
    }
    const bytes source = file_bytes(fs::path("run") / program.profile->source_driver);

    driver_image image{};
    std::copy(source.begin(), source.end(), image.bytes.begin());
    image.size = static_cast<std::uint16_t>(source.size());
    driver_image shared_image = image;
    captured_streams separate;
    platform::write_console(platform::console::out, program.announcement);
    plain_apply_patch_set(image, program.profile->patch_set);
    captured_streams shared;
    shared.share();
    platform::write_console(platform::console::out, program.announcement);
    plain_apply_patch_set(shared_image, program.profile->patch_set);

    const program_result result = run_in_folder(program.path);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, console(separate.out()));
    EXPECT_EQ(result.err, console(separate.err()));
    EXPECT_EQ(result.both, console(shared.both()));
    EXPECT_EQ(file_bytes(fs::path("run") / program.profile->target_driver),
              bytes(image.bytes.begin(), image.bytes.begin() + image.size));
    EXPECT_EQ(file_bytes("run/" + base_name(program) + ".grb"), file_bytes("run/egahires.grb"));
    EXPECT_EQ(file_bytes("run/" + base_name(program) + ".lgo"), file_bytes("run/cga.lgo"));
}

// Runs the program in the folder "run" with both its streams on a pipe
// whose reader has gone, or closed altogether; returns its exit status.
int run_without_a_reader(const char* program, bool closed) {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    close(ends[0]);
    const pid_t child = fork();
    if (child == 0) {
        if (closed) {
            close(1);
            close(2);
        } else {
            dup2(ends[1], 1);
            dup2(ends[1], 2);
        }
        close(ends[1]);
        // The report goes nowhere: a program must not die of SIGPIPE.
        signal(SIGPIPE, SIG_DFL);
        if (chdir("run") != 0) _exit(126);
        execl("/bin/sh", "sh", "-c", (runner() + quoted(program)).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[1]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_P(ProgramRun, WritesEveryFileWhenNoOneReadsTheReport) {
    const program_case& program = GetParam();
    const planted_driver driver = make_planted_driver(*program.profile);
    write_file(fs::path("run") / program.profile->source_driver, driver.source);
    write_companions();
    for (const bool closed : {false, true}) {
        // A runner such as valgrind needs a standard error of its own.
        if (closed && !runner().empty()) continue;
        for (const char* ext : {".drv", ".grb", ".lgo"}) fs::remove("run/" + base_name(program) + ext);
        EXPECT_EQ(run_without_a_reader(program.path, closed), 0) << (closed ? "closed" : "no reader");
        expect_converted(program, driver);
    }
}

// With its standard streams closed, a program opens none of its files
// under their numbers, where the report would go into the file.
TEST_P(ProgramRun, OpensNoFileUnderAClosedStandardStreamsNumber) {
    const program_case& program = GetParam();
    if (!runner().empty()) GTEST_SKIP() << "a runner opens files of its own";
    if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace here";
    const planted_driver driver = make_planted_driver(*program.profile);
    write_file(fs::path("run") / program.profile->source_driver, driver.source);
    write_companions();
    // A sanitizer build's leak check cannot run under strace, and says so.
    const std::string command = "cd run && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=openat -o ../trace.txt "
                                "sh -c \"exec " + quoted(program.path) + " <&- >&- 2>&-\"";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Each source's place, then the source itself through it, and each
    // target, made without a name or under its own: nine opens, none
    // under 0, 1 or 2.
    std::size_t opened = 0;
    std::istringstream trace(read_text("trace.txt"));
    for (std::string line; std::getline(trace, line);) {
        const bool of_a_file = line.find(".drv\"") != std::string::npos || line.find(".grb\"") != std::string::npos ||
                               line.find(".lgo\"") != std::string::npos || line.find("/proc/self/fd/") != std::string::npos ||
                               line.find("O_TMPFILE") != std::string::npos;
        const std::string result = line.substr(line.rfind("= ") + 2);
        // An unnamed file's open fails where the file system makes none,
        // and the target is then made under its name.
        if (!of_a_file || result.rfind("-1", 0) == 0) continue;
        EXPECT_TRUE(result != "0" && result != "1" && result != "2") << line;
        ++opened;
    }
    EXPECT_EQ(opened, 9u);
}

TEST_P(ProgramRun, StopsAtAMissingCompanionAfterWritingTheDriver) {
    const program_case& program = GetParam();
    const planted_driver driver = make_planted_driver(*program.profile);
    write_file(fs::path("run") / program.profile->source_driver, driver.source);
    write_file("run/cga.lgo", lgo);

    const program_result result = run_in_folder(program.path);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, console(driver.report));
    EXPECT_EQ(result.err, console("Cannot open egahires.grb\n"));
    EXPECT_EQ(result.both, console(driver.report + "Cannot open egahires.grb\n"));
    EXPECT_EQ(file_bytes(fs::path("run") / program.profile->target_driver), driver.target);
    EXPECT_FALSE(fs::exists("run/" + base_name(program) + ".lgo"));
}

TEST_P(ProgramRun, WithoutASourceDriverPrintsOneLineAndWritesNothing) {
    const program_case& program = GetParam();
    write_companions();
    const program_result result = run_in_folder(program.path);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, console(""));
    EXPECT_EQ(result.err, console(program.read_error));
    EXPECT_EQ(std::distance(fs::directory_iterator("run"), fs::directory_iterator()), 2);
}

TEST_P(ProgramRun, AnUnrelatedSourceIsCopiedWithEveryEntryReportedMissing) {
    const program_case& program = GetParam();
    const bytes unrelated = bytes_of("not a display driver at all\r\n");
    write_file(fs::path("run") / program.profile->source_driver, unrelated);
    write_companions();

    std::string missing;
    for (std::size_t k = 0; k < program.label_count; ++k)
        missing += std::string("!! Not applied: ") + program.labels[k] + "\n";

    const program_result result = run_in_folder(program.path);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, console(program.announcement));
    EXPECT_EQ(result.err, console(missing));
    EXPECT_EQ(result.both, console(program.announcement + missing));
    EXPECT_EQ(file_bytes(fs::path("run") / program.profile->target_driver), unrelated);
}

TEST_P(ProgramRun, SampleSetHoldsEveryPattern) {
    const program_case& program = GetParam();
    const bytes source = file_bytes(fs::path(SAMPLE_SET_DIR) / program.profile->source_driver);
    const patch_set set = program.profile->patch_set;
    for (std::size_t k = 0; k < set.count; ++k) {
        const bytes pattern = bytes_of(set.entries[k].pattern, set.entries[k].length);
        EXPECT_NE(std::search(source.begin(), source.end(), pattern.begin(), pattern.end()), source.end())
            << set.entries[k].label;
    }
}

// sample/ is what make-sample-set writes, byte for byte: no one edited it by
// hand, and the generator still makes it.
TEST(SampleSet, IsWhatMakeSampleSetWrites) {
    scoped_temp_folder folder;
    ASSERT_EQ(std::system((runner() + quoted(MAKE_SAMPLE_SET_PATH) + " made").c_str()), 0);
    std::set<std::string> made, shipped;
    for (const auto& entry : fs::directory_iterator("made")) made.insert(entry.path().filename().string());
    for (const auto& entry : fs::directory_iterator(SAMPLE_SET_DIR)) shipped.insert(entry.path().filename().string());
    EXPECT_EQ(made, shipped);
    for (const std::string& name : shipped) {
        EXPECT_EQ(file_bytes(fs::path("made") / name), file_bytes(fs::path(SAMPLE_SET_DIR) / name)) << name;
    }
}

// Runs the program in the folder "run" with its two streams in files, in a
// child given a limit on the size of any file it writes; returns its exit
// status, or 128 and the signal that ended it.
int run_with_file_size_limit(const char* program, rlim_t limit) {
    const pid_t child = fork();
    if (child == 0) {
        const rlimit bytes{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &bytes) != 0 || chdir("run") != 0) _exit(126);
        if (std::freopen("../out.txt", "wb", stdout) == nullptr || std::freopen("../err.txt", "wb", stderr) == nullptr)
            _exit(126);
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether the file system of `folder` makes files without a name, as the
// programs make their new targets where it does.
bool makes_unnamed_files(const std::string& folder) {
    const int descriptor = open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (descriptor == -1) return false;
    close(descriptor);
    return true;
}

// Each target in turn too large for the limit: its write fails and says so,
// the targets before it are whole, and the run stops there.
TEST_P(ProgramRun, AFileSizeLimitIsAWriteThatFails) {
    const program_case& program = GetParam();
    if (!runner().empty()) GTEST_SKIP() << "the limit would apply to the runner";
    const planted_driver driver = make_planted_driver(*program.profile);
    const std::string base = base_name(program);
    // The report files stay far below the limit, and so does every file but
    // the one made too large.
    constexpr rlim_t limit = 8192;
    bytes padded = driver.source;
    padded.resize(IMAGE_CAPACITY, 0x90);
    const bytes too_large = make_companion(13, limit + 1000);
    struct too_large_case {
        const bytes& source;
        const bytes& grb;
        const bytes& lgo;
        std::string message;
        std::size_t whole;  // the targets written whole before it
    };
    const too_large_case cases[] = {
        {padded, grb, lgo, std::string(program.profile->write_error_text), 0},
        {driver.source, too_large, lgo, "Could not write to " + base + ".grb\n", 1},
        {driver.source, grb, too_large, "Could not write to " + base + ".lgo\n", 2},
    };
    for (const too_large_case& c : cases) {
        for (const char* ext : {".drv", ".grb", ".lgo"}) fs::remove("run/" + base + ext);
        write_file(fs::path("run") / program.profile->source_driver, c.source);
        write_file("run/egahires.grb", c.grb);
        write_file("run/cga.lgo", c.lgo);
        EXPECT_EQ(run_with_file_size_limit(program.path, limit), 1) << c.message;
        EXPECT_EQ(read_text("out.txt"), driver.report);
        EXPECT_EQ(read_text("err.txt"), c.message);
        EXPECT_EQ(file_bytes(fs::path("run") / program.profile->source_driver), c.source);
        const bytes* const outputs[] = {&driver.target, &c.grb, &c.lgo};
        const char* const extensions[] = {".drv", ".grb", ".lgo"};
        for (std::size_t k = 0; k < c.whole; ++k) EXPECT_EQ(file_bytes("run/" + base + extensions[k]), *outputs[k]);
        for (std::size_t k = c.whole + 1; k < 3; ++k) EXPECT_FALSE(fs::exists("run/" + base + extensions[k]));
        // The target that failed was made without a name, which it never
        // got: nothing of it is left, where the file system makes such files.
        if (makes_unnamed_files("run")) {
            EXPECT_FALSE(fs::exists("run/" + base + extensions[c.whole])) << c.message;
        }
    }
}

// A second process swaps the target, again and again, with a link to the
// source while the program runs: whichever it opens, the source stays.
TEST_P(ProgramRun, ATargetSwappedForALinkToTheSourceNeverReachesIt) {
    const program_case& program = GetParam();
    if (!runner().empty()) GTEST_SKIP() << "hundreds of runs: for the programs as they are";
    const planted_driver driver = make_planted_driver(*program.profile);
    const fs::path source = fs::path("run") / program.profile->source_driver;
    const fs::path target = fs::path("run") / program.profile->target_driver;
    write_file(source, driver.source);
    write_companions();
    write_file(target, bytes(10, 0xEE));
    fs::create_symlink(program.profile->source_driver, "run/swap");
    // One exchange there and back: a file system that cannot exchange
    // names would leave the race unrun.
    if (renameat2(AT_FDCWD, "run/swap", AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        GTEST_SKIP() << "this file system cannot exchange two names (RENAME_EXCHANGE): no race to run";
    }
    ASSERT_EQ(renameat2(AT_FDCWD, "run/swap", AT_FDCWD, target.c_str(), RENAME_EXCHANGE), 0);

    // The swapper counts its exchanges where the test can read them.
    void* shared = mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* swaps = new (shared) std::atomic<long>(0);
    // Ended however the test ends.
    struct swapping_process {
        pid_t pid;
        void* shared;
        ~swapping_process() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            munmap(shared, sizeof(std::atomic<long>));
        }
    } swapper{fork(), shared};
    if (swapper.pid == 0) {
        for (;;) {
            if (renameat2(AT_FDCWD, "run/swap", AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) ++*swaps;
        }
    }
    int converted = 0;
    int refused = 0;
    const std::string refusal =
        upper_case(program.profile->source_driver) + " and " + upper_case(program.profile->target_driver) +
        " are the same file.\n";
    for (int run = 0; run < 300 && !HasFailure(); ++run) {
        const std::string command = quoted(program.path) + " >/dev/null 2>../err.txt";
        const int status = std::system(("cd run && " + command).c_str());
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(file_bytes(source), driver.source) << "run " << run;
        if (WEXITSTATUS(status) == 0) {
            ++converted;
        } else {
            EXPECT_EQ(read_text("err.txt"), refusal) << "run " << run;
            ++refused;
        }
    }
    const long swapped = swaps->load();
    EXPECT_GT(swapped, 0) << "the names were never exchanged while the program ran";
    std::printf("%d runs converted, %d refused, %ld exchanges of the names meanwhile\n", converted, refused, swapped);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, ProgramRun, ::testing::ValuesIn(programs),
                         [](const auto& info) { return std::string(info.param.name); });

// A target that is a second name of a file the run reads or has written
// already: every target against every input and every earlier target, as a
// symbolic and as a hard link.
struct cross_link {
    const program_case* program;
    std::size_t target;  // 0 .drv, 1 .grb, 2 .lgo
    std::size_t other;   // 0 the driver, 1 egahires.grb, 2 cga.lgo, then the targets
    bool hard;
};

void PrintTo(const cross_link& c, std::ostream* os) {
    *os << c.program->name << " target " << c.target << " other " << c.other << (c.hard ? " hard" : " symbolic");
}

std::vector<cross_link> every_cross_link() {
    std::vector<cross_link> links;
    for (const program_case& program : programs) {
        for (std::size_t target = 0; target < 3; ++target) {
            for (std::size_t other = 0; other < 3 + target; ++other) {
                for (const bool hard : {false, true}) links.push_back({&program, target, other, hard});
            }
        }
    }
    return links;
}

class ProgramRunCrossLink : public InRunFolder<cross_link> {};

TEST_P(ProgramRunCrossLink, WritesNothingThroughTheSecondName) {
    const cross_link& c = GetParam();
    const variant_profile& profile = *c.program->profile;
    const auto [names, driver, inputs] = whole_run_of(profile);
    for (std::size_t k = 0; k < 3; ++k) write_file("run/" + names[k], inputs[k]);
    // An earlier target to link to is there from an earlier run.
    if (c.other >= 3) write_file("run/" + names[c.other], bytes(100, 0xEE));
    const fs::path other = "run/" + names[c.other];
    const fs::path link = "run/" + names[3 + c.target];
    if (c.hard) {
        fs::create_hard_link(other, link);
    } else {
        fs::create_symlink(names[c.other], link);
    }

    const std::string other_name = c.target == 0 ? upper_case(names[c.other]) : names[c.other];
    const std::string target_name = c.target == 0 ? upper_case(names[3]) : names[3 + c.target];
    const std::string refusal = other_name + " and " + target_name + (c.target == 0 ? " are the same file.\n"
                                                                                       : " are the same file\n");
    const program_result result = run_in_folder(c.program->path);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, console(driver.report));
    EXPECT_EQ(result.err, console(refusal));

    // Inputs as they were, earlier targets written, the linked file as the
    // run left the file it names, later targets never made.
    const bytes outputs[] = {driver.target, inputs[1], inputs[2]};
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(file_bytes("run/" + names[k]), inputs[k]) << names[k];
    for (std::size_t k = 0; k < c.target; ++k) EXPECT_EQ(file_bytes("run/" + names[3 + k]), outputs[k]) << names[3 + k];
    EXPECT_EQ(file_bytes(link), c.other < 3 ? inputs[c.other] : outputs[c.other - 3]);
    for (std::size_t k = c.target + 1; k < 3; ++k) EXPECT_FALSE(fs::exists("run/" + names[3 + k])) << names[3 + k];
}

std::string cross_link_name(const ::testing::TestParamInfo<cross_link>& info) {
    const cross_link& c = info.param;
    const char* const targets[] = {"drv", "grb", "lgo"};
    const char* const others[] = {"driver", "egahires_grb", "cga_lgo", "drv_target", "grb_target"};
    return std::string(c.program->name) + "_" + targets[c.target] + "_to_" + others[c.other] +
           (c.hard ? "_hard" : "_symbolic");
}

INSTANTIATE_TEST_SUITE_P(EveryPair, ProgramRunCrossLink, ::testing::ValuesIn(every_cross_link()), cross_link_name);

// A target that is a link to a companion source not there: the run makes
// the file the link leads to, finds it is that source, refuses it, and
// takes the empty file back, so that no later run copies it as the source.
struct dangling_link {
    const program_case* program;
    std::size_t target;  // 0 .drv, 1 .grb
    std::size_t source;  // 1 egahires.grb, 2 cga.lgo
};

void PrintTo(const dangling_link& c, std::ostream* os) {
    *os << c.program->name << " target " << c.target << " to source " << c.source;
}

std::vector<dangling_link> every_dangling_link() {
    std::vector<dangling_link> links;
    for (const program_case& program : programs) {
        for (const auto& [target, source] : {std::pair<std::size_t, std::size_t>{0, 1}, {0, 2}, {1, 2}}) {
            links.push_back({&program, target, source});
        }
    }
    return links;
}

class ProgramRunDanglingLink : public InRunFolder<dangling_link> {};

TEST_P(ProgramRunDanglingLink, TakesBackTheFileItMade) {
    if (std::getenv("MKVESA_TEST_CRLF") != nullptr) GTEST_SKIP() << "Windows removes no file the run has open";
    const dangling_link& c = GetParam();
    const auto [names, driver, inputs] = whole_run_of(*c.program->profile);
    for (std::size_t k = 0; k < 3; ++k) {
        if (k != c.source) write_file("run/" + names[k], inputs[k]);
    }
    fs::create_symlink(names[c.source], "run/" + names[3 + c.target]);
    const std::string source_name = c.target == 0 ? upper_case(names[c.source]) : names[c.source];
    const std::string target_name = c.target == 0 ? upper_case(names[3]) : names[3 + c.target];
    const program_result result = run_in_folder(c.program->path);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, console(source_name + " and " + target_name +
                                  (c.target == 0 ? " are the same file.\n" : " are the same file\n")));
    EXPECT_FALSE(fs::exists(fs::symlink_status("run/" + names[c.source]))) << "the empty " << names[c.source] << " was left";
    EXPECT_TRUE(fs::is_symlink("run/" + names[3 + c.target]));
}

std::string dangling_link_name(const ::testing::TestParamInfo<dangling_link>& info) {
    const char* const targets[] = {"drv", "grb"};
    const char* const sources[] = {"", "egahires_grb", "cga_lgo"};
    return std::string(info.param.program->name) + "_" + targets[info.param.target] + "_to_" +
           sources[info.param.source];
}

INSTANTIATE_TEST_SUITE_P(EveryLink, ProgramRunDanglingLink, ::testing::ValuesIn(every_dangling_link()),
                         dangling_link_name);

// A file that is no regular file under one of the six names: a FIFO, whose
// open would wait for another program, and the run with it, silently;
// /dev/zero, which never ends; /dev/null, which would read as an empty
// driver and take every target and keep nothing; /proc/self/pagemap, a
// regular file of no length that reads as some 256 GB. Each is refused
// with that step's open message instead, and nothing waits.
enum class odd_file : std::uint8_t { fifo, endless_device, empty_device, pseudo_file };

struct odd_file_case {
    const program_case* program;
    std::size_t name;  // 0 the driver, 1 egahires.grb, 2 cga.lgo, then the targets
    odd_file kind;
};

void PrintTo(const odd_file_case& c, std::ostream* os) {
    *os << c.program->name << " name " << c.name << " kind " << static_cast<int>(c.kind);
}

std::vector<odd_file_case> every_odd_file() {
    std::vector<odd_file_case> cases;
    for (const program_case& program : programs) {
        for (std::size_t name = 0; name < 6; ++name) {
            for (const odd_file kind :
                 {odd_file::fifo, odd_file::endless_device, odd_file::empty_device, odd_file::pseudo_file})
                cases.push_back({&program, name, kind});
        }
    }
    return cases;
}

class ProgramRunOddFile : public InRunFolder<odd_file_case> {};

TEST_P(ProgramRunOddFile, RefusesItWithTheStepsOpenMessage) {
    if (std::getenv("MKVESA_TEST_CRLF") != nullptr) GTEST_SKIP() << "Windows has no FIFOs and no such links";
    const odd_file_case& c = GetParam();
    const char* const devices[] = {"", "/dev/zero", "/dev/null", "/proc/self/pagemap"};
    const char* const device = devices[static_cast<int>(c.kind)];
    if (c.kind != odd_file::fifo && !fs::exists(device)) GTEST_SKIP() << "no " << device << " here";
    const variant_profile& profile = *c.program->profile;
    const auto [names, driver, inputs] = whole_run_of(profile);
    for (std::size_t k = 0; k < 3; ++k) {
        if (k != c.name) write_file("run/" + names[k], inputs[k]);
    }
    const std::string odd = "run/" + names[c.name];
    if (c.kind == odd_file::fifo) {
        ASSERT_EQ(mkfifo(odd.c_str(), 0666), 0);
    } else {
        fs::create_symlink(device, odd);
    }

    // Were the open to wait or the copy not to end, timeout would end the
    // run with status 124.
    const std::string command =
        "cd run && timeout 20 " + runner() + quoted(c.program->path) + " >../out.txt 2>../err.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string refusals[] = {c.program->read_error,
                                    "Cannot open " + names[1] + "\n",
                                    "Cannot open " + names[2] + "\n",
                                    std::string(profile.create_error_text),
                                    "Cannot open " + names[4] + "\n",
                                    "Cannot open " + names[5] + "\n"};
    EXPECT_EQ(read_text("err.txt"), console(refusals[c.name]));
    EXPECT_EQ(read_text("out.txt"), c.name == 0 ? "" : console(driver.report));
    EXPECT_TRUE(c.kind == odd_file::fifo ? fs::is_fifo(odd) : fs::is_symlink(odd));
    for (std::size_t k = 0; k < 3; ++k) {
        if (k == c.name) continue;
        EXPECT_EQ(file_bytes("run/" + names[k]), inputs[k]) << names[k];
    }
}

std::string odd_file_name(const ::testing::TestParamInfo<odd_file_case>& info) {
    const char* const names[] = {"driver", "egahires_grb", "cga_lgo", "drv_target", "grb_target", "lgo_target"};
    const char* const kinds[] = {"fifo", "dev_zero", "dev_null", "proc_pagemap"};
    return std::string(info.param.program->name) + "_" + names[info.param.name] + "_" +
           kinds[static_cast<int>(info.param.kind)];
}

INSTANTIATE_TEST_SUITE_P(EveryName, ProgramRunOddFile, ::testing::ValuesIn(every_odd_file()), odd_file_name);

// Another program's lease on one of the run's files, as a file server holds
// one for a client that has the file open: a write lease on a source, a
// read lease on an old target. The system asks the holder to give it up
// when the run opens the file; the holder does, a moment later, and the
// run goes on as a plain open would have waited to.
// A holder that takes the lease back the moment it gives it up lets in
// only an open that waits for it in the system, counted as an opener.
struct lease_case {
    const program_case* program;
    std::size_t name;  // 0 the driver, 1 egahires.grb, 3 the driver's target, 5 the .lgo's
    bool retakes;
};

void PrintTo(const lease_case& c, std::ostream* os) {
    *os << c.program->name << " name " << c.name;
}

std::vector<lease_case> every_lease() {
    std::vector<lease_case> cases;
    for (const program_case& program : programs) {
        for (const std::size_t name : {0, 1, 3, 5}) {
            for (const bool retakes : {false, true}) cases.push_back({&program, name, retakes});
        }
    }
    return cases;
}

// Takes the lease in a child of its own, says 'L' on `ready` once it holds
// it ('F' if the file system gives none), waits up to 20 seconds to be asked
// for it, and exits 0 only if it was. One that `retakes` gives the lease up
// at once and takes it again at once, each time it is asked, for a second;
// it exits 3 if it was asked more than twice: a run that tries its open
// again and again meets the lease retaken each time.
[[noreturn]] void hold_lease(const std::string& path, bool on_source, int ready, bool retakes) {
    sigset_t asked;
    sigemptyset(&asked);
    sigaddset(&asked, SIGIO);
    sigprocmask(SIG_BLOCK, &asked, nullptr);
    const int descriptor = open(path.c_str(), on_source ? O_RDWR : O_RDONLY);
    const bool held = descriptor != -1 && fcntl(descriptor, F_SETLEASE, on_source ? F_WRLCK : F_RDLCK) == 0;
    const char answer = held ? 'L' : 'F';
    if (write(ready, &answer, 1) != 1 || !held) _exit(1);
    const timespec patience{20, 0};
    const bool broken = sigtimedwait(&asked, nullptr, &patience) == SIGIO;
    if (!retakes) usleep(200000);  // the holder's own moment before it lets go
    (void)fcntl(descriptor, F_SETLEASE, F_UNLCK);
    const timespec moment{0, 1000000};
    int asks = broken ? 1 : 0;
    for (int tries = 0; retakes && tries < 1000; ++tries) {
        if (fcntl(descriptor, F_SETLEASE, on_source ? F_WRLCK : F_RDLCK) == 0) {
            if (sigtimedwait(&asked, nullptr, &moment) == SIGIO) ++asks;
            (void)fcntl(descriptor, F_SETLEASE, F_UNLCK);
        } else {
            (void)nanosleep(&moment, nullptr);
        }
    }
    _exit(!broken ? 2 : asks > 2 ? 3 : 0);
}

class ProgramRunLeased : public InRunFolder<lease_case> {};

TEST_P(ProgramRunLeased, WaitsForTheLeaseToBeGivenUp) {
    if (std::getenv("MKVESA_TEST_CRLF") != nullptr) GTEST_SKIP() << "Windows has no leases";
    const lease_case& c = GetParam();
    const auto [names, driver, inputs] = whole_run_of(*c.program->profile);
    for (std::size_t k = 0; k < 3; ++k) write_file("run/" + names[k], inputs[k]);
    for (std::size_t k = 3; k < 6; ++k) write_file("run/" + names[k], bytes(100, 0xEE));

    std::array<int, 2> ready{};
    ASSERT_EQ(pipe(ready.data()), 0);
    const pid_t holder = fork();
    ASSERT_NE(holder, -1);
    if (holder == 0) hold_lease("run/" + names[c.name], c.name < 3, ready[1], c.retakes);
    (void)close(ready[1]);
    char answer = 0;
    const bool answered = read(ready[0], &answer, 1) == 1;
    (void)close(ready[0]);
    if (!answered || answer != 'L') {
        waitpid(holder, nullptr, 0);
        GTEST_SKIP() << "this file system gives no leases";
    }

    const std::string command =
        "cd run && timeout 60 " + runner() + quoted(c.program->path) + " >../out.txt 2>../err.txt";
    const int status = std::system(command.c_str());
    int held = 0;
    ASSERT_EQ(waitpid(holder, &held, 0), holder);
    EXPECT_TRUE(WIFEXITED(held) && WEXITSTATUS(held) != 2) << "the run never met the lease";
    EXPECT_TRUE(WIFEXITED(held) && WEXITSTATUS(held) != 3) << "the run asked for the lease again and again";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_text("out.txt"), console(driver.report));
    EXPECT_EQ(read_text("err.txt"), "");
    const bytes outputs[] = {driver.target, inputs[1], inputs[2]};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(file_bytes("run/" + names[k]), inputs[k]) << names[k];
        EXPECT_EQ(file_bytes("run/" + names[3 + k]), outputs[k]) << names[3 + k];
    }
}

std::string lease_name(const ::testing::TestParamInfo<lease_case>& info) {
    const char* const names[] = {"driver", "egahires_grb", "", "drv_target", "", "lgo_target"};
    return std::string(info.param.program->name) + "_" + names[info.param.name] + (info.param.retakes ? "_retaken" : "");
}

INSTANTIATE_TEST_SUITE_P(EveryKind, ProgramRunLeased, ::testing::ValuesIn(every_lease()), lease_name);

// A console stream sent into one of the run's files, by the shell's own
// redirection onto it (`>`, `>>`, `2>` or `2>>`, onto a target that is
// there and one that is not, and, appending, onto a source): the run
// writes none of its data there, refuses that file at its step, before
// anything is written to it, and exits 1. The files of the steps before
// are whole; that one and those after are as they were. The refusal says
// why on standard error, even where that is the target: its file then
// holds what it held, then that one line. A source is never written into:
// where standard error is one, the line goes to standard output.
struct console_file_case {
    const program_case* program;
    std::size_t file;  // in the run's order: 0-2 the sources, 3-5 the targets
    bool standard_error;
    bool appended;
    bool there;  // the file is there before the shell opens it
};

void PrintTo(const console_file_case& c, std::ostream* os) {
    *os << c.program->name << " file " << c.file << (c.standard_error ? " 2" : " ") << (c.appended ? ">>" : ">")
        << (c.there ? " onto it" : " onto a new one");
}

std::vector<console_file_case> every_console_file() {
    std::vector<console_file_case> cases;
    for (const program_case& program : programs) {
        for (std::size_t file = 0; file < 6; ++file) {
            for (const bool standard_error : {false, true}) {
                for (const bool appended : {false, true}) {
                    for (const bool there : {false, true}) {
                        // A source is there; `>` onto one, the shell's own doing, empties it.
                        if (file < 3 && (!there || !appended)) continue;
                        cases.push_back({&program, file, standard_error, appended, there});
                    }
                }
            }
        }
    }
    return cases;
}

class ProgramRunConsoleFile : public InRunFolder<console_file_case> {};
class ProgramRunStreamsClosed : public InRunFolder<program_case> {};

TEST_P(ProgramRunConsoleFile, RefusesTheFileAtItsStepAndSaysWhy) {
    const console_file_case& c = GetParam();
    const auto [names, driver, inputs] = whole_run_of(*c.program->profile);
    const bytes old_target(100, 0xEE);
    for (std::size_t k = 0; k < 3; ++k) write_file("run/" + names[k], inputs[k]);
    for (std::size_t k = 3; k < 6; ++k) write_file("run/" + names[k], old_target);
    if (!c.there) std::filesystem::remove("run/" + names[c.file]);
    const std::string onto = (c.appended ? ">>" : ">") + quoted(names[c.file]);
    const std::string command = "cd run && " + runner() + quoted(c.program->path) +
                                (c.standard_error ? " >../out.txt 2" + onto : " " + onto + " 2>../err.txt");
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string line =
        console(upper_case(names[c.file]) + (c.standard_error ? " is the run's standard error.\n" : " is the run's standard output.\n"));
    const bytes line_bytes(line.begin(), line.end());
    if (!c.standard_error) {
        EXPECT_EQ(read_text("err.txt"), line);
    } else if (c.file < 3) {
        const std::string out = read_text("out.txt");
        EXPECT_TRUE(out.size() >= line.size() && out.compare(out.size() - line.size(), line.size(), line) == 0) << out;
    }
    // The step of file k: its source, then its target; the targets of the
    // steps before are whole, the one the stream is holds what it held.
    const std::size_t step = c.file % 3;
    const bytes outputs[] = {driver.target, inputs[1], inputs[2]};
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(file_bytes("run/" + names[k]), inputs[k]) << names[k];
    for (std::size_t k = 0; k < 3; ++k) {
        bytes expected = k < step ? outputs[k] : old_target;
        if (3 + k == c.file) {
            expected = c.there && c.appended ? old_target : bytes{};
            if (c.standard_error) expected.insert(expected.end(), line_bytes.begin(), line_bytes.end());
        }
        EXPECT_EQ(file_bytes("run/" + names[3 + k]), expected) << names[3 + k];
    }
}

std::string console_file_name(const ::testing::TestParamInfo<console_file_case>& info) {
    const char* const files[] = {"driver", "grb", "lgo", "drv_target", "grb_target", "lgo_target"};
    const console_file_case& c = info.param;
    return std::string(c.program->name) + "_" + files[c.file] + (c.standard_error ? "_err" : "_out") +
           (c.appended ? "_appended" : "_truncated") + (c.there ? "" : "_new");
}

INSTANTIATE_TEST_SUITE_P(EveryFile, ProgramRunConsoleFile, ::testing::ValuesIn(every_console_file()), console_file_name);

// Standard error closed, and /dev/null not to be opened (a bare
// container): no file of the run may take standard error's number, where
// any line the run writes there (an interruption's, say) would go into it.
// strace fails the open of /dev/null and shows the number each open of
// the run's files returned.
TEST_P(ProgramRunStreamsClosed, NoFileTakesStandardErrorsNumber) {
    if (!runner().empty()) GTEST_SKIP() << "strace holds the program itself, not a runner around it";
    if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace here";
    const program_case& program = GetParam();
    const auto [names, driver, inputs] = whole_run_of(*program.profile);
    for (const bool stale : {false, true}) {
        for (std::size_t k = 0; k < 3; ++k) write_file("run/" + names[k], inputs[k]);
        for (std::size_t k = 3; k < 6; ++k) {
            fs::remove("run/" + names[k]);
            if (stale) write_file("run/" + names[k], bytes(100, 0xEE));
        }
        std::string watched = " -P /dev/null";
        for (const std::string& name : names) watched += " -P " + quoted(name);
        // LeakSanitizer cannot work under strace, and would fail the run.
        const std::string command = "cd run && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o ../trace" + watched +
                                    " -e trace=openat -e inject=openat:error=ENOENT:when=1 " + quoted(program.path) +
                                    " >../out.txt 2>&-";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program.name << ": " << status;
        std::ifstream trace("trace");
        for (std::string line; std::getline(trace, line);) {
            const std::size_t equals = line.rfind(" = ");
            if (equals == std::string::npos || line.find("/dev/null") != std::string::npos) continue;
            const int number = std::atoi(line.c_str() + equals + 3);
            EXPECT_TRUE(number < 0 || number > 2) << program.name << (stale ? ", stale targets: " : ": ") << line;
        }
        const bytes outputs[] = {driver.target, inputs[1], inputs[2]};
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(file_bytes("run/" + names[3 + k]), outputs[k]) << names[3 + k];
    }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, ProgramRunStreamsClosed, ::testing::ValuesIn(programs),
                         [](const ::testing::TestParamInfo<program_case>& info) { return std::string(info.param.name); });

// An interruption at each edge of a target's writing: strace sends the
// signal to the run itself as it enters one system call, the call completes
// (none of these can be interrupted on a regular file) and the signal lands
// as it returns, so the edge is met exactly, whatever the machine's load. The
// program dies by that signal, having named on standard error the target it
// leaves not whole, and only that one. Every source is as it was.
//  - held in the ftruncate that cut an old target: the target is named;
//  - held in the ftruncate of a new target, made without a name: nothing
//    of it is left, and nothing is named;
//  - held in the linkat that names a new target once its writes have all
//    returned: it is whole, and nothing is named;
//  - held in the close of an old target whose writes have all returned: it
//    is whole, and nothing is named.
enum class held_in : std::uint8_t { cut, made, named, closed };

struct interruption_case {
    const program_case* program;
    std::size_t target;  // 0 .drv, 1 .grb, 2 .lgo
    held_in call;
    int signal_number;
};

const char* signal_name(int signal_number) {
    switch (signal_number) {
        case SIGINT: return "sigint";
        case SIGTERM: return "sigterm";
        case SIGHUP: return "sighup";
        default: return "sigquit";
    }
}

void PrintTo(const interruption_case& c, std::ostream* os) {
    *os << c.program->name << " target " << c.target << " held " << static_cast<int>(c.call) << " "
        << signal_name(c.signal_number);
}

// Every signal meets every edge, each on some target of some program.
std::vector<interruption_case> every_interruption() {
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    std::vector<interruption_case> cases;
    for (std::size_t program = 0; program < std::size(programs); ++program) {
        for (std::size_t target = 0; target < 3; ++target) {
            for (const held_in call : {held_in::cut, held_in::made, held_in::named, held_in::closed}) {
                const std::size_t signal = (program + target + static_cast<std::size_t>(call)) % std::size(signals);
                cases.push_back({&programs[program], target, call, signals[signal]});
            }
        }
    }
    return cases;
}

// strace on the program, in the folder "run", its streams in files; the
// signals at their defaults, as from a terminal, no core file, and no leak
// check from a sanitizer build, which cannot run under strace.
pid_t start_traced(const char* program, const std::vector<std::string>& strace_options) {
    const pid_t traced = fork();
    if (traced != 0) return traced;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) (void)std::signal(signal_number, SIG_DFL);
    const rlimit no_core{0, 0};
    if (setrlimit(RLIMIT_CORE, &no_core) != 0 || chdir("run") != 0 || setenv("ASAN_OPTIONS", "detect_leaks=0", 1) != 0 ||
        std::freopen("../out.txt", "w", stdout) == nullptr || std::freopen("../err.txt", "w", stderr) == nullptr) {
        _exit(127);
    }
    std::vector<const char*> arguments{"strace", "-f", "-qq"};
    for (const std::string& option : strace_options) arguments.push_back(option.c_str());
    arguments.push_back(program);
    arguments.push_back(nullptr);
    execvp("strace", const_cast<char* const*>(arguments.data()));
    _exit(127);
}

class ProgramRunInterrupted : public InRunFolder<interruption_case> {};

TEST_P(ProgramRunInterrupted, NamesOnlyTheTargetItLeavesNotWhole) {
    if (!runner().empty()) GTEST_SKIP() << "strace holds the program itself, not a runner around it";
    if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace here";
    const interruption_case& c = GetParam();
    if ((c.call == held_in::made || c.call == held_in::named) && !makes_unnamed_files("run")) {
        GTEST_SKIP() << "this file system makes no unnamed files: new targets are made under their names";
    }
    const variant_profile& profile = *c.program->profile;
    // Named, not bound, so that the lambda below may use them.
    const whole_run run = whole_run_of(profile);
    const auto& names = run.names;
    const planted_driver& driver = run.driver;
    const auto& inputs = run.inputs;
    const std::string target = names[3 + c.target];
    // Good targets from an earlier run, which the run cuts one by one; none
    // where the run is to make them.
    const bool old_targets = c.call == held_in::cut || c.call == held_in::closed;
    const auto arrange = [&] {
        for (std::size_t k = 0; k < 3; ++k) write_file("run/" + names[k], inputs[k]);
        for (std::size_t k = 3; k < 6; ++k) {
            fs::remove("run/" + names[k]);
            if (old_targets) write_file("run/" + names[k], bytes(100, 0xEE));
        }
    };
    arrange();
    // strace counts only the calls on the target's path where it has one:
    // the cut and the close name the file by its descriptor, which strace
    // knows by its full path, and the link by the name given. An old
    // target's first close on its path is that of the place it was found
    // at; the second is the file's own. A target without a name yet is the
    // run's Nth cut.
    const char* const syscall = c.call == held_in::named ? "linkat" : c.call == held_in::closed ? "close" : "ftruncate";
    std::vector<std::string> options{"-o", "/dev/null"};
    if (old_targets) options.insert(options.end(), {"-P", (fs::current_path() / "run" / target).string()});
    if (c.call == held_in::named) options.insert(options.end(), {"-P", target});
    const std::string when = c.call == held_in::made ? std::to_string(c.target + 1) : c.call == held_in::closed ? "2" : "1";
    options.insert(options.end(), {"-e", std::string("trace=") + syscall, "-e",
                                   std::string("inject=") + syscall + ":signal=" + std::to_string(c.signal_number) +
                                       ":when=" + when});
    const pid_t traced = start_traced(c.program->path, options);
    ASSERT_NE(traced, -1);
    int status = 0;
    ASSERT_EQ(waitpid(traced, &status, 0), traced);

    const std::string shown = c.target == 0 ? upper_case(target) + " is incomplete." : target + " is incomplete";
    EXPECT_EQ(read_text("err.txt"), c.call == held_in::cut ? "Interrupted: " + shown + "\n" : "");
    EXPECT_EQ(read_text("out.txt"), driver.report);
    // strace ends by the signal that ended the program: the shell sees 128 + N.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << status;
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(file_bytes("run/" + names[k]), inputs[k]) << names[k];
    // Earlier targets whole; this one as the edge leaves it; later ones as
    // they were.
    const bytes outputs[] = {driver.target, inputs[1], inputs[2]};
    for (std::size_t k = 0; k < c.target; ++k) EXPECT_EQ(file_bytes("run/" + names[3 + k]), outputs[k]) << names[3 + k];
    if (c.call == held_in::made) {
        EXPECT_FALSE(fs::exists("run/" + target)) << "the empty " << target << " was left";
    }
    if (c.call == held_in::named || c.call == held_in::closed) {
        EXPECT_EQ(file_bytes("run/" + target), outputs[c.target]);
    }
    for (std::size_t k = c.target + 1; k < 3; ++k) {
        if (old_targets) {
            EXPECT_EQ(file_bytes("run/" + names[3 + k]), bytes(100, 0xEE)) << names[3 + k];
        } else {
            EXPECT_FALSE(fs::exists("run/" + names[3 + k])) << names[3 + k];
        }
    }
}

// A new driver made under its name, through a link that led to no file:
// an interruption as its open returns finds it noted and names it, and the
// file it made stays, empty, as another run may have opened it meanwhile.
class ProgramRunInterruptedMakingANamedTarget : public InRunFolder<program_case> {};

TEST_P(ProgramRunInterruptedMakingANamedTarget, NamesItAndLeavesIt) {
    const program_case& program = GetParam();
    if (!runner().empty()) GTEST_SKIP() << "strace holds the program itself, not a runner around it";
    if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace here";
    const whole_run run = whole_run_of(*program.profile);
    for (std::size_t k = 0; k < 3; ++k) write_file("run/" + run.names[k], run.inputs[k]);
    fs::create_symlink("made.bin", "run/" + run.names[3]);
    // On that name the run opens to make it new (the link is there), to
    // find it (it leads nowhere), and then, third, to make it through the link.
    const pid_t traced = start_traced(program.path, {"-o", "/dev/null", "-P", run.names[3], "-e", "trace=openat", "-e",
                                                     "inject=openat:signal=SIGTERM:when=3"});
    ASSERT_NE(traced, -1);
    int status = 0;
    ASSERT_EQ(waitpid(traced, &status, 0), traced);
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM)) << status;
    EXPECT_EQ(read_text("err.txt"), "Interrupted: " + upper_case(run.names[3]) + " is incomplete.\n");
    EXPECT_TRUE(fs::exists("run/made.bin") && fs::file_size("run/made.bin") == 0);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(file_bytes("run/" + run.names[k]), run.inputs[k]) << run.names[k];
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, ProgramRunInterruptedMakingANamedTarget, ::testing::ValuesIn(programs),
                         [](const ::testing::TestParamInfo<program_case>& info) { return std::string(info.param.name); });

// Two runs in one folder at once: A is held by strace as it is about to
// name its new driver, made without a name and written whole, and B runs
// meanwhile, making its own. Whichever names the driver second finds the
// name taken: it says so and fails, leaving nothing of its own; the other
// ends well. Either way the three files are whole and the sources as they
// were, and exactly one run failed: none ends well with a file lost.
class ProgramRunTwoAtOnce : public InRunFolder<program_case> {};

// The system call a process is stopped in, as /proc tells it; -1 if none.
long held_in_call(pid_t process) {
    std::ifstream call("/proc/" + std::to_string(process) + "/syscall");
    long number = -1;
    return call >> number ? number : -1;
}

TEST_P(ProgramRunTwoAtOnce, OneOfThemNamesEachFileAndTheOtherSaysItCouldNot) {
    const program_case& program = GetParam();
    if (!runner().empty()) GTEST_SKIP() << "strace holds the program itself, not a runner around it";
    if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace here";
    if (!makes_unnamed_files("run")) GTEST_SKIP() << "this file system makes no unnamed files to name at the end";
    const whole_run run = whole_run_of(*program.profile);
    for (std::size_t k = 0; k < 3; ++k) write_file("run/" + run.names[k], run.inputs[k]);
    const pid_t traced = start_traced(program.path, {"-o", "/dev/null", "-e", "trace=linkat", "-e",
                                                     "inject=linkat:delay_enter=2000000:when=1"});
    ASSERT_NE(traced, -1);
    // A is held once /proc shows it in its first linkat.
    bool held = false;
    for (int look = 0; look < 3000 && !held; ++look) {
        std::ifstream children("/proc/" + std::to_string(traced) + "/task/" + std::to_string(traced) + "/children");
        pid_t child = 0;
        held = children >> child && held_in_call(child) == SYS_linkat;
        if (!held) usleep(1000);
    }
    ASSERT_TRUE(held) << "the first run was never held";
    const int b_status = std::system(("cd run && " + quoted(program.path) + " >../b-out.txt 2>../b-err.txt").c_str());
    int a_status = 0;
    ASSERT_EQ(waitpid(traced, &a_status, 0), traced);
    ASSERT_TRUE(WIFEXITED(a_status) && WIFEXITED(b_status)) << a_status << " " << b_status;
    const bool a_failed = WEXITSTATUS(a_status) != 0;
    EXPECT_NE(a_failed, WEXITSTATUS(b_status) != 0) << "A " << a_status << ", B " << b_status;
    EXPECT_EQ(read_text(a_failed ? "err.txt" : "b-err.txt"), "Could not write to " + upper_case(run.names[3]) + ".\n");
    const bytes outputs[] = {run.driver.target, run.inputs[1], run.inputs[2]};
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(file_bytes("run/" + run.names[3 + k]), outputs[k]) << run.names[3 + k];
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(file_bytes("run/" + run.names[k]), run.inputs[k]) << run.names[k];
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, ProgramRunTwoAtOnce, ::testing::ValuesIn(programs),
                         [](const ::testing::TestParamInfo<program_case>& info) { return std::string(info.param.name); });

std::string interruption_name(const ::testing::TestParamInfo<interruption_case>& info) {
    const char* const targets[] = {"drv", "grb", "lgo"};
    const char* const calls[] = {"cut", "made", "named", "closed"};
    return std::string(info.param.program->name) + "_" + targets[info.param.target] + "_" +
           calls[static_cast<int>(info.param.call)] + "_" + signal_name(info.param.signal_number);
}

INSTANTIATE_TEST_SUITE_P(EveryEdge, ProgramRunInterrupted, ::testing::ValuesIn(every_interruption()),
                         interruption_name);

}  // namespace
}  // namespace mkvesa::testing
