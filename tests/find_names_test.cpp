/*
 * Checks two platform services against real folders: find_names, which maps wanted names to the
 * spellings present, and file identities, which tell whether two names or an open handle lead to
 * one file. Each test builds its entries in a scoped temporary folder and reaches them by relative
 * names. Lookups of one name go through found_name, and identity comparisons by name go through
 * one_file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "platform.h"

namespace mkvesa::testing {
namespace {

// Treats the single name as an array of one. The result is copied into a string because found ends
// with this call.
std::string found_name(const char* name) {
    platform::file_name found;
    platform::find_names(&name, &found, 1);
    return found.text.data();
}

struct lookup_case {
    const char* name;
    // Created in this order, which need not be the order of preference: "cga.LGO" is made first,
    // yet "CGA.LGO" wins because 'C' (0x43) sorts before 'c' (0x63), and then 'L' before 'l'.
    std::vector<const char*> present;
    const char* expected;
};

TEST(FindNames, PrefersTheExactNameThenOneDifferingOnlyInCase) {
    const lookup_case cases[] = {
        {"egahires.drv", {"egahires.drv", "EGAHIRES.DRV"}, "egahires.drv"},
        {"egahires.drv", {"EGAHIRES.DRV", "other.drv"}, "EGAHIRES.DRV"},
        {"cga.lgo", {"Cga.Lgo"}, "Cga.Lgo"},
        // Several variants and no exact match: the first in byte order.
        {"cga.lgo", {"cga.LGO", "CGA.lgo", "Cga.Lgo"}, "CGA.lgo"},
        {"cga.lgo", {"cga.LGO", "CGA.LGO", "CGA.lgo"}, "CGA.LGO"},
        {"vesa800e.drv", {"vesa800e.drv.bak", "vesa800.drv", "vesa800e.dr"}, "vesa800e.drv"},
        {"vesa800e.drv", {}, "vesa800e.drv"},
        // Only ASCII letters ignore case: "ÉGA.DRV" is not "éga.drv".
        {"\xC3\xA9ga.drv", {"\xC3\x89GA.DRV"}, "\xC3\xA9ga.drv"},
    };
    for (const lookup_case& c : cases) {
        scoped_temp_folder folder;
        // The variants must be separate entries, so these cases need a file system that
        // distinguishes case.
        for (const char* name : c.present) write_file(name, "x");
        EXPECT_EQ(found_name(c.name), c.expected) << c.name;
    }
}

TEST(FindNames, MatchesFoldersAndLinksAsEntriesToo) {
    scoped_temp_folder folder;
    std::filesystem::create_directory("EGAHIRES.GRB");
    std::filesystem::create_symlink("nowhere", "Vesa800e.Drv");
    EXPECT_EQ(found_name("egahires.grb"), "EGAHIRES.GRB");
    EXPECT_EQ(found_name("vesa800e.drv"), "Vesa800e.Drv");
}

TEST(FindNames, ResolvesSeveralNamesInOnePass) {
    scoped_temp_folder folder;
    for (const char* name : {"EgaHires.Drv", "VESA800E.DRV", "egahires.grb", "Cga.Lgo", "cga.LGO"})
        write_file(name, "x");
    // Results are matched to names by index. "vesa800e.grb" and "vesa800e.lgo" have no entry and
    // must come back unchanged without shifting their neighbours, while "cga.lgo" has two variants
    // competing in the same pass.
    const char* const names[] = {"egahires.drv", "vesa800e.drv", "egahires.grb",
                                 "vesa800e.grb", "cga.lgo",      "vesa800e.lgo"};
    platform::file_name found[6];
    platform::find_names(names, found, 6);
    const std::vector<std::string> expected = {"EgaHires.Drv", "VESA800E.DRV", "egahires.grb",
                                               "vesa800e.grb", "Cga.Lgo",      "vesa800e.lgo"};
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(found[k].text.data(), expected[k]) << names[k];
}

TEST(FindNames, AFolderThatCannotBeListedLeavesNamesAsGiven) {
    scoped_temp_folder folder;
    write_file("EGAHIRES.DRV", "x");
    // The callback reports through its return value: 1 or 2 tells which lookup went wrong, and 0
    // means both held. It must not return -1, which is tested below as the sign that privileges
    // could not be dropped.
    const int status = as_nobody_in_unlistable_folder([] {
        // The upper-case variant needs no listing; the others are kept as given.
        if (found_name("egahires.drv") != "EGAHIRES.DRV") return 1;
        if (found_name("vesa800e.drv") != "vesa800e.drv") return 2;
        return 0;
    });
    if (status == -1) GTEST_SKIP() << "cannot drop privileges to make a folder that cannot be listed";
    EXPECT_EQ(status, 0);
}

// Whether two names are one file, asked of the names as they stand now.
bool one_file(const char* first, const char* second) {
    platform::file_identity a{};
    platform::file_identity b{};
    // The order matters: identities are compared only after both names were identified. A missing
    // name therefore gives false, even when compared with itself.
    return platform::identify_name(first, a) && platform::identify_name(second, b) && platform::same_file(a, b);
}

TEST(FileIdentity, TellsLinksAndSecondNamesFromOtherFiles) {
    scoped_temp_folder folder;
    write_file("egahires.grb", "x");
    // Holds the same byte as egahires.grb, so a comparison by content would wrongly call them one
    // file.
    write_file("copy.grb", "x");
    std::filesystem::create_symlink("egahires.grb", "symlink.grb");
    std::filesystem::create_hard_link("egahires.grb", "hardlink.grb");
    EXPECT_TRUE(one_file("egahires.grb", "symlink.grb"));
    EXPECT_TRUE(one_file("egahires.grb", "hardlink.grb"));
    EXPECT_FALSE(one_file("egahires.grb", "copy.grb"));
    EXPECT_FALSE(one_file("egahires.grb", "missing.grb"));
    EXPECT_FALSE(one_file("missing.grb", "missing.grb"));
}

TEST(FileIdentity, AnOpenFileIsWhatItsNameLedToWhenOpened) {
    scoped_temp_folder folder;
    write_file("egahires.grb", "old bytes");
    // Opening vesa800e.grb goes through this link, so the handle belongs to egahires.grb.
    std::filesystem::create_symlink("egahires.grb", "vesa800e.grb");
    platform::file opened{};
    ASSERT_TRUE(platform::open_for_writing("vesa800e.grb", opened));
    // The name now leads elsewhere; the open file is still the one it was.
    std::filesystem::remove("vesa800e.grb");
    // The link has to be gone by now, or this write would follow it and replace "old bytes". With
    // it removed, the name becomes a separate file.
    write_file("vesa800e.grb", "other");
    platform::file_identity of_handle{};
    platform::file_identity of_source{};
    ASSERT_TRUE(platform::identify(opened, of_handle));
    ASSERT_TRUE(platform::identify_name("egahires.grb", of_source));
    EXPECT_TRUE(platform::same_file(of_handle, of_source));
    EXPECT_TRUE(platform::close(opened));
    // Opened for writing, the file kept its bytes; only truncate cuts them.
    EXPECT_EQ(read_text("egahires.grb"), "old bytes");
    // Reuses the variable closed above, this time naming the file directly. Truncating takes its
    // nine bytes to none.
    ASSERT_TRUE(platform::open_for_writing("egahires.grb", opened));
    EXPECT_TRUE(platform::truncate(opened));
    EXPECT_TRUE(platform::close(opened));
    EXPECT_EQ(read_text("egahires.grb"), "");
}

}  // namespace
}  // namespace mkvesa::testing
