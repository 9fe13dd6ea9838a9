// The engine against the plain scan it must agree with, on full-size images
// of three kinds. Before timing, each case checks that both leave the same
// bytes and print the same report lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver_sets.h"
#include "ega_variant.h"
#include "files.h"
#include "libc_console.h"
#include "plain_scan.h"
#include "vga_variant.h"

namespace {

using namespace mkvesa;
using namespace mkvesa::testing;

enum class filler { planted, assembled, zeros, first_bytes, last_bytes };

driver_image make_image(const variant_profile& profile, filler kind) {
    bytes content;
    switch (kind) {
        case filler::planted:
            content = make_sample_driver(profile, 0xBE7C, IMAGE_CAPACITY);
            break;
        case filler::assembled:
            content = make_assembled_driver(profile, 0xA55E, IMAGE_CAPACITY);
            break;
        case filler::zeros:
            content.assign(IMAGE_CAPACITY, 0);
            break;
        case filler::first_bytes:
            content = make_pattern_pair_driver(profile, false);
            break;
        case filler::last_bytes:
            // The worst this search meets.
            content = make_pattern_pair_driver(profile, true);
            break;
    }
    driver_image image{};
    std::memcpy(image.bytes.data(), content.data(), content.size());
    image.size = static_cast<std::uint16_t>(content.size());
    return image;
}

// Opened on the first call and then shared by every benchmark; it stays open until the program
// ends.
std::FILE* null_stream() {
    static std::FILE* sink = std::fopen("/dev/null", "w");
    return sink;
}

// The scan is a template argument, so both are timed by one and the same loop and differ only in
// the function called.
template <void (*apply)(driver_image&, patch_set)>
void run(benchmark::State& state, const variant_profile& profile, filler kind) {
    const driver_image original = make_image(profile, kind);
    driver_image image;
    // Done before the timed loop, so that the report lines of the many iterations do not flood the
    // benchmark's own table.
    platform::redirect_console(null_stream(), null_stream());
    for (auto _ : state) {
        // Patching changes the image in place, so each iteration needs a fresh copy; without it,
        // later iterations would search an already patched image. The copy is timed for both
        // scans, which draws their ratio slightly towards 1.
        image = original;
        apply(image, profile.patch_set);
        benchmark::DoNotOptimize(image.bytes.data());
    }
    // Counts the full capacity for each iteration, whatever size the image has.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * IMAGE_CAPACITY);
}

// Takes the profile by pointer because RegisterBenchmark keeps its own copies of the extra
// arguments; this way only the pointer is copied.
void engine(benchmark::State& state, const variant_profile* profile, filler kind) {
    run<apply_patch_set>(state, *profile, kind);
}

void literal(benchmark::State& state, const variant_profile* profile, filler kind) {
    run<plain_apply_patch_set>(state, *profile, kind);
}

struct bench_case {
    const char* name;
    const variant_profile* profile;
    filler kind;
};

const bench_case cases[] = {
    {"ega/planted", &ega_variant, filler::planted},
    {"ega/assembled", &ega_variant, filler::assembled},
    {"ega/zeros", &ega_variant, filler::zeros},
    {"ega/first_bytes", &ega_variant, filler::first_bytes},
    {"ega/last_bytes", &ega_variant, filler::last_bytes},
    {"vga/planted", &vga_variant, filler::planted},
    {"vga/assembled", &vga_variant, filler::assembled},
    {"vga/zeros", &vga_variant, filler::zeros},
    {"vga/first_bytes", &vga_variant, filler::first_bytes},
    {"vga/last_bytes", &vga_variant, filler::last_bytes},
};

// Both must leave the same image and print the same lines, in the same order.
bool agree(const bench_case& c) {
    const two_ways result = apply_both_ways(make_image(*c.profile, c.kind), c.profile->patch_set);
    const std::string& lines = result.engine_report;
    std::printf("%-16s %6zu report lines\n", c.name,
                static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')));
    return result.agree();
}

// Prints the time of the plain scan over the engine's for each case.
// Plain text, with no colour escapes, so that logs read as they print.
class speedup_reporter : public benchmark::ConsoleReporter {
   public:
    speedup_reporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // A later run under the same name replaces the earlier time.
        for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nspeed-up of the engine over the plain scan\n");
        for (const bench_case& c : cases) {
            // A name with no recorded time, as when a filter left it out, reads as 0 here, and the
            // test below then skips the line rather than divide by zero. With 50 for the engine
            // and 400 for the plain scan, the line shows 8.0x.
            const double fast = times_["engine/" + std::string(c.name)];
            const double plain = times_["literal/" + std::string(c.name)];
            if (fast > 0) std::printf("%-16s %8.1fx\n", c.name, plain / fast);
        }
    }

   private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    // Every case is checked before the program gives up, so one run names all that disagree, and
    // nothing is timed unless all agree.
    bool all_agree = true;
    for (const bench_case& c : cases) {
        if (!agree(c)) {
            std::fprintf(stderr, "%s: the engine and the plain scan disagree\n", c.name);
            all_agree = false;
        }
    }
    if (!all_agree) return 1;

    for (const bench_case& c : cases) {
        benchmark::RegisterBenchmark(("engine/" + std::string(c.name)).c_str(), engine, c.profile, c.kind);
        benchmark::RegisterBenchmark(("literal/" + std::string(c.name)).c_str(), literal, c.profile, c.kind);
    }
    benchmark::Initialize(&argc, argv);
    speedup_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
