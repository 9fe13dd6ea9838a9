#include "failure_words.h"

#include <string_view>

#include "message.h"
#include "name_rules.h"
#include "platform.h"

namespace mkvesa {
namespace {

enum class run_step : std::uint8_t { convert_driver, copy_file };

constexpr run_step step_of(std::size_t file) {
    return file == DRIVER_SOURCE || file == DRIVER_TARGET ? run_step::convert_driver : run_step::copy_file;
}

constexpr bool is_target(std::size_t file) {
    return file >= DRIVER_TARGET;
}

// One message: the variant's own sentence, or the words around a name. A
// same-file message puts the file the target matched before the opening.
struct failure_words {
    run_step step;
    bool on_target;
    failure_kind kind;
    std::string_view variant_profile::*variant_sentence;
    const char* opening;  // a pointer, not a view: half the room in a 64 KB program
    const char* closing;
};

constexpr run_step CONVERTING_DRIVER = run_step::convert_driver;
constexpr run_step COPYING_COMPANION = run_step::copy_file;
constexpr bool SOURCE = false;
constexpr bool TARGET = true;

// The driver's step speaks in the variant's sentences and names files in
// capitals, with a full stop; a companion's copy names them as given.
// clang-format off
constexpr failure_words failure_table[] = {
    {CONVERTING_DRIVER, SOURCE, failure_kind::cannot_open,  &variant_profile::read_error_text,   "",                    ""},
    {CONVERTING_DRIVER, SOURCE, failure_kind::cannot_read,  &variant_profile::read_error_text,   "",                    ""},
    {CONVERTING_DRIVER, SOURCE, failure_kind::too_large,    &variant_profile::too_large_text,    "",                    ""},
    {CONVERTING_DRIVER, TARGET, failure_kind::cannot_open,  &variant_profile::create_error_text, "",                    ""},
    {CONVERTING_DRIVER, TARGET, failure_kind::same_file,    nullptr,                             " and ",               " are the same file.\n"},
    {CONVERTING_DRIVER, TARGET, failure_kind::cannot_write, &variant_profile::write_error_text,  "",                    ""},
    {COPYING_COMPANION, SOURCE, failure_kind::cannot_open,  nullptr,                             "Cannot open ",        "\n"},
    {COPYING_COMPANION, SOURCE, failure_kind::cannot_read,  nullptr,                             "Could not read ",     "\n"},
    {COPYING_COMPANION, TARGET, failure_kind::cannot_open,  nullptr,                             "Cannot open ",        "\n"},
    {COPYING_COMPANION, TARGET, failure_kind::same_file,    nullptr,                             " and ",               " are the same file\n"},
    {COPYING_COMPANION, TARGET, failure_kind::cannot_write, nullptr,                             "Could not write to ", "\n"},
};
// clang-format on

// Raw loops: the standard algorithms are constexpr only from C++20. Which
// failures each step returns is the table itself, and the run's tests make
// each row's failure happen; here no two rows may word the same one.
constexpr bool each_failure_has_one_row() {
    constexpr std::size_t rows = sizeof failure_table / sizeof failure_table[0];
    for (std::size_t a = 0; a < rows; ++a) {
        for (std::size_t b = a + 1; b < rows; ++b) {
            const failure_words& first = failure_table[a];
            const failure_words& second = failure_table[b];
            if (first.step == second.step && first.on_target == second.on_target && first.kind == second.kind) {
                return false;
            }
        }
    }
    return true;
}

static_assert(each_failure_has_one_row(), "no two rows word the same failure of the same step");

platform::file_name shown_name(const char* given, run_step step) {
    platform::file_name shown = platform::name_as_given(given);
    if (step == CONVERTING_DRIVER) platform::make_upper_case(shown);
    return shown;
}

}  // namespace

int report_failure(const variant_profile& profile, run_failure failure, platform::console words_to) {
    if (failure.kind == failure_kind::none) return 0;
    platform::note_stopped(static_cast<std::uint8_t>(failure.kind), failure.file);
    const run_step step = step_of(failure.file);
    // Named in capitals at every step, as the driver's step names its files;
    // only where a host can tell a console stream's file at all.
    if constexpr (platform::CONSOLE_MAY_BE_A_FILE) {
        if (failure.kind == failure_kind::standard_output || failure.kind == failure_kind::standard_error) {
            const platform::file_name file =
                shown_name(run_file_names(profile)[failure.file], CONVERTING_DRIVER);
            write_message(words_to,
                          {file.text.data(), failure.kind == failure_kind::standard_output
                                                 ? " is the run's standard output.\n"
                                                 : " is the run's standard error.\n"});
            return 1;
        }
    }
    for (const failure_words& words : failure_table) {
        if (words.step != step || words.on_target != is_target(failure.file) || words.kind != failure.kind)
            continue;
        if (words.variant_sentence != nullptr) {
            write_message(words_to, {profile.*words.variant_sentence});
            break;
        }
        const std::array<const char*, RUN_FILES> names = run_file_names(profile);
        const platform::file_name file = shown_name(names[failure.file], step);
        const platform::file_name matched = failure.kind == failure_kind::same_file
                                                ? shown_name(names[failure.matched], step)
                                                : platform::file_name{};
        write_message(words_to,
                      {matched.text.data(), words.opening, file.text.data(), words.closing});
        break;
    }
    return 1;
}

void note_incomplete(const char* given, std::size_t target) {
    if constexpr (platform::NAMES_INTERRUPTED_TARGETS) {
        const run_step step = step_of(target);
        const platform::file_name shown = shown_name(given, step);
        platform::note_incomplete(
            {"Interrupted: ", shown.text.data(), " is incomplete", step == CONVERTING_DRIVER ? ".\n" : "\n"});
    }
}

}  // namespace mkvesa
