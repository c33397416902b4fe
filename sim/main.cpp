// dunmere-sim: boot a boot image on the simulated board.
// Console bytes go to stdout as they arrive; the report goes to stderr
// (or --report FILE), as text or, with --json, as JSON.
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "sim/board.h"
#include "sim/command_line.h"
#include "sim/report_file.h"
#include "tools/common/errors.h"
#include "tools/common/standard_streams.h"
#include "tools/common/stop_signals.h"

namespace {

using namespace dunmere::sim;

constexpr int exit_input = 1;
constexpr int exit_output = 5;
constexpr int exit_simulator = 6;

int exit_status(const report& r) {
    switch (r.reason) {
    case stop_reason::kernel_entered: return 0;
    case stop_reason::halted: return r.kernel_was_entered ? 0 : 2;
    case stop_reason::budget: return 3;
    case stop_reason::fault:
    case stop_reason::returned: return 4;
    }
    return 4;
}

// The run and its outputs; an error thrown here has no report.
int simulate(const command_line& c) {
    board b(c.opt);
    b.load_boot_image_file(c.image);
    // Opened once the engine runs and the image is in: a failure before
    // has no report file to remove.
    std::optional<report_file> out;
    if (!c.report_path.empty()) out.emplace(c.report_path, c.image);
    const report r = b.run();
    const std::string text = c.json ? to_json(r, c.full) : to_text(r);
    int status = exit_status(r);
    if (out) {
        try {
            out->write(text);
        } catch (const output_error& e) {
            std::fprintf(stderr, "dunmere-sim: %s\n", e.what());
            status = exit_output;
        }
    } else if (std::fputs(text.c_str(), stderr) == EOF || std::fflush(stderr) != 0) {
        status = exit_output;  // nowhere left to say so
    }
    if (b.echo_error()) {
        std::fprintf(stderr, "dunmere-sim: standard output: cannot write the console: %s (%llu of %llu bytes written)\n",
                     std::strerror(b.echo_error()), static_cast<unsigned long long>(b.echoed_bytes()),
                     static_cast<unsigned long long>(r.console_bytes));
        status = exit_output;
    }
    return status;
}

int run(int argc, char** argv) {
    command_line c;
    try {
        c = parse_command_line(argc, argv);
    } catch (const dunmere::common::usage_error& e) {
        std::fprintf(stderr, "dunmere-sim: %s\n%s", e.what(), usage_text);
        return exit_input;
    }
    if (c.help) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    // Every message is the tool's own and names the file: a refusal names
    // the one it is about, a failure of the simulator the image it ran.
    const char* image = c.image.c_str();
    try {
        return simulate(c);
    } catch (const dunmere::common::refused& e) {
        std::fprintf(stderr, "dunmere-sim: %s\n", e.what());
        return exit_input;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "dunmere-sim: %s: the simulator failed: out of memory\n", image);
    } catch (const simulator_error& e) {
        std::fprintf(stderr, "dunmere-sim: %s: the simulator failed: %s\n", image, e.what());
    } catch (...) {
        std::fprintf(stderr, "dunmere-sim: %s: the simulator failed: an unexpected error\n", image);
    }
    return exit_simulator;
}

}  // namespace

int main(int argc, char** argv) {
    dunmere::common::guard_standard_descriptors();
    dunmere::common::install_stop_handler();
    int status = run(argc, argv);
    // A lost output outranks the run's outcome, not a refusal or failure
    // that already says the run gave nothing.
    if (!dunmere::common::close_standard_streams("dunmere-sim") && status != exit_input && status != exit_simulator)
        status = exit_output;
    return status;
}
