// The whole run on the in-memory platform, with every call it makes failing
// in turn: each kind of call, each time it is made, for both programs, with
// targets missing and with stale ones in their place. Each failure must end
// the run with the message that names it, and leave every file as the run
// had made it at that point: inputs as they were, the targets of earlier
// steps whole, the failing step's target as far as it got.
#include "fault_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "conversion.h"
#include "driver_sets.h"
#include "ega_variant.h"
#include "failure_words.h"
#include "memory_files.h"
#include "platform.h"
#include "vga_variant.h"

namespace mkvesa::testing {
namespace {

using platform::call;

// Companions are copied in blocks of the image's size, whose bytes they borrow.
constexpr std::size_t COPY_BLOCK = IMAGE_CAPACITY;

const char* const call_names[] = {"open_for_reading",
                                  "open_for_writing",
                                  "truncate",
                                  "identify",
                                  "identify_name",
                                  "read",
                                  "write",
                                  "close"};

struct held_files {
    std::map<std::string, bytes> files;
};

// The files of one program's run, inputs first, then the targets in the
// order written: what each role is called and holds.
struct run_set {
    const variant_profile* profile;
    std::array<std::string, RUN_FILES> names;
    bytes inputs[3];
    bytes outputs[3];
    std::string report;
};

run_set make_run_set(const variant_profile& profile) {
    const planted_driver driver = make_planted_driver(profile);
    // Three blocks and a part of one for the .grb, one short block for the .lgo.
    return {&profile,
            run_names(profile),
            {driver.source, make_companion(1, 3 * COPY_BLOCK + 808), make_companion(2, 300)},
            {driver.target, make_companion(1, 3 * COPY_BLOCK + 808), make_companion(2, 300)},
            driver.report};
}

const bytes stale_target(5000, 0xEE);

void hand_over(const std::string& name, const bytes& content) {
    std::uint8_t* at = platform::add_file(name.c_str(), content.size());
    ASSERT_NE(at, nullptr) << name;
    std::copy(content.begin(), content.end(), at);
}

// Hands the set over, with the empty plan: every call is counted and
// recorded, none fails.
void load(const run_set& set, bool stale) {
    platform::reset_files();
    set_fault_plan({});
    for (std::size_t k = 0; k < 3; ++k) hand_over(set.names[k], set.inputs[k]);
    if (stale) {
        for (std::size_t k = 3; k < 6; ++k) hand_over(set.names[k], stale_target);
    }
}

held_files files_now() {
    held_files now;
    for (std::size_t k = 0; k < platform::files_held(); ++k) {
        const std::uint8_t* at = platform::held_file_bytes(k);
        now.files[platform::held_file_name(k)] = bytes(at, at + platform::held_file_size(k));
    }
    return now;
}

struct streams {
    std::string out;
    std::string err;
};

streams console_now() {
    streams seen;
    const std::string_view record = platform::console_record();
    for (std::size_t at = 0; at < record.size();) {
        const std::size_t length = static_cast<unsigned char>(record[at + 1]) |
                                   static_cast<std::size_t>(static_cast<unsigned char>(record[at + 2])) << 8;
        (record[at] == platform::OUT_STREAM_TAG ? seen.out : seen.err) +=
            std::string(record.substr(at + 3, length));
        at += 3 + length;
    }
    return seen;
}

// How a target stands when the run stops: as before the run (stale, or
// not there), opened and never cut (stale, or empty), whole, or holding
// this many of its first bytes.
constexpr std::size_t AS_BEFORE = SIZE_MAX;
constexpr std::size_t OPENED = SIZE_MAX - 1;
constexpr std::size_t WHOLE = SIZE_MAX - 2;
constexpr std::size_t HALF = SIZE_MAX - 3;  // the driver's write, coming up short
constexpr std::size_t B = COPY_BLOCK;

// The nth call of a kind failing, and what mkvesa800e must print and leave:
// its three targets in the order written. The .grb takes three blocks and
// 808 bytes, the .lgo 300 bytes. mkvesa800v says the same in its names.
struct fault_row {
    call kind;
    std::size_t nth;
    bool short_write;
    std::string_view message;
    std::size_t driver, grb, lgo;
};

// clang-format off
const fault_row fault_rows[] = {
    {call::open_for_reading, 1, false, "Cannot open EGAHIRES.DRV for read.\n",   AS_BEFORE, AS_BEFORE, AS_BEFORE},
    {call::identify,         1, false, "Cannot open EGAHIRES.DRV for read.\n",   AS_BEFORE, AS_BEFORE, AS_BEFORE},
    {call::read,             1, false, "Cannot open EGAHIRES.DRV for read.\n",   AS_BEFORE, AS_BEFORE, AS_BEFORE},
    {call::read,             2, false, "Cannot open EGAHIRES.DRV for read.\n",   AS_BEFORE, AS_BEFORE, AS_BEFORE},
    {call::close,            1, false, "Cannot open EGAHIRES.DRV for read.\n",   AS_BEFORE, AS_BEFORE, AS_BEFORE},
    {call::open_for_writing, 1, false, "Cannot open VESA800E.DRV for write.\n",  AS_BEFORE, AS_BEFORE, AS_BEFORE},
    {call::identify,         2, false, "Cannot open VESA800E.DRV for write.\n",  OPENED,    AS_BEFORE, AS_BEFORE},
    // A name that is no file, failing to be identified, is no file still.
    {call::identify_name,    1, false, "",                                       WHOLE,     WHOLE,     WHOLE},
    {call::identify_name,    2, false, "",                                       WHOLE,     WHOLE,     WHOLE},
    {call::truncate,         1, false, "Cannot open VESA800E.DRV for write.\n",  OPENED,    AS_BEFORE, AS_BEFORE},
    {call::write,            1, false, "Could not write to VESA800E.DRV.\n",     0,         AS_BEFORE, AS_BEFORE},
    {call::write,            1, true,  "Could not write to VESA800E.DRV.\n",     HALF,      AS_BEFORE, AS_BEFORE},
    {call::close,            2, false, "Could not write to VESA800E.DRV.\n",     WHOLE,     AS_BEFORE, AS_BEFORE},
    {call::open_for_reading, 2, false, "Cannot open egahires.grb\n",             WHOLE,     AS_BEFORE, AS_BEFORE},
    {call::identify,         3, false, "Cannot open egahires.grb\n",             WHOLE,     AS_BEFORE, AS_BEFORE},
    {call::read,             3, false, "Could not read egahires.grb\n",          WHOLE,     AS_BEFORE, AS_BEFORE},
    {call::open_for_writing, 2, false, "Cannot open vesa800e.grb\n",             WHOLE,     AS_BEFORE, AS_BEFORE},
    {call::identify,         4, false, "Cannot open vesa800e.grb\n",             WHOLE,     OPENED,    AS_BEFORE},
    {call::identify_name,    3, false, "",                                       WHOLE,     WHOLE,     WHOLE},
    {call::truncate,         2, false, "Cannot open vesa800e.grb\n",             WHOLE,     OPENED,    AS_BEFORE},
    // Each block after the first is read once the one before is written.
    {call::write,            2, false, "Could not write to vesa800e.grb\n",      WHOLE,     0,         AS_BEFORE},
    {call::write,            2, true,  "Could not write to vesa800e.grb\n",      WHOLE,     B / 2,     AS_BEFORE},
    {call::read,             4, false, "Could not read egahires.grb\n",          WHOLE,     B,         AS_BEFORE},
    {call::write,            3, false, "Could not write to vesa800e.grb\n",      WHOLE,     B,         AS_BEFORE},
    {call::write,            3, true,  "Could not write to vesa800e.grb\n",      WHOLE,     B + B / 2, AS_BEFORE},
    {call::read,             5, false, "Could not read egahires.grb\n",          WHOLE,     2 * B,     AS_BEFORE},
    {call::write,            4, false, "Could not write to vesa800e.grb\n",      WHOLE,     2 * B,     AS_BEFORE},
    {call::write,            4, true,  "Could not write to vesa800e.grb\n",      WHOLE,     2 * B + B / 2, AS_BEFORE},
    {call::read,             6, false, "Could not read egahires.grb\n",          WHOLE,     3 * B,     AS_BEFORE},
    {call::write,            5, false, "Could not write to vesa800e.grb\n",      WHOLE,     3 * B,     AS_BEFORE},
    {call::write,            5, true,  "Could not write to vesa800e.grb\n",      WHOLE,     3 * B + 404, AS_BEFORE},
    // The read that finds the end; then the target is closed before its source.
    {call::read,             7, false, "Could not read egahires.grb\n",          WHOLE,     WHOLE,     AS_BEFORE},
    {call::close,            3, false, "Could not write to vesa800e.grb\n",      WHOLE,     WHOLE,     AS_BEFORE},
    {call::close,            4, false, "Could not read egahires.grb\n",          WHOLE,     WHOLE,     AS_BEFORE},
    {call::open_for_reading, 3, false, "Cannot open cga.lgo\n",                  WHOLE,     WHOLE,     AS_BEFORE},
    {call::identify,         5, false, "Cannot open cga.lgo\n",                  WHOLE,     WHOLE,     AS_BEFORE},
    {call::read,             8, false, "Could not read cga.lgo\n",               WHOLE,     WHOLE,     AS_BEFORE},
    {call::open_for_writing, 3, false, "Cannot open vesa800e.lgo\n",             WHOLE,     WHOLE,     AS_BEFORE},
    {call::identify,         6, false, "Cannot open vesa800e.lgo\n",             WHOLE,     WHOLE,     OPENED},
    {call::truncate,         3, false, "Cannot open vesa800e.lgo\n",             WHOLE,     WHOLE,     OPENED},
    {call::write,            6, false, "Could not write to vesa800e.lgo\n",      WHOLE,     WHOLE,     0},
    {call::write,            6, true,  "Could not write to vesa800e.lgo\n",      WHOLE,     WHOLE,     150},
    {call::read,             9, false, "Could not read cga.lgo\n",               WHOLE,     WHOLE,     WHOLE},
    {call::close,            5, false, "Could not write to vesa800e.lgo\n",      WHOLE,     WHOLE,     WHOLE},
    {call::close,            6, false, "Could not read cga.lgo\n",               WHOLE,     WHOLE,     WHOLE},
};
// clang-format on

// mkvesa800e's words in the names of the program run.
std::string in_names_of(const run_set& set, std::string_view text) {
    std::string said(text);
    const auto swap = [&said](const std::string& from, const std::string& to) {
        for (std::size_t at = said.find(from); at != std::string::npos; at = said.find(from, at + to.size())) {
            said.replace(at, from.size(), to);
        }
    };
    const auto upper = [](std::string name) {
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
        return name;
    };
    swap("EGAHIRES.DRV", upper(set.names[0]));
    swap("VESA800E.DRV", upper(set.names[3]));
    swap("vesa800e.grb", set.names[4]);
    swap("vesa800e.lgo", set.names[5]);
    return said;
}

held_files expected_files(const run_set& set, bool stale, const fault_row& row) {
    held_files expected;
    for (std::size_t k = 0; k < 3; ++k) expected.files[set.names[k]] = set.inputs[k];
    const std::size_t left[] = {row.driver, row.grb, row.lgo};
    for (std::size_t k = 0; k < 3; ++k) {
        const std::string& name = set.names[3 + k];
        const bytes& output = set.outputs[k];
        if (left[k] == AS_BEFORE) {
            if (stale) expected.files[name] = stale_target;
        } else if (left[k] == OPENED) {
            expected.files[name] = stale ? stale_target : bytes{};
        } else {
            const std::size_t kept = left[k] == WHOLE  ? output.size()
                                     : left[k] == HALF ? output.size() / 2
                                                       : left[k];
            expected.files[name] = bytes(output.begin(), output.begin() + static_cast<long>(kept));
        }
    }
    return expected;
}

struct program_search {
    const char* name;
    const variant_profile* profile;
};

void PrintTo(const program_search& program, std::ostream* os) {
    *os << program.name;
}

const program_search both_programs[] = {{"mkvesa800e", &ega_variant}, {"mkvesa800v", &vga_variant}};

class FaultPlan : public ::testing::TestWithParam<std::tuple<program_search, bool>> {};

TEST_P(FaultPlan, EveryFailingCallStopsTheRunWhereItStood) {
    const auto& [program, stale] = GetParam();
    const run_set set = make_run_set(*program.profile);

    // The rows name every call a run makes, each as often as it makes it.
    load(set, stale);
    ASSERT_EQ(run_converter(*program.profile), 0);
    EXPECT_EQ(console_now().out, set.report);
    for (std::size_t kind_index = 0; kind_index < CALL_KINDS; ++kind_index) {
        const auto kind = static_cast<call>(kind_index);
        std::size_t made = 0;
        for (std::size_t k = 0; k < calls_recorded(); ++k) made += recorded_call(k).kind == kind ? 1 : 0;
        const auto rows = static_cast<std::size_t>(
            std::count_if(std::begin(fault_rows), std::end(fault_rows),
                          [kind](const fault_row& row) { return row.kind == kind && !row.short_write; }));
        EXPECT_EQ(rows, made) << call_names[kind_index];
    }

    for (const fault_row& row : fault_rows) {
        const std::string what = std::string(call_names[static_cast<std::size_t>(row.kind)]) + " #" +
                                 std::to_string(row.nth) + (row.short_write ? " coming up short" : "");
        load(set, stale);
        set_fault_plan({row.kind, row.nth, row.short_write, false});
        const int status = run_converter(*program.profile);
        const streams seen = console_now();
        EXPECT_EQ(status, row.message.empty() ? 0 : 1) << what;
        // The announcement and the report come once the driver is read.
        const bool driver_read = row.message != "Cannot open EGAHIRES.DRV for read.\n";
        EXPECT_EQ(seen.out, driver_read ? set.report : "") << what;
        EXPECT_EQ(seen.err, in_names_of(set, row.message)) << what;
        const held_files expected = expected_files(set, stale, row);
        const held_files now = files_now();
        for (const auto& [name, content] : expected.files) {
            EXPECT_TRUE(now.files.count(name) == 1 && now.files.at(name) == content) << what << ": " << name;
        }
        EXPECT_EQ(now.files.size(), expected.files.size()) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, FaultPlan,
                         ::testing::Combine(::testing::ValuesIn(both_programs), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_stale_targets" : "_no_targets");
                         });

// The platform takes any two files for one: the first target is refused
// before it is cut, whatever it was.
TEST(FaultPlanSameFile, TheDriverTargetIsRefusedUncut) {
    for (const bool stale : {false, true}) {
        const run_set set = make_run_set(ega_variant);
        load(set, stale);
        set_fault_plan({call::open_for_reading, 0, false, true});
        EXPECT_EQ(run_converter(ega_variant), 1);
        const streams seen = console_now();
        EXPECT_EQ(seen.out, set.report);
        EXPECT_EQ(seen.err, "EGAHIRES.DRV and VESA800E.DRV are the same file.\n");
        const held_files now = files_now();
        EXPECT_EQ(now.files.at("vesa800e.drv"), stale ? stale_target : bytes{});
        EXPECT_EQ(now.files.count("vesa800e.grb"), stale ? 1u : 0u);
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(now.files.at(set.names[k]), set.inputs[k]);
    }
}

// Inputs that leave too little room for the outputs: a write that comes up
// short for want of room fails like any other.
TEST(FaultPlanRoom, AFullArenaIsAWriteThatFails) {
    const run_set set = make_run_set(ega_variant);
    platform::reset_files();
    const bytes huge_grb = make_companion(3, platform::ARENA_CAPACITY / 2 + 4096);
    hand_over(set.names[0], set.inputs[0]);
    hand_over(set.names[1], huge_grb);
    hand_over(set.names[2], set.inputs[2]);
    EXPECT_EQ(run_converter(ega_variant), 1);
    const streams seen = console_now();
    EXPECT_EQ(seen.err, "Could not write to vesa800e.grb\n");
    const held_files now = files_now();
    EXPECT_EQ(now.files.at("vesa800e.drv"), set.outputs[0]);
    const bytes& partial = now.files.at("vesa800e.grb");
    EXPECT_LT(partial.size(), huge_grb.size());
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), huge_grb.begin()));
}

// A driver that fills the image is read one byte further, to tell it from
// a larger one; that read failing is a read error too. And an input that is
// not there is one that cannot be opened.
TEST(FaultPlanEdges, AFullImageAndAMissingInput) {
    run_set set = make_run_set(ega_variant);
    set.inputs[0].resize(IMAGE_CAPACITY, 0x90);
    load(set, false);
    set_fault_plan({call::read, 2, false, false});
    EXPECT_EQ(run_converter(ega_variant), 1);
    EXPECT_EQ(console_now().err, "Cannot open EGAHIRES.DRV for read.\n");
    EXPECT_EQ(files_now().files.size(), 3u);

    platform::reset_files();
    hand_over(set.names[0], set.inputs[0]);
    hand_over(set.names[2], set.inputs[2]);
    EXPECT_EQ(run_converter(ega_variant), 1);
    EXPECT_EQ(console_now().err, "Cannot open egahires.grb\n");
    EXPECT_EQ(files_now().files.count("vesa800e.lgo"), 0u);
}

// Every failure a step can return, in the words the programs print it in.
struct words_row {
    run_failure failure;
    const variant_profile* profile;
    std::string_view printed;
};

constexpr run_failure failed(failure_kind kind, run_file_index file, run_file_index matched = DRIVER_SOURCE) {
    return {kind, file, matched};
}

// clang-format off
const words_row words_rows[] = {
    {failed(failure_kind::none,         DRIVER_SOURCE),              &ega_variant, ""},
    {failed(failure_kind::cannot_open,  DRIVER_SOURCE),              &ega_variant, "Cannot open EGAHIRES.DRV for read.\n"},
    {failed(failure_kind::cannot_read,  DRIVER_SOURCE),              &ega_variant, "Cannot open EGAHIRES.DRV for read.\n"},
    {failed(failure_kind::too_large,    DRIVER_SOURCE),              &ega_variant, "EGAHIRES.DRV is larger than 40000 bytes.\n"},
    {failed(failure_kind::cannot_open,  DRIVER_TARGET),              &ega_variant, "Cannot open VESA800E.DRV for write.\n"},
    {failed(failure_kind::same_file,    DRIVER_TARGET, DRIVER_SOURCE), &ega_variant, "EGAHIRES.DRV and VESA800E.DRV are the same file.\n"},
    {failed(failure_kind::same_file,    DRIVER_TARGET, LGO_SOURCE),  &ega_variant, "CGA.LGO and VESA800E.DRV are the same file.\n"},
    {failed(failure_kind::cannot_write, DRIVER_TARGET),              &ega_variant, "Could not write to VESA800E.DRV.\n"},
    {failed(failure_kind::cannot_open,  GRB_SOURCE),                 &ega_variant, "Cannot open egahires.grb\n"},
    {failed(failure_kind::cannot_read,  LGO_SOURCE),                 &ega_variant, "Could not read cga.lgo\n"},
    {failed(failure_kind::cannot_open,  GRB_TARGET),                 &ega_variant, "Cannot open vesa800e.grb\n"},
    {failed(failure_kind::same_file,    GRB_TARGET, DRIVER_TARGET),  &ega_variant, "vesa800e.drv and vesa800e.grb are the same file\n"},
    {failed(failure_kind::same_file,    LGO_TARGET, GRB_SOURCE),     &ega_variant, "egahires.grb and vesa800e.lgo are the same file\n"},
    {failed(failure_kind::cannot_write, LGO_TARGET),                 &ega_variant, "Could not write to vesa800e.lgo\n"},
    {failed(failure_kind::cannot_open,  DRIVER_SOURCE),              &vga_variant, "Cannot open IBMPS250.DRV for read.\n"},
    {failed(failure_kind::too_large,    DRIVER_SOURCE),              &vga_variant, "IBMPS250.DRV is larger than 40000 bytes.\n"},
    {failed(failure_kind::cannot_open,  DRIVER_TARGET),              &vga_variant, "Cannot open VESA800V.DRV for write.\n"},
    {failed(failure_kind::same_file,    DRIVER_TARGET, GRB_SOURCE),  &vga_variant, "EGAHIRES.GRB and VESA800V.DRV are the same file.\n"},
    {failed(failure_kind::cannot_write, DRIVER_TARGET),              &vga_variant, "Could not write to VESA800V.DRV.\n"},
    {failed(failure_kind::cannot_write, GRB_TARGET),                 &vga_variant, "Could not write to vesa800v.grb\n"},
};
// clang-format on

TEST(FailureWords, EachFailureInTheWordsItIsPrintedIn) {
    for (const words_row& row : words_rows) {
        platform::reset_files();
        const int status = report_failure(*row.profile, row.failure);
        const streams seen = console_now();
        EXPECT_EQ(seen.err, row.printed) << row.printed;
        EXPECT_EQ(seen.out, "");
        EXPECT_EQ(status, row.printed.empty() ? 0 : 1) << row.printed;
        // The page reads the same failure as values, not out of the words.
        const platform::run_outcome outcome = platform::last_outcome();
        EXPECT_EQ(outcome.stopped, row.failure.kind != failure_kind::none) << row.printed;
        if (outcome.stopped) {
            EXPECT_EQ(outcome.kind, static_cast<std::uint8_t>(row.failure.kind)) << row.printed;
            EXPECT_EQ(outcome.file, row.failure.file) << row.printed;
        }
    }
}

// The entries a run found nowhere, as the page counts them: none in the
// driver itself; every one, the description last, in a file of filler.
TEST(RunOutcome, TheEntriesNotAppliedAsTheReportNamesThem) {
    for (const variant_profile* profile : {&ega_variant, &vga_variant}) {
        const run_set set = make_run_set(*profile);
        load(set, false);
        ASSERT_EQ(run_converter(*profile), 0);
        EXPECT_EQ(platform::last_outcome().not_applied, 0u);
        EXPECT_EQ(platform::last_outcome().last_not_applied, nullptr);

        run_set filler = set;
        filler.inputs[0].assign(5000, 0x90);
        load(filler, false);
        ASSERT_EQ(run_converter(*profile), 0);
        const platform::run_outcome outcome = platform::last_outcome();
        const std::string err = console_now().err;
        EXPECT_EQ(outcome.not_applied, profile->patch_set.count);
        EXPECT_EQ(static_cast<std::size_t>(std::count(err.begin(), err.end(), '\n')), outcome.not_applied);
        EXPECT_EQ(outcome.last_not_applied, &profile->patch_set.entries[profile->patch_set.count - 1]);
        EXPECT_FALSE(outcome.stopped);
    }
}

}  // namespace
}  // namespace mkvesa::testing
