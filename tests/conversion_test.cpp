#include "conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver_sets.h"
#include "ega_variant.h"
#include "files.h"
#include "vga_variant.h"

namespace mkvesa::testing {
namespace {

namespace fs = std::filesystem;

std::set<std::string> folder_listing() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) names.insert(entry.path().filename().string());
    return names;
}

bool have_dev_full() {
    return fs::exists("/dev/full");
}

class ConversionRun : public ::testing::Test {
   protected:
    void SetUp() override {
        driver = make_planted_driver(ega_variant);
        write_file("egahires.drv", driver.source);
        write_file("egahires.grb", grb);
        write_file("cga.lgo", lgo);
    }

    int run() { return run_converter(ega_variant); }

    scoped_temp_folder folder;
    planted_driver driver;
    bytes grb = make_companion(1, 700);
    bytes lgo = make_companion(2, 300);
    captured_streams streams;
};

TEST_F(ConversionRun, WritesTheDriverAndBothCompanions) {
    // Existing, longer targets are truncated, never appended to.
    write_file("vesa800e.drv", bytes(50000, 0xEE));
    write_file("vesa800e.lgo", bytes(5000, 0xEE));

    EXPECT_EQ(run(), 0);
    EXPECT_EQ(streams.out(), driver.report);
    EXPECT_EQ(streams.err(), "");
    EXPECT_EQ(file_bytes("vesa800e.drv"), driver.target);
    EXPECT_EQ(file_bytes("vesa800e.grb"), grb);
    EXPECT_EQ(file_bytes("vesa800e.lgo"), lgo);
    EXPECT_EQ(file_bytes("egahires.drv"), driver.source);
}

TEST_F(ConversionRun, SucceedsWhenNoEntryApplies) {
    const bytes unrelated(1000, 0x90);
    write_file("egahires.drv", unrelated);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(streams.out(), ega_variant.announce_text);
    const std::string err = streams.err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 49);
    EXPECT_EQ(file_bytes("vesa800e.drv"), unrelated);
}

TEST_F(ConversionRun, AnEmptySourceGivesAnEmptyTarget) {
    write_file("egahires.drv", bytes{});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(file_bytes("vesa800e.drv"), bytes{});
}

TEST_F(ConversionRun, ReportsInTheOrderWrittenOnASharedStream) {
    bytes source = driver.source;
    std::fill_n(source.begin() + 0x50, 8, 0x90);  // "resolution 1" no longer occurs
    write_file("egahires.drv", source);
    streams.share();
    EXPECT_EQ(run_converter(ega_variant), 0);
    const std::string both = streams.both();
    const std::string missing = "!! Not applied: resolution 1\n";
    const auto at = both.find(missing);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(both.substr(0, at), driver.report.substr(0, driver.report.find("Patching resolution 1")));
    EXPECT_EQ(both.substr(at + missing.size(), 23), "Patching resolution 2 a");
}

struct failure_case {
    const char* name;
    void (*arrange)();
    const char* expected_err;
    bool announced;
    // Files the run leaves that were not there before, and files that were
    // there and are written again. Every other file keeps its bytes.
    std::set<std::string> made;
    std::set<std::string> rewritten = {};
    bool needs_dev_full = false;
};

void remove_source() {
    fs::remove("egahires.drv");
}
void source_is_a_folder() {
    fs::remove("egahires.drv");
    fs::create_directory("egahires.drv");
}
void source_too_large() {
    write_file("egahires.drv", bytes(IMAGE_CAPACITY + 1, 0x90));
}
void source_of_a_mebibyte() {
    write_file("egahires.drv", bytes(1 << 20, 0x90));
}
void target_is_a_folder() {
    fs::create_directory("vesa800e.drv");
}
void target_on_full_disk() {
    fs::create_symlink("/dev/full", "vesa800e.drv");
}
void target_links_to_source() {
    fs::create_symlink("egahires.drv", "vesa800e.drv");
}
void target_is_a_second_name_of_source() {
    fs::create_hard_link("egahires.drv", "vesa800e.drv");
}
void remove_grb() {
    fs::remove("egahires.grb");
}
void grb_source_is_a_folder() {
    fs::remove("egahires.grb");
    fs::create_directory("egahires.grb");
}
void grb_source_is_a_folder_beside_an_old_target() {
    grb_source_is_a_folder();
    write_file("vesa800e.grb", bytes(100, 0xEE));
}
void grb_target_is_a_folder() {
    fs::create_directory("vesa800e.grb");
}
void grb_target_on_full_disk() {
    fs::create_symlink("/dev/full", "vesa800e.grb");
}
void grb_target_links_to_source() {
    fs::create_symlink("egahires.grb", "vesa800e.grb");
}
void grb_target_is_a_second_name_of_source() {
    fs::create_hard_link("egahires.grb", "vesa800e.grb");
}
void grb_target_is_a_second_name_in_upper_case() {
    fs::create_hard_link("egahires.grb", "VESA800E.GRB");
}
// What a tool that merges identical files leaves after one run.
void companions_merged_after_a_run() {
    write_file("vesa800e.drv", make_planted_driver(ega_variant).target);
    fs::create_hard_link("egahires.grb", "vesa800e.grb");
    fs::create_hard_link("cga.lgo", "vesa800e.lgo");
}
void remove_lgo() {
    fs::remove("cga.lgo");
}
void lgo_source_is_a_folder() {
    fs::remove("cga.lgo");
    fs::create_directory("cga.lgo");
}
void lgo_target_is_a_folder() {
    fs::create_directory("vesa800e.lgo");
}
void lgo_target_on_full_disk() {
    fs::create_symlink("/dev/full", "vesa800e.lgo");
}
void lgo_target_links_to_source() {
    fs::create_symlink("cga.lgo", "vesa800e.lgo");
}
void lgo_target_is_a_second_name_of_source() {
    fs::create_hard_link("cga.lgo", "vesa800e.lgo");
}

void PrintTo(const failure_case& c, std::ostream* os) {
    *os << c.name;
}

// The bytes of every regular file in the folder; links are followed to the
// files they name, and devices are left out.
std::map<std::string, bytes> regular_files() {
    std::map<std::string, bytes> files;
    for (const auto& entry : fs::directory_iterator(".")) {
        if (fs::is_regular_file(fs::symlink_status(entry.path())))
            files[entry.path().filename().string()] = file_bytes(entry.path());
    }
    return files;
}

class ConversionFailure : public ConversionRun, public ::testing::WithParamInterface<failure_case> {};

TEST_P(ConversionFailure, StopsWithTheMessageThatNamesIt) {
    const failure_case& c = GetParam();
    if (c.needs_dev_full && !have_dev_full()) GTEST_SKIP() << "no /dev/full here";
    c.arrange();
    const std::set<std::string> before = folder_listing();
    const std::map<std::string, bytes> kept = regular_files();

    EXPECT_EQ(run(), 1);
    EXPECT_EQ(streams.err(), c.expected_err);
    EXPECT_EQ(streams.out(), c.announced ? driver.report : "");

    std::set<std::string> made;
    for (const std::string& name : folder_listing()) {
        if (before.count(name) == 0) made.insert(name);
    }
    EXPECT_EQ(made, c.made);
    // What the run wrote is whole: the step that failed wrote nothing.
    const std::map<std::string, bytes> outputs = {
        {"vesa800e.drv", driver.target}, {"vesa800e.grb", grb}, {"vesa800e.lgo", lgo}};
    for (const auto& [name, content] : regular_files()) {
        if (c.made.count(name) != 0 || c.rewritten.count(name) != 0) {
            EXPECT_EQ(content, outputs.at(name)) << name;
        } else {
            EXPECT_TRUE(kept.count(name) != 0 && kept.at(name) == content) << name << " changed";
        }
    }
}

const char* const read_error = "Cannot open EGAHIRES.DRV for read.\n";
const char* const driver_same_file = "EGAHIRES.DRV and VESA800E.DRV are the same file.\n";
const char* const grb_same_file = "egahires.grb and vesa800e.grb are the same file\n";
const char* const lgo_same_file = "cga.lgo and vesa800e.lgo are the same file\n";
const std::set<std::string> driver_made = {"vesa800e.drv"};
const std::set<std::string> driver_and_grb_made = {"vesa800e.drv", "vesa800e.grb"};

const failure_case failure_cases[] = {
    {"source_missing", remove_source, read_error, false, {}},
    {"source_is_a_folder", source_is_a_folder, read_error, false, {}},
    {"source_too_large", source_too_large, "EGAHIRES.DRV is larger than 40000 bytes.\n", false, {}},
    {"source_of_a_mebibyte", source_of_a_mebibyte, "EGAHIRES.DRV is larger than 40000 bytes.\n", false, {}},
    {"target_is_a_folder", target_is_a_folder, "Cannot open VESA800E.DRV for write.\n", true, {}},
    {"target_on_full_disk", target_on_full_disk, "Could not write to VESA800E.DRV.\n", true, {}, {}, true},
    {"target_links_to_source", target_links_to_source, driver_same_file, true, {}},
    {"target_is_a_second_name_of_source", target_is_a_second_name_of_source, driver_same_file, true, {}},
    {"grb_source_missing", remove_grb, "Cannot open egahires.grb\n", true, driver_made},
    {"grb_source_is_a_folder", grb_source_is_a_folder, "Could not read egahires.grb\n", true, driver_made},
    {"grb_source_is_a_folder_beside_an_old_target", grb_source_is_a_folder_beside_an_old_target,
     "Could not read egahires.grb\n", true, driver_made},
    {"grb_target_is_a_folder", grb_target_is_a_folder, "Cannot open vesa800e.grb\n", true, driver_made},
    {"grb_target_on_full_disk", grb_target_on_full_disk, "Could not write to vesa800e.grb\n", true, driver_made, {},
     true},
    {"grb_target_links_to_source", grb_target_links_to_source, grb_same_file, true, driver_made},
    {"grb_target_is_a_second_name_of_source", grb_target_is_a_second_name_of_source, grb_same_file, true,
     driver_made},
    {"grb_target_is_a_second_name_in_upper_case", grb_target_is_a_second_name_in_upper_case, grb_same_file, true,
     driver_made},
    {"companions_merged_after_a_run", companions_merged_after_a_run, grb_same_file, true, {}, {"vesa800e.drv"}},
    {"lgo_source_missing", remove_lgo, "Cannot open cga.lgo\n", true, driver_and_grb_made},
    {"lgo_source_is_a_folder", lgo_source_is_a_folder, "Could not read cga.lgo\n", true, driver_and_grb_made},
    {"lgo_target_is_a_folder", lgo_target_is_a_folder, "Cannot open vesa800e.lgo\n", true, driver_and_grb_made},
    {"lgo_target_on_full_disk", lgo_target_on_full_disk, "Could not write to vesa800e.lgo\n", true,
     driver_and_grb_made, {}, true},
    {"lgo_target_links_to_source", lgo_target_links_to_source, lgo_same_file, true, driver_and_grb_made},
    {"lgo_target_is_a_second_name_of_source", lgo_target_is_a_second_name_of_source, lgo_same_file, true,
     driver_and_grb_made},
};

INSTANTIATE_TEST_SUITE_P(EachFailure, ConversionFailure, ::testing::ValuesIn(failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConversionRun, WritesNewTargetsInAFolderThatCannotBeListed) {
    const int status = as_nobody_in_unlistable_folder([] { return run_converter(ega_variant); });
    if (status == -1) GTEST_SKIP() << "cannot drop privileges to make a folder that cannot be listed";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(streams.err(), "");
    EXPECT_EQ(file_bytes("vesa800e.drv"), driver.target);
    EXPECT_EQ(file_bytes("vesa800e.grb"), grb);
    EXPECT_EQ(file_bytes("vesa800e.lgo"), lgo);
    EXPECT_EQ(file_bytes("egahires.drv"), driver.source);
}

TEST_F(ConversionRun, SourcesUpToTheCapacityConvertAtTheirLength) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, IMAGE_CAPACITY - 1, IMAGE_CAPACITY}) {
        // The planted patterns at the end of the file, so the last ones end at its last byte.
        bytes source(size, 0x90);
        bytes expected = source;
        if (size >= driver.source.size()) {
            std::copy(driver.source.begin(), driver.source.end(),
                      source.end() - static_cast<long>(driver.source.size()));
            std::copy(driver.target.begin(), driver.target.end(),
                      expected.end() - static_cast<long>(driver.target.size()));
        }
        write_file("egahires.drv", source);
        captured_streams run_streams;
        EXPECT_EQ(run_converter(ega_variant), 0) << size;
        EXPECT_EQ(file_bytes("vesa800e.drv"), expected) << size;
        EXPECT_EQ(run_streams.err().empty(), size >= driver.source.size()) << size;
    }
}

TEST_F(ConversionRun, SeveralCaseVariantsOfANameResolveTheSameWayEveryTime) {
    fs::remove("egahires.drv");
    write_file("EgaHires.Drv", bytes(100, 0x90));
    write_file("EGAHIRES.DRV", driver.source);  // first in byte order
    write_file("egahires.DRV", bytes(100, 0x90));
    write_file("VESA800E.GRB", bytes(9000, 0xEE));
    write_file("Vesa800e.Grb", bytes(9000, 0xEE));

    EXPECT_EQ(run(), 0);
    EXPECT_EQ(file_bytes("vesa800e.drv"), driver.target);
    EXPECT_EQ(file_bytes("VESA800E.GRB"), grb);
    EXPECT_EQ(file_bytes("Vesa800e.Grb"), bytes(9000, 0xEE));
    EXPECT_FALSE(fs::exists("vesa800e.grb"));
}

TEST_F(ConversionRun, AnExactNameWinsOverItsCaseVariants) {
    write_file("EGAHIRES.DRV", bytes(100, 0x90));
    write_file("vesa800e.lgo", bytes(10, 0xEE));
    write_file("VESA800E.LGO", bytes(10, 0xEE));
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(file_bytes("vesa800e.drv"), driver.target);
    EXPECT_EQ(file_bytes("vesa800e.lgo"), lgo);
    EXPECT_EQ(file_bytes("VESA800E.LGO"), bytes(10, 0xEE));
}

TEST_F(ConversionRun, FindsNamesWrittenInAnotherCase) {
    fs::rename("egahires.drv", "EGAHIRES.DRV");
    fs::rename("egahires.grb", "EgaHires.Grb");
    fs::rename("cga.lgo", "Cga.Lgo");
    write_file("VESA800E.DRV", bytes(10, 0xEE));

    EXPECT_EQ(run(), 0);
    EXPECT_EQ(streams.err(), "");
    EXPECT_EQ(folder_listing(), (std::set<std::string>{"EGAHIRES.DRV", "EgaHires.Grb", "Cga.Lgo",
                                                       "VESA800E.DRV", "vesa800e.grb", "vesa800e.lgo"}));
    EXPECT_EQ(file_bytes("VESA800E.DRV"), driver.target);
    EXPECT_EQ(file_bytes("vesa800e.grb"), grb);
    EXPECT_EQ(file_bytes("vesa800e.lgo"), lgo);
}

TEST_F(ConversionRun, VgaRunReadsTheSameCompanions) {
    const planted_driver vga = make_planted_driver(vga_variant);
    write_file("ibmps250.drv", vga.source);
    EXPECT_EQ(run_converter(vga_variant), 0);
    EXPECT_EQ(streams.out(), vga.report);
    EXPECT_EQ(file_bytes("vesa800v.drv"), vga.target);
    EXPECT_EQ(file_bytes("vesa800v.grb"), grb);
    EXPECT_EQ(file_bytes("vesa800v.lgo"), lgo);
}

}  // namespace
}  // namespace mkvesa::testing
