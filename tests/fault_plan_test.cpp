// The whole run on the in-memory platform, with every call it makes failing
// in turn: each kind of call, each time it is made, for both programs, with
// targets missing and with stale ones in their place. Each failure must end
// the run with the message that names it, and leave every file as the run
// had made it at that point: inputs as they were, the targets of earlier
// steps whole, the failing step's target as far as it got.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "conversion.h"
#include "driver_sets.h"
#include "ega_variant.h"
#include "fault_plan.h"
#include "memory_files.h"
#include "vga_variant.h"

namespace mkvesa::testing {
namespace {

using platform::call;

// Companions are copied in blocks of the image's size, whose bytes they borrow.
constexpr std::size_t COPY_BLOCK = IMAGE_CAPACITY;

const char* const call_names[] = {"open_for_reading", "open_for_writing", "truncate", "identify",
                                  "identify_name",    "read",             "write",    "close"};

struct held_files {
    std::map<std::string, bytes> files;
};


// The files of one program's run, inputs first, then the targets in the
// order written: what each role is called and holds.
struct run_set {
    const variant_profile* profile;
    std::string names[6];
    bytes inputs[3];
    bytes outputs[3];
    std::string report;
};

run_set make_run_set(const variant_profile& profile) {
    const planted_driver driver = make_planted_driver(profile);
    // Three blocks and a part of one for the .grb, one short block for the .lgo.
    return {&profile,
            {profile.source_driver, profile.companions[0].source, profile.companions[1].source,
             profile.target_driver, profile.companions[0].target, profile.companions[1].target},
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
        (record[at] == platform::OUT_STREAM_TAG ? seen.out : seen.err) += std::string(record.substr(at + 3, length));
        at += 3 + length;
    }
    return seen;
}

// What a run must leave when the `nth` call of `kind` fails, worked out
// from the calls of a run in which none did.
struct outcome {
    int status;
    streams console;
    held_files files;
};

struct clean_run {
    std::vector<call_record> calls;
    std::vector<std::string> file_names;  // by index, as held after the run
};

outcome expected_outcome(const run_set& set, bool stale, const clean_run& clean, call kind, std::size_t nth,
                         bool short_write) {
    // The failing call, what it was on, and the calls before it on that file.
    std::size_t seen = 0;
    std::size_t failing = 0;
    for (; failing < clean.calls.size(); ++failing) {
        if (clean.calls[failing].kind == kind && ++seen == nth) break;
    }
    const std::size_t file = clean.calls[failing].file;
    const std::string name = file < clean.file_names.size() ? clean.file_names[file] : "";
    std::size_t earlier_on_file = 0;
    for (std::size_t k = 0; k < failing; ++k) {
        if (clean.calls[k].kind == kind && clean.calls[k].file == file) ++earlier_on_file;
    }
    const std::size_t role = static_cast<std::size_t>(std::find(set.names, set.names + 6, name) - set.names);

    outcome expected{0, {set.report, ""}, {}};
    for (std::size_t k = 0; k < 3; ++k) expected.files.files[set.names[k]] = set.inputs[k];
    for (std::size_t k = 3; k < 6; ++k) expected.files.files[set.names[k]] = set.outputs[k - 3];
    // A name that is no file, failing to be identified, is no file still.
    if (kind == call::identify_name) return expected;

    const bool is_input = role < 3;
    const std::size_t step = is_input ? role : role - 3;
    const variant_profile& profile = *set.profile;
    expected.status = 1;
    if (step == 0 && is_input) expected.console.out.clear();
    if (step == 0) {
        if (is_input) {
            expected.console.err = profile.read_error_text;
        } else {
            expected.console.err = kind == call::write || kind == call::close ? profile.write_error_text
                                                                               : profile.create_error_text;
        }
    } else {
        const std::string& source = set.names[step];
        const std::string& target = set.names[3 + step];
        if (is_input) {
            expected.console.err = (kind == call::read || kind == call::close ? "Could not read " : "Cannot open ") +
                                   source + "\n";
        } else {
            expected.console.err =
                (kind == call::write || kind == call::close ? "Could not write to " : "Cannot open ") + target + "\n";
        }
    }

    // Targets after the failing step are as they were.
    for (std::size_t k = step + 1; k < 3; ++k) {
        if (stale) {
            expected.files.files[set.names[3 + k]] = stale_target;
        } else {
            expected.files.files.erase(set.names[3 + k]);
        }
    }
    // The failing step's target: as far as the run got with it.
    const std::string& target = set.names[3 + step];
    const bytes& output = set.outputs[step];
    const std::size_t block = step == 0 ? output.size() : COPY_BLOCK;
    const auto first_bytes = [&output](std::size_t count) {
        return bytes(output.begin(), output.begin() + static_cast<long>(std::min(count, output.size())));
    };
    const bool source_of_a_companion = is_input && step != 0;
    if (kind == call::close && (!is_input || source_of_a_companion)) {
        // A companion's source is closed after its target; both after the last write.
        expected.files.files[target] = output;
    } else if (kind == call::write) {
        const std::size_t kept = earlier_on_file * block;
        const std::size_t half = short_write ? std::min(block, output.size() - kept) / 2 : 0;
        expected.files.files[target] = first_bytes(kept + half);
    } else if (kind == call::read && source_of_a_companion && earlier_on_file > 0) {
        // Each block after the first is read once the one before is written.
        expected.files.files[target] = first_bytes(earlier_on_file * COPY_BLOCK);
    } else if (!is_input && (kind == call::identify || kind == call::truncate)) {
        expected.files.files[target] = stale ? stale_target : bytes{};  // opened, never cut
    } else if (stale) {
        expected.files.files[target] = stale_target;
    } else {
        expected.files.files.erase(target);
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

    load(set, stale);
    ASSERT_EQ(run_converter(*program.profile), 0);
    clean_run clean;
    for (std::size_t k = 0; k < calls_recorded(); ++k) clean.calls.push_back(recorded_call(k));
    for (std::size_t k = 0; k < platform::files_held(); ++k) clean.file_names.emplace_back(platform::held_file_name(k));
    EXPECT_EQ(console_now().out, set.report);

    std::size_t cases = 0;
    for (std::size_t kind_index = 0; kind_index < CALL_KINDS; ++kind_index) {
        const auto kind = static_cast<call>(kind_index);
        const auto made = static_cast<std::size_t>(std::count_if(
            clean.calls.begin(), clean.calls.end(), [kind](const call_record& r) { return r.kind == kind; }));
        EXPECT_GT(made, 0u) << call_names[kind_index];
        for (std::size_t nth = 1; nth <= made; ++nth) {
            for (const bool short_write : {false, true}) {
                if (short_write && kind != call::write) continue;
                const std::string what = std::string(call_names[kind_index]) + " #" + std::to_string(nth) +
                                         (short_write ? " coming up short" : "");
                load(set, stale);
                set_fault_plan({kind, nth, short_write, false});
                const int status = run_converter(*program.profile);
                const outcome expected = expected_outcome(set, stale, clean, kind, nth, short_write);
                const streams seen = console_now();
                EXPECT_EQ(status, expected.status) << what;
                EXPECT_EQ(seen.out, expected.console.out) << what;
                EXPECT_EQ(seen.err, expected.console.err) << what;
                const held_files now = files_now();
                for (const auto& [name, content] : expected.files.files) {
                    EXPECT_TRUE(now.files.count(name) == 1 && now.files.at(name) == content) << what << ": " << name;
                }
                EXPECT_EQ(now.files.size(), expected.files.files.size()) << what;
                ++cases;
            }
        }
    }
    std::printf("%zu calls in a run, each failing in turn: %zu cases\n", clean.calls.size(), cases);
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

}  // namespace
}  // namespace mkvesa::testing
