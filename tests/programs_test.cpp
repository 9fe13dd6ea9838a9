// Runs the two built programs as a user would, in a folder of their own, and
// compares everything they print and write with what is expected.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <new>
#include <set>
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
    std::size_t opened = 0;
    const std::string trace = read_text("trace.txt");
    for (const std::string_view name : {".drv\"", ".grb\"", ".lgo\""}) {
        for (std::size_t at = trace.find(name); at != std::string::npos; at = trace.find(name, at + 1)) {
            const std::string line = trace.substr(at, trace.find('\n', at) - at);
            const std::string result = line.substr(line.rfind("= ") + 2);
            EXPECT_TRUE(result != "0" && result != "1" && result != "2") << line;
            ++opened;
        }
    }
    EXPECT_EQ(opened, 6u);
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

TEST_P(ProgramRun, AFileSizeLimitIsAWriteThatFails) {
    const program_case& program = GetParam();
    if (!runner().empty()) GTEST_SKIP() << "the limit would apply to the runner";
    const planted_driver driver = make_planted_driver(*program.profile);
    // The report files stay far below the limit; the driver does not.
    bytes source = driver.source;
    source.resize(IMAGE_CAPACITY, 0x90);
    write_file(fs::path("run") / program.profile->source_driver, source);
    write_companions();
    EXPECT_EQ(run_with_file_size_limit(program.path, 8192), 1);
    EXPECT_EQ(read_text("out.txt"), driver.report);
    EXPECT_EQ(read_text("err.txt"), program.profile->write_error_text);
    EXPECT_EQ(file_bytes(fs::path("run") / program.profile->source_driver), source);
    EXPECT_FALSE(fs::exists("run/" + base_name(program) + ".grb"));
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

// A FIFO under one of the six names: its open would wait for another
// program, and the run with it, silently. It is refused with that step's
// open message instead, and nothing waits.
struct fifo_case {
    const program_case* program;
    std::size_t name;  // 0 the driver, 1 egahires.grb, 2 cga.lgo, then the targets
};

void PrintTo(const fifo_case& c, std::ostream* os) {
    *os << c.program->name << " name " << c.name;
}

std::vector<fifo_case> every_fifo() {
    std::vector<fifo_case> cases;
    for (const program_case& program : programs) {
        for (std::size_t name = 0; name < 6; ++name) cases.push_back({&program, name});
    }
    return cases;
}

class ProgramRunFifo : public InRunFolder<fifo_case> {};

TEST_P(ProgramRunFifo, RefusesItWithTheStepsOpenMessage) {
    if (std::getenv("MKVESA_TEST_CRLF") != nullptr) GTEST_SKIP() << "Windows has no FIFOs";
    const fifo_case& c = GetParam();
    const variant_profile& profile = *c.program->profile;
    const auto [names, driver, inputs] = whole_run_of(profile);
    for (std::size_t k = 0; k < 3; ++k) {
        if (k != c.name) write_file("run/" + names[k], inputs[k]);
    }
    ASSERT_EQ(mkfifo(("run/" + names[c.name]).c_str(), 0666), 0);

    // Were the open to wait, timeout would end the run with status 124.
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
    EXPECT_TRUE(fs::is_fifo("run/" + names[c.name]));
    for (std::size_t k = 0; k < 3; ++k) {
        if (k == c.name) continue;
        EXPECT_EQ(file_bytes("run/" + names[k]), inputs[k]) << names[k];
    }
}

std::string fifo_name(const ::testing::TestParamInfo<fifo_case>& info) {
    const char* const names[] = {"driver", "egahires_grb", "cga_lgo", "drv_target", "grb_target", "lgo_target"};
    return std::string(info.param.program->name) + "_" + names[info.param.name];
}

INSTANTIATE_TEST_SUITE_P(EveryName, ProgramRunFifo, ::testing::ValuesIn(every_fifo()), fifo_name);

// An interruption while a target is open and not yet whole: strace holds
// the run just after that target's truncation, the signal comes, and the
// program names the target on standard error and dies by that signal.
// Every source is as it was.
struct interruption_case {
    const program_case* program;
    std::size_t target;  // 0 .drv, 1 .grb, 2 .lgo: the ftruncate the run is held at
    int signal_number;
};

void PrintTo(const interruption_case& c, std::ostream* os) {
    *os << c.program->name << " target " << c.target << " signal " << c.signal_number;
}

std::vector<interruption_case> every_interruption() {
    std::vector<interruption_case> cases;
    for (const program_case& program : programs) {
        for (std::size_t target = 0; target < 3; ++target) {
            for (const int signal_number : {SIGINT, SIGTERM}) cases.push_back({&program, target, signal_number});
        }
    }
    return cases;
}

class ProgramRunInterrupted : public InRunFolder<interruption_case> {};

TEST_P(ProgramRunInterrupted, NamesTheTargetItLeavesIncomplete) {
    if (!runner().empty()) GTEST_SKIP() << "strace holds the program itself, not a runner around it";
    if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace here";
    const interruption_case& c = GetParam();
    const variant_profile& profile = *c.program->profile;
    const auto [names, driver, inputs] = whole_run_of(profile);
    for (std::size_t k = 0; k < 3; ++k) write_file("run/" + names[k], inputs[k]);
    // Good targets from an earlier run, which the truncation cuts.
    for (std::size_t k = 3; k < 6; ++k) write_file("run/" + names[k], bytes(100, 0xEE));

    // The run starts with the two signals at their defaults, as from a
    // terminal; the shell under strace writes its process number and
    // becomes the program.
    const std::string held = "inject=ftruncate:delay_exit=2000000:when=" + std::to_string(c.target + 1);
    const std::string shell = "echo $$ >../pid; exec " + quoted(c.program->path);
    const pid_t traced = fork();
    ASSERT_NE(traced, -1);
    if (traced == 0) {
        (void)std::signal(SIGINT, SIG_DFL);
        (void)std::signal(SIGTERM, SIG_DFL);
        if (chdir("run") != 0 || std::freopen("../out.txt", "w", stdout) == nullptr ||
            std::freopen("../err.txt", "w", stderr) == nullptr) {
            _exit(127);
        }
        execlp("strace", "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=ftruncate", "-e", held.c_str(), "sh",
               "-c", shell.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    pid_t program = 0;
    for (int wait = 0; wait < 100 && program == 0; ++wait) {
        usleep(50000);
        program = static_cast<pid_t>(std::atoi(read_text("pid").c_str()));
    }
    // Past its start, the run is held in the truncation for two seconds.
    usleep(500000);
    ASSERT_NE(program, 0);
    ASSERT_EQ(kill(program, c.signal_number), 0);
    int status = 0;
    ASSERT_EQ(waitpid(traced, &status, 0), traced);

    const std::string target = c.target == 0 ? upper_case(names[3]) + " is incomplete." : names[3 + c.target] + " is incomplete";
    EXPECT_EQ(read_text("err.txt"), "Interrupted: " + target + "\n");
    EXPECT_EQ(read_text("out.txt"), driver.report);
    // strace ends by the signal that ended the program: the shell sees 128 + N.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << status;
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(file_bytes("run/" + names[k]), inputs[k]) << names[k];
}

std::string interruption_name(const ::testing::TestParamInfo<interruption_case>& info) {
    const char* const targets[] = {"drv", "grb", "lgo"};
    return std::string(info.param.program->name) + "_" + targets[info.param.target] +
           (info.param.signal_number == SIGINT ? "_sigint" : "_sigterm");
}

INSTANTIATE_TEST_SUITE_P(EveryTarget, ProgramRunInterrupted, ::testing::ValuesIn(every_interruption()),
                         interruption_name);

}  // namespace
}  // namespace mkvesa::testing
