/*
 * Runs the whole converter inside temporary folders and compares its status, its two output
 * streams and the bytes of the files with prepared ones. ConversionRun starts from a good EGA
 * folder that its tests alter. ConversionFailure crosses a table of failures with both programs
 * and tells new, rewritten and untouched files apart by snapshots taken before and after the run.
 * ConversionCaseLookup describes a folder before and after as maps from name to content. File
 * names are relative, so a temporary folder has to be in place before anything is written.
 */
#include "conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <tuple>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "driver_sets.h"
#include "ega_variant.h"
#include "files.h"
#include "labels.h"
#include "vga_variant.h"

namespace mkvesa::testing {
namespace {

namespace fs = std::filesystem;

// Takes names only, without following links or opening anything, so folders and links to devices
// are listed too.
std::set<std::string> folder_listing() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) names.insert(entry.path().filename().string());
    return names;
}

// The devices the rows link to, which a container may lack.
bool have_devices() {
    // The answer covers all three at once: where one is missing, every row marked needs_devices is
    // skipped.
    return fs::exists("/dev/null") && fs::exists("/dev/zero") && fs::exists("/dev/full");
}

class ConversionRun : public ::testing::Test {
   protected:
    // Writes the three sources under exactly the names the run asks for and no target, so a test
    // that adds none sees its targets created.
    void SetUp() override {
        driver = make_planted_driver(ega_variant);
        write_file("egahires.drv", driver.source);
        write_file("egahires.grb", grb);
        write_file("cga.lgo", lgo);
    }

    int run() { return run_converter(ega_variant); }

    // All three outputs are whole, and the source driver is as it was.
    void expect_converted() const {
        // The driver is compared with its patched form, the companions with their own sources, as
        // they are copied byte for byte. The last check catches a run that wrote into what it
        // read.
        EXPECT_EQ(file_bytes("vesa800e.drv"), driver.target);
        EXPECT_EQ(file_bytes("vesa800e.grb"), grb);
        EXPECT_EQ(file_bytes("vesa800e.lgo"), lgo);
        EXPECT_EQ(file_bytes("egahires.drv"), driver.source);
    }

    // Declared first, so it exists before the other members and outlives them: members are
    // destroyed in reverse order.
    scoped_temp_folder folder;
    planted_driver driver;
    // The two companions are made with different arguments, so that one copied in place of the
    // other does not pass for it.
    bytes grb = make_companion(1, 700);
    bytes lgo = make_companion(2, 300);
    captured_streams streams;
};

// Covers both ways to a target in one run: the driver and the logo are there already, the .grb is
// not and must be created.
TEST_F(ConversionRun, WritesTheDriverAndBothCompanions) {
    // Existing, longer targets are truncated, never appended to.
    write_file("vesa800e.drv", bytes(50000, 0xEE));
    // Old content is longer than new: 5000 bytes here against a logo made with 300, and 50000 for
    // the driver where a source may hold 40000. Bytes left behind would fail the comparison.
    write_file("vesa800e.lgo", bytes(5000, 0xEE));

    EXPECT_EQ(run(), 0);
    EXPECT_EQ(streams.out(), driver.report);
    EXPECT_EQ(streams.err(), "");
    expect_converted();
}

// A pattern that is not found is a complaint, not a failure: the status stays 0, and the target is
// an unchanged copy of the source.
TEST_F(ConversionRun, SucceedsWhenNoEntryApplies) {
    const bytes unrelated(1000, 0x90);
    write_file("egahires.drv", unrelated);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(streams.out(), "Creating VESA800E.DRV from EGAHIRES.DRV:\n");
    std::string missing;
    // One line per label, in the table's order and on the error stream, while the heading goes to
    // standard output.
    for (const char* label : ega_labels) missing += std::string("!! Not applied: ") + label + "\n";
    EXPECT_EQ(streams.err(), missing);
    EXPECT_EQ(file_bytes("vesa800e.drv"), unrelated);
}

// Length zero must not be taken for a failed read, though no entry can apply to it.
TEST_F(ConversionRun, AnEmptySourceGivesAnEmptyTarget) {
    write_file("egahires.drv", bytes{});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(file_bytes("vesa800e.drv"), bytes{});
}

TEST_F(ConversionRun, ReportsInTheOrderWrittenOnASharedStream) {
    // A copy, as driver.source must stay whole for whatever else compares with it.
    bytes source = driver.source;
    std::fill_n(source.begin() + 0x50, 8, 0x90);  // "resolution 1" no longer occurs
    write_file("egahires.drv", source);
    // From here both streams go to one place, which alone shows how their lines interleave; two
    // separate captures would lose the order.
    streams.share();
    EXPECT_EQ(run_converter(ega_variant), 0);
    std::string expected = driver.report;
    const std::string applied = "Patching resolution 1 at 0050\n";
    // The complaint takes the very place of the line it replaces, so a run that gathered its
    // errors and wrote them first or last would fail. Were the line not in the report, find would
    // give npos and replace would throw.
    expected.replace(expected.find(applied), applied.size(), "!! Not applied: resolution 1\n");
    EXPECT_EQ(streams.both(), expected);
}

// What the failure rows need to know of a program: its driver and targets.
struct program_files {
    const char* name;
    const variant_profile* profile;
    const char* source;
    // Index k here is bit k of the output masks: targets[2] goes with LGO, which is 4, or 1 << 2.
    // The two orders must stay the same.
    const char* targets[3];  // .drv, .grb, .lgo
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's own namespace.
// Without it a failing row would be shown as raw bytes.
void PrintTo(const program_files& p, std::ostream* os) {
    *os << p.name;
}

// Only the driver's source differs between the programs; both read egahires.grb and cga.lgo, which
// the rows therefore name directly.
const program_files both_programs[] = {
    {"mkvesa800e", &ega_variant, "egahires.drv", {"vesa800e.drv", "vesa800e.grb", "vesa800e.lgo"}},
    {"mkvesa800v", &vga_variant, "ibmps250.drv", {"vesa800v.drv", "vesa800v.grb", "vesa800v.lgo"}},
};

// The outputs, as bits.
enum : unsigned { DRV = 1, GRB = 2, LGO = 4 };

// One way for a run to fail, with all it may say and leave behind. The messages are the complete
// error output, not a part of it.
struct failure_case {
    const char* name;
    // A plain function pointer, so the lambdas in the table can capture nothing and take what
    // varies from the program they are given.
    void (*arrange)(const program_files&);
    const char* ega_err;
    const char* vga_err;
    // False where the source itself cannot be used, as nothing is printed then. Once it is read
    // the full report is expected, even if the driver's target cannot be opened.
    bool announced;
    // Outputs the run leaves that were not there before, and outputs that
    // were there and are written again. Every other file keeps its bytes.
    unsigned made;
    unsigned rewritten;
    bool needs_devices;
};

void PrintTo(const failure_case& c, std::ostream* os) {
    *os << c.name;
}

const char* drv(const program_files& p) {
    return p.targets[0];
}
// ConversionRun has a member of this name, which hides the function inside its tests; the failure
// rows stand outside that class and reach the function.
const char* grb(const program_files& p) {
    return p.targets[1];
}
const char* lgo(const program_files& p) {
    return p.targets[2];
}

// The bytes of every regular file in the folder; links are followed to the
// files they name, and devices are left out.
std::map<std::string, bytes> regular_files() {
    std::map<std::string, bytes> files;
    for (const auto& entry : fs::directory_iterator(".")) {
        // symlink_status looks at the entry itself, so a link is left out whatever it leads to.
        // That keeps file_bytes away from a link to /dev/zero, whose reading would not end. A hard
        // link is an ordinary entry and is kept under each of its names.
        if (fs::is_regular_file(fs::symlink_status(entry.path())))
            files[entry.path().filename().string()] = file_bytes(entry.path());
    }
    return files;
}

// The rows follow the order of the run: driver source, driver target, .grb, .lgo. The later the
// failure, the more is already written: nothing, then DRV, then DRV | GRB. Messages about the
// driver give names in upper case and end in a period; those about companions do neither.
const failure_case failure_cases[] = {
    {"source_missing", [](const program_files& p) { fs::remove(p.source); },
     "Cannot open EGAHIRES.DRV for read.\n", "Cannot open IBMPS250.DRV for read.\n", false, 0, 0, false},
    {"source_is_a_folder",
     [](const program_files& p) {
         // A POSIX open for reading succeeds on a folder, so the refusal has to come from the look
         // at what was opened.
         fs::remove(p.source);
         fs::create_directory(p.source);
     },
     "Cannot open EGAHIRES.DRV for read.\n", "Cannot open IBMPS250.DRV for read.\n", false, 0, 0, false},
    {"source_too_large", [](const program_files& p) { write_file(p.source, bytes(IMAGE_CAPACITY + 1, 0x90)); },
     "EGAHIRES.DRV is larger than 40000 bytes.\n", "IBMPS250.DRV is larger than 40000 bytes.\n", false, 0, 0,
     false},
    {"source_of_a_mebibyte", [](const program_files& p) { write_file(p.source, bytes(1 << 20, 0x90)); },
     "EGAHIRES.DRV is larger than 40000 bytes.\n", "IBMPS250.DRV is larger than 40000 bytes.\n", false, 0, 0,
     false},
    // /dev/null would read as an empty driver, converted.
    {"source_is_a_device",
     [](const program_files& p) {
         // The name must be free first: create_symlink throws where an entry already exists.
         fs::remove(p.source);
         fs::create_symlink("/dev/null", p.source);
     },
     "Cannot open EGAHIRES.DRV for read.\n", "Cannot open IBMPS250.DRV for read.\n", false, 0, 0, true},
    {"target_is_a_folder", [](const program_files& p) { fs::create_directory(drv(p)); },
     "Cannot open VESA800E.DRV for write.\n", "Cannot open VESA800V.DRV for write.\n", true, 0, 0, false},
    // A device is no file: /dev/null would take the driver and keep nothing.
    {"target_is_a_device", [](const program_files& p) { fs::create_symlink("/dev/null", drv(p)); },
     "Cannot open VESA800E.DRV for write.\n", "Cannot open VESA800V.DRV for write.\n", true, 0, 0, true},
    {"target_links_to_source", [](const program_files& p) { fs::create_symlink(p.source, drv(p)); },
     "EGAHIRES.DRV and VESA800E.DRV are the same file.\n", "IBMPS250.DRV and VESA800V.DRV are the same file.\n",
     true, 0, 0, false},
    {"target_is_a_second_name_of_source", [](const program_files& p) { fs::create_hard_link(p.source, drv(p)); },
     "EGAHIRES.DRV and VESA800E.DRV are the same file.\n", "IBMPS250.DRV and VESA800V.DRV are the same file.\n",
     true, 0, 0, false},
    {"grb_source_missing", [](const program_files&) { fs::remove("egahires.grb"); },
     "Cannot open egahires.grb\n", "Cannot open egahires.grb\n", true, DRV, 0, false},
    {"grb_source_is_a_folder",
     [](const program_files&) {
         // Only DRV is made: a .grb that cannot be read must not leave an empty target behind.
         fs::remove("egahires.grb");
         fs::create_directory("egahires.grb");
     },
     "Cannot open egahires.grb\n", "Cannot open egahires.grb\n", true, DRV, 0, false},
    {"grb_source_is_a_folder_beside_an_old_target",
     [](const program_files& p) {
         fs::remove("egahires.grb");
         fs::create_directory("egahires.grb");
         // The old target is in neither mask, so its 100 bytes must survive: it may not be cut
         // before its source is known to open.
         write_file(grb(p), bytes(100, 0xEE));
     },
     "Cannot open egahires.grb\n", "Cannot open egahires.grb\n", true, DRV, 0, false},
    // /dev/zero never ends: copied, it would fill the disk.
    {"grb_source_is_a_device",
     [](const program_files&) {
         fs::remove("egahires.grb");
         fs::create_symlink("/dev/zero", "egahires.grb");
     },
     "Cannot open egahires.grb\n", "Cannot open egahires.grb\n", true, DRV, 0, true},
    {"grb_target_is_a_folder", [](const program_files& p) { fs::create_directory(grb(p)); },
     "Cannot open vesa800e.grb\n", "Cannot open vesa800v.grb\n", true, DRV, 0, false},
    {"grb_target_is_a_device", [](const program_files& p) { fs::create_symlink("/dev/full", grb(p)); },
     "Cannot open vesa800e.grb\n", "Cannot open vesa800v.grb\n", true, DRV, 0, true},
    {"grb_target_links_to_source", [](const program_files& p) { fs::create_symlink("egahires.grb", grb(p)); },
     "egahires.grb and vesa800e.grb are the same file\n", "egahires.grb and vesa800v.grb are the same file\n",
     true, DRV, 0, false},
    {"grb_target_is_a_second_name_of_source",
     [](const program_files& p) { fs::create_hard_link("egahires.grb", grb(p)); },
     "egahires.grb and vesa800e.grb are the same file\n", "egahires.grb and vesa800v.grb are the same file\n",
     true, DRV, 0, false},
    {"grb_target_is_a_second_name_in_upper_case",
     [](const program_files& p) {
         // For the EGA program vesa800e.grb becomes VESA800E.GRB. Only that form is in the folder,
         // so the lookup has to settle on it before the two files can be found to be one. The
         // message still uses the name the program asked for.
         std::string upper = grb(p);
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         fs::create_hard_link("egahires.grb", upper);
     },
     "egahires.grb and vesa800e.grb are the same file\n", "egahires.grb and vesa800v.grb are the same file\n",
     true, DRV, 0, false},
    // What a tool that merges identical files leaves after one run.
    {"companions_merged_after_a_run",
     [](const program_files& p) {
         // The driver's target is there before the run, so it counts as rewritten and not as made.
         // The run stops at the .grb, and the merged .lgo is never reported.
         write_file(drv(p), make_planted_driver(*p.profile).target);
         fs::create_hard_link("egahires.grb", grb(p));
         fs::create_hard_link("cga.lgo", lgo(p));
     },
     "egahires.grb and vesa800e.grb are the same file\n", "egahires.grb and vesa800v.grb are the same file\n",
     true, 0, DRV, false},
    {"lgo_source_missing", [](const program_files&) { fs::remove("cga.lgo"); }, "Cannot open cga.lgo\n",
     "Cannot open cga.lgo\n", true, DRV | GRB, 0, false},
    {"lgo_source_is_a_folder",
     [](const program_files&) {
         // By now two outputs are complete, and both must stay: a late failure does not undo
         // earlier steps.
         fs::remove("cga.lgo");
         fs::create_directory("cga.lgo");
     },
     "Cannot open cga.lgo\n", "Cannot open cga.lgo\n", true, DRV | GRB, 0, false},
    {"lgo_target_is_a_folder", [](const program_files& p) { fs::create_directory(lgo(p)); },
     "Cannot open vesa800e.lgo\n", "Cannot open vesa800v.lgo\n", true, DRV | GRB, 0, false},
    {"lgo_target_is_a_device", [](const program_files& p) { fs::create_symlink("/dev/zero", lgo(p)); },
     "Cannot open vesa800e.lgo\n", "Cannot open vesa800v.lgo\n", true, DRV | GRB, 0, true},
    {"lgo_target_links_to_source", [](const program_files& p) { fs::create_symlink("cga.lgo", lgo(p)); },
     "cga.lgo and vesa800e.lgo are the same file\n", "cga.lgo and vesa800v.lgo are the same file\n", true,
     DRV | GRB, 0, false},
    {"lgo_target_is_a_second_name_of_source",
     [](const program_files& p) { fs::create_hard_link("cga.lgo", lgo(p)); },
     "cga.lgo and vesa800e.lgo are the same file\n", "cga.lgo and vesa800v.lgo are the same file\n", true,
     DRV | GRB, 0, false},
};

// Has no SetUp of its own, as the source's name depends on the program in the parameter. The
// tuple's order is that of the Combine arguments below.
class ConversionFailure : public ::testing::TestWithParam<std::tuple<failure_case, program_files>> {};

TEST_P(ConversionFailure, StopsWithTheMessageThatNamesIt) {
    const auto& [c, program] = GetParam();
    if (c.needs_devices && !have_devices()) GTEST_SKIP() << "no /dev/null, /dev/zero or /dev/full here";
    scoped_temp_folder folder;
    const planted_driver driver = make_planted_driver(*program.profile);
    const bytes grb_content = make_companion(1, 700);
    const bytes lgo_content = make_companion(2, 300);
    write_file(program.source, driver.source);
    write_file("egahires.grb", grb_content);
    write_file("cga.lgo", lgo_content);
    // Comes after the good files are written, since the arrangements remove, replace or link to
    // them.
    c.arrange(program);
    // Both snapshots are taken after the arrangement and before the run, so that what the
    // arrangement put there is not counted as the run's work.
    const std::set<std::string> before = folder_listing();
    const std::map<std::string, bytes> kept = regular_files();

    captured_streams streams;
    EXPECT_EQ(run_converter(*program.profile), 1);
    // The address of the profile tells which program this is, and so which spelling of the message
    // applies.
    EXPECT_EQ(streams.err(), program.profile == &ega_variant ? c.ega_err : c.vga_err);
    EXPECT_EQ(streams.out(), c.announced ? driver.report : "");

    // Same order as targets and the mask bits, as the loop below uses one index for all three.
    const bytes outputs[3] = {driver.target, grb_content, lgo_content};
    std::set<std::string> expected_made;
    std::map<std::string, const bytes*> written;
    for (unsigned k = 0; k < 3; ++k) {
        // With made = DRV | GRB = 3, k = 0 and k = 1 match, while k = 2 tests 3 & 4 = 0 and the
        // logo is not expected.
        if ((c.made & (1u << k)) != 0) expected_made.insert(program.targets[k]);
        // Rewritten targets join only this map: their content is checked, but they are no new
        // names. The pointers lead into outputs, which outlives the map's use.
        if (((c.made | c.rewritten) & (1u << k)) != 0) written[program.targets[k]] = &outputs[k];
    }
    std::set<std::string> made;
    for (const std::string& name : folder_listing()) {
        if (before.count(name) == 0) made.insert(name);
    }
    // Equality in both directions: an output that is absent fails, and so does an empty or stray
    // file left by the failing step.
    EXPECT_EQ(made, expected_made);
    // What the run wrote is whole: the step that failed wrote nothing.
    for (const auto& [name, content] : regular_files()) {
        if (written.count(name) != 0) {
            EXPECT_EQ(content, *written.at(name)) << name;
        } else {
            // The count comes first because at() would throw for a file that is neither expected
            // nor from before.
            EXPECT_TRUE(kept.count(name) != 0 && kept.at(name) == content) << name << " changed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachFailure, ConversionFailure,
                         ::testing::Combine(::testing::ValuesIn(failure_cases), ::testing::ValuesIn(both_programs)),
                         [](const auto& info) {
                             // Gives names such as source_missing_mkvesa800e. GoogleTest wants
                             // them unique and made of letters, digits and underscores, so both
                             // parts are needed and a row's name can hold no spaces.
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

TEST_F(ConversionRun, WritesNewTargetsInAFolderThatCannotBeListed) {
    // The new targets exist in no case, so the lookup would turn to the folder's listing. Where
    // that is refused, the names must be used as given. Root may list any folder, hence the change
    // of user.
    const int status = as_nobody_in_unlistable_folder([] { return run_converter(ega_variant); });
    if (status == -1) GTEST_SKIP() << "cannot drop privileges to make a folder that cannot be listed";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(streams.err(), "");
    expect_converted();
}

TEST_F(ConversionRun, SourcesUpToTheCapacityConvertAtTheirLength) {
    // The two small sizes cannot hold the planted driver; the two large ones sit just below and
    // exactly at the limit. As the sizes rise, each pass after the first writes over a shorter
    // target.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, IMAGE_CAPACITY - 1, IMAGE_CAPACITY}) {
        // The planted patterns at the end of the file, so the last ones end at its last byte.
        bytes source(size, 0x90);
        bytes expected = source;
        // Below this size the file stays all 0x90 and the target is expected to equal it. The
        // report is not compared, as its offsets hold for a driver at the start of the file.
        if (size >= driver.source.size()) {
            std::copy(driver.source.begin(), driver.source.end(),
                      source.end() - static_cast<long>(driver.source.size()));
            std::copy(driver.target.begin(), driver.target.end(),
                      expected.end() - static_cast<long>(driver.target.size()));
        }
        write_file("egahires.drv", source);
        // A fresh capture for each pass, so that complaints from the small sizes are not seen
        // again in the large ones.
        captured_streams run_streams;
        EXPECT_EQ(run_converter(ega_variant), 0) << size;
        EXPECT_EQ(file_bytes("vesa800e.drv"), expected) << size;
        // Complaints are expected exactly when the patterns are not in the file, that is for sizes
        // 0 and 1.
        EXPECT_EQ(run_streams.err().empty(), size >= driver.source.size()) << size;
    }
}

// Names looked up in a folder whose files have other cases, or several.
enum class held { source, target, grb, lgo, decoy, stale };

// The maps hold a label for each file's content instead of its bytes, so that a row reads as a
// picture of the folder.
struct case_lookup_case {
    const char* name;
    std::map<std::string, held> before;
    // The whole folder afterwards.
    std::map<std::string, held> after;
};

void PrintTo(const case_lookup_case& c, std::ostream* out) {
    *out << c.name;
}

class ConversionCaseLookup : public ::testing::TestWithParam<case_lookup_case> {};

TEST_P(ConversionCaseLookup, FindsEachNameAsTheFolderHasIt) {
    scoped_temp_folder folder;
    const planted_driver driver = make_planted_driver(ega_variant);
    // A decoy read as the driver would give a target full of 0x90 and complaints on the error
    // stream; a stale target left alone keeps its 64 bytes of 0xEE. A wrong choice of name thus
    // shows in the bytes.
    const std::map<held, bytes> contents = {
        {held::source, driver.source},          {held::target, driver.target},
        {held::grb, make_companion(1, 700)},    {held::lgo, make_companion(2, 300)},
        {held::decoy, bytes(100, 0x90)},        {held::stale, bytes(64, 0xEE)}};
    // Needs a folder that tells case apart: elsewhere the variants of one name would overwrite
    // each other here.
    for (const auto& [name, content] : GetParam().before) write_file(name, contents.at(content));
    captured_streams streams;

    EXPECT_EQ(run_converter(ega_variant), 0);
    EXPECT_EQ(streams.err(), "");
    std::map<std::string, bytes> expected, found;
    for (const auto& [name, content] : GetParam().after) expected[name] = contents.at(content);
    // Takes in the entire folder, so a target made under a second spelling or a changed decoy
    // fails as surely as wrong content.
    for (const std::string& name : folder_listing()) found[name] = file_bytes(name);
    EXPECT_EQ(found, expected);
}

// The rows reach each stage of the lookup. In exact_name_wins egahires.drv is there as asked. In
// several_variants it is not, and EGAHIRES.DRV is tried next. In another_case EgaHires.Grb is
// neither form, so only listing the folder finds it.
INSTANTIATE_TEST_SUITE_P(EachFolder, ConversionCaseLookup, ::testing::Values(
    // Among case variants, the first in byte order, the all-upper-case one.
    case_lookup_case{"several_variants",
        {{"EgaHires.Drv", held::decoy}, {"EGAHIRES.DRV", held::source}, {"egahires.DRV", held::decoy},
         {"egahires.grb", held::grb}, {"cga.lgo", held::lgo},
         {"VESA800E.GRB", held::stale}, {"Vesa800e.Grb", held::stale}},
        {{"EgaHires.Drv", held::decoy}, {"EGAHIRES.DRV", held::source}, {"egahires.DRV", held::decoy},
         {"egahires.grb", held::grb}, {"cga.lgo", held::lgo}, {"vesa800e.drv", held::target},
         {"VESA800E.GRB", held::grb}, {"Vesa800e.Grb", held::stale}, {"vesa800e.lgo", held::lgo}}},
    // The name exactly as the program asks for it wins over every variant.
    case_lookup_case{"exact_name_wins",
        {{"egahires.drv", held::source}, {"EGAHIRES.DRV", held::decoy}, {"egahires.grb", held::grb},
         {"cga.lgo", held::lgo}, {"vesa800e.lgo", held::stale}, {"VESA800E.LGO", held::stale}},
        {{"egahires.drv", held::source}, {"EGAHIRES.DRV", held::decoy}, {"egahires.grb", held::grb},
         {"cga.lgo", held::lgo}, {"vesa800e.drv", held::target}, {"vesa800e.grb", held::grb},
         {"vesa800e.lgo", held::lgo}, {"VESA800E.LGO", held::stale}}},
    // Every file under another case: sources read, a stale target
    // overwritten under its own name, new targets as the program names them.
    case_lookup_case{"another_case",
        {{"EGAHIRES.DRV", held::source}, {"EgaHires.Grb", held::grb}, {"Cga.Lgo", held::lgo},
         {"VESA800E.DRV", held::stale}},
        {{"EGAHIRES.DRV", held::source}, {"EgaHires.Grb", held::grb}, {"Cga.Lgo", held::lgo},
         {"VESA800E.DRV", held::target}, {"vesa800e.grb", held::grb}, {"vesa800e.lgo", held::lgo}}}),
    [](const ::testing::TestParamInfo<case_lookup_case>& info) { return std::string(info.param.name); });

// The EGA driver written by SetUp is still in the folder and must play no part. The companions
// keep their source names, and only the targets take the VGA program's.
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
