/*
 * Checks that resolve_name finds the spelling a folder really holds: the exact name first, then
 * one differing only in ASCII case, else the name as given. The lookups use relative names, so
 * they depend on scoped_temp_folder giving each case a fresh working folder.
 */
#include "file_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"

namespace mkvesa::testing {
namespace {

struct lookup_case {
    const char* name;
    std::vector<const char*> present;
    const char* expected;
};

TEST(ResolveName, PrefersTheExactNameThenOneDifferingOnlyInCase) {
    const lookup_case cases[] = {
        {"egahires.drv", {"egahires.drv", "EGAHIRES.DRV"}, "egahires.drv"},
        {"egahires.drv", {"EGAHIRES.DRV", "other.drv"}, "EGAHIRES.DRV"},
        {"cga.lgo", {"Cga.Lgo"}, "Cga.Lgo"},
        // Several variants and no exact match: the first in byte order.
        {"cga.lgo", {"cga.LGO", "CGA.lgo", "Cga.Lgo"}, "CGA.lgo"},
        {"vesa800e.drv", {"vesa800e.drv.bak", "vesa800.drv"}, "vesa800e.drv"},
        {"vesa800e.drv", {}, "vesa800e.drv"},
    };
    for (const lookup_case& c : cases) {
        scoped_temp_folder folder;
        for (const char* name : c.present) write_file(name, "x");
        file_name resolved;
        // True is expected even for the empty folder, so success does not mean that an entry
        // exists.
        ASSERT_TRUE(resolve_name(c.name, resolved)) << c.name;
        EXPECT_STREQ(resolved.text.data(), c.expected) << c.name;
    }
}

TEST(ResolveName, MatchesFoldersAndLinksAsEntriesToo) {
    scoped_temp_folder folder;
    std::filesystem::create_directory("EGAHIRES.GRB");
    // The target is missing, so a lookup that followed the link would not find this entry.
    std::filesystem::create_symlink("nowhere", "Vesa800e.Drv");
    file_name resolved;
    ASSERT_TRUE(resolve_name("egahires.grb", resolved));
    EXPECT_STREQ(resolved.text.data(), "EGAHIRES.GRB");
    ASSERT_TRUE(resolve_name("vesa800e.drv", resolved));
    EXPECT_STREQ(resolved.text.data(), "Vesa800e.Drv");
}

TEST(ResolveName, OnlyAsciiLettersIgnoreCase) {
    scoped_temp_folder folder;
    // 0x89 and 0xA9 differ by 0x20, just as ASCII cases do, so folding that bit without checking
    // for a letter would match them.
    write_file("\xC3\x89GA.DRV", "x");  // "ÉGA.DRV" in UTF-8
    file_name resolved;
    ASSERT_TRUE(resolve_name("\xC3\xA9ga.drv", resolved));
    EXPECT_STREQ(resolved.text.data(), "\xC3\xA9ga.drv");
}

TEST(ResolveName, RefusesANameTooLongToHold) {
    // A length equal to the capacity is already refused.
    const std::string long_name(FILE_NAME_CAPACITY, 'a');
    file_name resolved;
    EXPECT_FALSE(resolve_name(long_name.c_str(), resolved));
}

}  // namespace
}  // namespace mkvesa::testing
