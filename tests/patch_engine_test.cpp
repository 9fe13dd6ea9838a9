#include "patch_engine.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "ega_variant.h"
#include "files.h"
#include "plain_scan.h"
#include "vga_variant.h"

namespace mkvesa::testing {
namespace {

driver_image image_with(const bytes& content) {
    driver_image image{};
    std::copy(content.begin(), content.end(), image.bytes.begin());
    image.size = static_cast<std::uint16_t>(content.size());
    return image;
}

bytes valid_bytes(const driver_image& image) {
    return bytes(image.bytes.begin(), image.bytes.begin() + image.size);
}

// An entry's bytes live as long as the test program: entries point to them,
// never to nothing, as a table's entries do, even when they are empty.
patch_entry entry_of(std::string_view label, const bytes& pattern, const bytes& replacement) {
    static std::deque<bytes> kept;
    auto keep = [](const bytes& sequence) {
        bytes& copy = kept.emplace_back(sequence);
        copy.reserve(1);
        return copy.data();
    };
    const std::uint8_t* kept_pattern = keep(pattern);
    return {label, static_cast<std::uint16_t>(pattern.size()), kept_pattern, keep(replacement)};
}

struct applied {
    bytes image;
    std::string out;
    std::string err;
};

applied apply_entries(driver_image image, const std::vector<patch_entry>& entries) {
    captured_streams streams;
    apply_patch_set(image, {entries.data(), entries.size()});
    return {valid_bytes(image), streams.out(), streams.err()};
}

applied apply_one(driver_image image, const patch_entry& entry) {
    captured_streams streams;
    apply_patch(image, entry);
    return {valid_bytes(image), streams.out(), streams.err()};
}

TEST(ApplyPatch, ReplacesEveryOccurrenceAndReportsThemInAscendingOrder) {
    bytes content(0x2100, 0x90);
    content[0x0010] = 0xB8, content[0x0011] = 0x50, content[0x0012] = 0x00;
    content[0x2000] = 0xB8, content[0x2001] = 0x50, content[0x2002] = 0x00;
    const auto result =
        apply_one(image_with(content), entry_of("line pitch MOV AX", {0xB8, 0x50, 0x00}, {0xB8, 0x64, 0x00}));

    EXPECT_EQ(result.out, "Patching line pitch MOV AX at 0010\nPatching line pitch MOV AX at 2000\n");
    EXPECT_EQ(result.err, "");
    bytes expected = content;
    expected[0x0011] = expected[0x2001] = 0x64;
    EXPECT_EQ(result.image, expected);
}

TEST(ApplyPatch, FindsAPatternEndingAtTheLastByteButNoneRunningPastIt) {
    const patch_entry tail = entry_of("tail", {0xAB, 0xCD}, {0x11, 0x22});
    const patch_entry zero_tail = entry_of("zero tail", {0xEE, 0x00, 0x00}, {0x33, 0x44, 0x55});
    const auto result = apply_entries(image_with({0x01, 0xAB, 0xCD, 0xEE, 0x00}), {tail, zero_tail});

    // The bytes beyond the size are zero, and would complete "zero tail".
    EXPECT_EQ(result.out, "Patching tail at 0001\n");
    EXPECT_EQ(result.err, "!! Not applied: zero tail\n");
    EXPECT_EQ(result.image, (bytes{0x01, 0x11, 0x22, 0xEE, 0x00}));
}

TEST(ApplyPatch, FindsAMatchAtTheEndOfAFullImage) {
    bytes content(IMAGE_CAPACITY, 0x90);
    content[IMAGE_CAPACITY - 2] = 0xFD, content[IMAGE_CAPACITY - 1] = 0x7F;
    const auto result =
        apply_one(image_with(content), entry_of("register save area F", {0xFD, 0x7F}, {0xFD, 0xFF}));
    EXPECT_EQ(result.out, "Patching register save area F at 9c3e\n");
    EXPECT_EQ(result.image.back(), 0xFF);
}

TEST(ApplyPatch, AnEmptyImageOrAPatternLongerThanTheImageIsNeverApplied) {
    const std::vector<patch_entry> entries = {entry_of("one", {0x00, 0x00}, {0x01, 0x01}),
                                              entry_of("two", {0x90}, {0x91}),
                                              entry_of("three", {0x90, 0x90, 0x90}, {1, 2, 3})};
    const auto empty = apply_entries(image_with({}), entries);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "!! Not applied: one\n!! Not applied: two\n!! Not applied: three\n");

    const auto short_image = apply_one(image_with({0x90, 0x90}), entries[2]);
    EXPECT_EQ(short_image.out, "");
    EXPECT_EQ(short_image.err, "!! Not applied: three\n");
    EXPECT_EQ(short_image.image, (bytes{0x90, 0x90}));
}

TEST(ApplyPatch, ResumesOneByteOnSoAReplacementCanFormTheNextMatch) {
    // "CC AA" written over "AA BB" leaves "AA BB" one byte further on.
    const auto result =
        apply_one(image_with({0xAA, 0xBB, 0xBB, 0xBB}), entry_of("chain", {0xAA, 0xBB}, {0xCC, 0xAA}));
    EXPECT_EQ(result.out, "Patching chain at 0000\nPatching chain at 0001\nPatching chain at 0002\n");
    EXPECT_EQ(result.image, (bytes{0xCC, 0xCC, 0xCC, 0xAA}));
}

TEST(ApplyPatchSet, EntriesRunInOrderEachSeeingWhatTheEarlierOnesWrote) {
    const std::vector<patch_entry> entries = {
        entry_of("register save area 8", {0x26, 0x80, 0x0E, 0xF9, 0x7F, 0x04},
                 {0x26, 0x80, 0x0E, 0xF9, 0xFF, 0x04}),
        entry_of("register save area 8", {0x26, 0x88, 0x0E, 0xF9, 0x7F}, {0x26, 0x88, 0x0E, 0xF9, 0xFF}),
        entry_of("made by the first", {0xFF, 0x04}, {0x44, 0x04}),
        entry_of("undone by the third", {0xF9, 0xFF, 0x04}, {0, 0, 0}),
    };
    const auto result = apply_entries(image_with({0x26, 0x80, 0x0E, 0xF9, 0x7F, 0x04}), entries);
    EXPECT_EQ(result.out, "Patching register save area 8 at 0000\nPatching made by the first at 0004\n");
    EXPECT_EQ(result.err, "!! Not applied: register save area 8\n!! Not applied: undone by the third\n");
    EXPECT_EQ(result.image, (bytes{0x26, 0x80, 0x0E, 0xF9, 0x44, 0x04}));
}

// The search skips offsets the plain scan compares; on images and sets made
// to collide often, both must leave the same bytes and the same report.
TEST(ApplyPatchSet, AgreesWithThePlainScanOnGeneratedImages) {
    std::mt19937 random(20261222);
    for (int round = 0; round < 600; ++round) {
        const int alphabet = 2 + static_cast<int>(random() % 4);
        auto byte = [&] { return static_cast<std::uint8_t>(0x7E + random() % alphabet); };
        const std::size_t size = round % 50 == 0 ? IMAGE_CAPACITY - random() % 3 : random() % 300;
        bytes content(size);
        for (auto& b : content) b = byte();

        const std::size_t entry_count = round % 100 == 7 ? 600 : 1 + random() % 12;
        std::deque<std::string> labels;
        std::vector<patch_entry> entries;
        for (std::size_t k = 0; k < entry_count; ++k) {
            const std::size_t length = random() % 7;
            bytes pattern(length), replacement(length);
            for (auto& b : pattern) b = byte();
            for (auto& b : replacement) b = byte();
            labels.push_back("entry " + std::to_string(k));
            entries.push_back(entry_of(labels.back(), pattern, replacement));
        }

        const two_ways result = apply_both_ways(image_with(content), {entries.data(), entries.size()});
        ASSERT_EQ(valid_bytes(result.engine), valid_bytes(result.plain)) << "round " << round;
        ASSERT_EQ(result.engine_report, result.plain_report) << "round " << round;
    }
}

// Images where one pair of bytes fills a full image, where a set has more
// candidates than a small list holds, so that classes leave it, and where
// replacements keep making candidates for a later entry, thousands of them.
TEST(ApplyPatchSet, AgreesWithThePlainScanWhereCandidatesAbound) {
    const bytes spread = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    const bytes prefixed_moves = {0x26, 0xA0, 0x26, 0xA0, 0x26, 0xA0, 0x26, 0xA0};
    struct abounding {
        const char* what;
        bytes unit;
        std::vector<patch_entry> entries;
    };
    const abounding cases[] = {
        {"one pair throughout", {0x26, 0xA0},
         {entry_of("rare", {0x26, 0xA0, 0x00}, {0x26, 0xA0, 0x01}), entry_of("everywhere", {0x26, 0xA0}, {0x26, 0xA2}),
          entry_of("made by everywhere", {0xA2, 0x26}, {0xA2, 0x27})}},
        {"many pairs, each often", {0x26, 0xA0, 0x26, 0xA2, 0x81, 0xC7, 0x90},
         {entry_of("a", {0x26, 0xA0, 0x26}, {0x26, 0xA1, 0x26}), entry_of("b", {0x26, 0xA2, 0x81}, {0x26, 0xA3, 0x81}),
          entry_of("c", {0x81, 0xC7, 0x90}, {0x81, 0xC6, 0x90}), entry_of("d", {0xA1, 0x26, 0xA3}, {0xA1, 0x26, 0xA4}),
          entry_of("e", {0xC6, 0x90, 0x26}, {0xC6, 0x91, 0x26})}},
        {"candidates made by replacing", spread,
         {entry_of("spreads", spread, prefixed_moves), entry_of("moves", {0x26, 0xA0, 0x26}, {0x26, 0xA2, 0x26}),
          entry_of("moved", {0xA2, 0x26}, {0xA3, 0x26})}},
    };
    for (const abounding& c : cases) {
        for (const std::size_t size : {std::size_t{3000}, IMAGE_CAPACITY}) {
            bytes content;
            while (content.size() < size) content.insert(content.end(), c.unit.begin(), c.unit.end());
            content.resize(size);
            const two_ways result = apply_both_ways(image_with(content), {c.entries.data(), c.entries.size()});
            ASSERT_EQ(valid_bytes(result.engine), valid_bytes(result.plain)) << c.what << ", " << size << " bytes";
            ASSERT_EQ(result.engine_report, result.plain_report) << c.what << ", " << size << " bytes";
        }
    }
}

// Each replacement of "AA BB" makes a "CC 11" one byte on, so the list
// grows by an offset at each match; once it is full, the class being
// scanned has the most offsets and leaves the list in the middle of its own
// scan. The counts step by less than half, so that one of them fills a
// list of any size that way.
TEST(ApplyPatchSet, AgreesWithThePlainScanWhenAClassLeavesTheListDuringItsScan) {
    const std::vector<patch_entry> entries = {entry_of("grows", {0xAA, 0xBB}, {0xAA, 0xCC}),
                                              entry_of("grown", {0xCC, 0x11}, {0xCC, 0x12})};
    for (std::size_t count = 64; count * 4 <= IMAGE_CAPACITY; count = count * 7 / 5) {
        bytes content;
        for (std::size_t k = 0; k < count; ++k) content.insert(content.end(), {0xAA, 0xBB, 0x11, 0x00});
        const two_ways result = apply_both_ways(image_with(content), {entries.data(), entries.size()});
        ASSERT_EQ(valid_bytes(result.engine), valid_bytes(result.plain)) << count << " matches";
        ASSERT_EQ(result.engine_report, result.plain_report) << count << " matches";
    }
}

// The shipped sets on images stitched from pieces of their own patterns and
// replacements, so that entries keep finding what earlier ones wrote.
TEST(ApplyPatchSet, AgreesWithThePlainScanForTheShippedSets) {
    std::mt19937 random(800600);
    for (const variant_profile* profile : {&ega_variant, &vga_variant}) {
        const patch_set set = profile->patch_set;
        for (int round = 0; round < 40; ++round) {
            bytes content;
            const std::size_t size = round == 0 ? IMAGE_CAPACITY : 1 + random() % 4000;
            while (content.size() < size) {
                const patch_entry& entry = set.entries[random() % set.count];
                const std::uint8_t* piece = random() % 2 ? entry.pattern : entry.replacement;
                const std::size_t from = random() % 3 == 0 ? random() % entry.length : 0;
                content.insert(content.end(), piece + from, piece + entry.length);
                if (random() % 4 == 0) content.push_back(static_cast<std::uint8_t>(random()));
            }
            content.resize(size);

            const two_ways result = apply_both_ways(image_with(content), set);
            ASSERT_EQ(valid_bytes(result.engine), valid_bytes(result.plain))
                << profile->source_driver << " round " << round;
            ASSERT_EQ(result.engine_report, result.plain_report) << profile->source_driver << " round " << round;
        }
    }
}

}  // namespace
}  // namespace mkvesa::testing
