// The documents that list the console's failure messages, held to the
// program's own words: each message the failure table words, as the run
// prints it, stands in the README, the man page and both README.TXT files.
// A companion's name is a placeholder there (<name> in the README and the
// README.TXT files, an italic name in the man page); the driver's step
// names its own files.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ega_variant.h"
#include "failure_words.h"
#include "memory_files.h"
#include "platform.h"

namespace {

using mkvesa::failure_kind;
using mkvesa::run_failure;

std::string text_of(const std::string& path) {
    std::ifstream in(std::string(MKVESA_SOURCE_DIR) + "/" + path, std::ios::binary);
    std::ostringstream read;
    read << in.rdbuf();
    return read.str();
}

// What the run prints for `failure`, without its line's end.
std::string printed(run_failure failure) {
    mkvesa::platform::reset_files();
    mkvesa::report_failure(mkvesa::ega_variant, failure);
    const std::string_view record = mkvesa::platform::console_record();
    std::string text;
    for (std::size_t at = 0; at + 3 <= record.size();) {
        const std::size_t length = static_cast<unsigned char>(record[at + 1]) |
                                   (static_cast<std::size_t>(static_cast<unsigned char>(record[at + 2])) << 8U);
        text.append(record.substr(at + 3, length));
        at += 3 + length;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string replaced(std::string text, const std::string& name, const std::string& by) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + by.size()))
        text.replace(at, name.size(), by);
    return text;
}

// A document's placeholders for a companion's name, for the file it is
// the same as, and for that target.
struct placeholders {
    std::string name;
    std::string file;
    std::string target;
};

// Every message of the failure table, as a document words it.
std::vector<std::string> messages(const placeholders& words) {
    std::vector<std::string> all;
    for (const run_failure failure : {
             run_failure{failure_kind::cannot_open, mkvesa::DRIVER_SOURCE, 0},
             run_failure{failure_kind::too_large, mkvesa::DRIVER_SOURCE, 0},
             run_failure{failure_kind::cannot_open, mkvesa::DRIVER_TARGET, 0},
             run_failure{failure_kind::cannot_write, mkvesa::DRIVER_TARGET, 0},
             run_failure{failure_kind::same_file, mkvesa::DRIVER_TARGET, mkvesa::DRIVER_SOURCE},
         }) {
        all.push_back(printed(failure));
    }
    const std::string source = mkvesa::ega_variant.companions[0].source;
    const std::string target = mkvesa::ega_variant.companions[0].target;
    all.push_back(replaced(printed({failure_kind::cannot_open, mkvesa::GRB_SOURCE, 0}), source, words.name));
    all.push_back(replaced(printed({failure_kind::cannot_read, mkvesa::GRB_SOURCE, 0}), source, words.name));
    all.push_back(replaced(printed({failure_kind::cannot_open, mkvesa::GRB_TARGET, 0}), target, words.name));
    all.push_back(replaced(printed({failure_kind::cannot_write, mkvesa::GRB_TARGET, 0}), target, words.name));
    all.push_back(replaced(replaced(printed({failure_kind::same_file, mkvesa::GRB_TARGET, mkvesa::GRB_SOURCE}),
                                    target, words.target),
                           source, words.file));
    return all;
}

// The README's messages: each in backquotes, on one line.
std::set<std::string> quoted_in(const std::string& text) {
    std::set<std::string> found;
    const std::regex quoted("`([^`]+)`");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        for (auto match = std::sregex_iterator(line.begin(), line.end(), quoted); match != std::sregex_iterator();
             ++match)
            found.insert((*match)[1]);
    }
    return found;
}

// A README.TXT's messages: each on a line of its own, indented.
std::set<std::string> lines_in(const std::string& text) {
    std::set<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        found.insert(line.substr(std::min(line.find_first_not_of(' '), line.size())));
    }
    return found;
}

// The man page's messages: each the text of a font macro (.B, .BI, .IB),
// its arguments joined as roff joins them, the driver's names filled in.
std::set<std::string> macros_in(std::string text) {
    text = replaced(replaced(text, "@MAN_SOURCE_UPPER@", "EGAHIRES.DRV"), "@MAN_TARGET_UPPER@", "VESA800E.DRV");
    std::set<std::string> found;
    std::istringstream lines(text);
    const std::regex argument(R"re("([^"]*)"|(\S+))re");
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(".B ", 0) != 0 && line.rfind(".BI ", 0) != 0 && line.rfind(".IB ", 0) != 0) continue;
        const std::string arguments = line.substr(line.find(' ') + 1);
        std::string joined;
        for (auto match = std::sregex_iterator(arguments.begin(), arguments.end(), argument);
             match != std::sregex_iterator(); ++match)
            joined += (*match)[1].matched ? (*match)[1].str() : (*match)[2].str();
        found.insert(joined);
    }
    return found;
}

TEST(Documents, EachFailureMessageStandsInEveryDocumentAsTheRunPrintsIt) {
    struct document {
        const char* path;
        std::set<std::string> messages;
        placeholders words;
    };
    const placeholders angled{"<name>", "<file>", "<target>"};
    const document documents[] = {
        {"README.md", quoted_in(text_of("README.md")), angled},
        {"platform/dos/README.TXT", lines_in(text_of("platform/dos/README.TXT")), angled},
        {"platform/windows/README.TXT", lines_in(text_of("platform/windows/README.TXT")), angled},
        {"man/mkvesa800.1.in", macros_in(text_of("man/mkvesa800.1.in")), {"name", "file", "target"}},
    };
    for (const document& each : documents) {
        for (const std::string& message : messages(each.words))
            EXPECT_EQ(each.messages.count(message), 1U) << each.path << " lacks \"" << message << "\"";
    }
}

}  // namespace
