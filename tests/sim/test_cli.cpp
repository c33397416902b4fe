// dunmere-sim as a user runs it: console bytes on stdout, the report on
// stderr or in a file, and one exit status per kind of stop.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "sim_programs.h"
#include "start/memory_map.h"

namespace {

// The outcome of one tool run. A status of -1 means that the pipe could not be opened or that the
// command did not exit normally, so it matches none of the statuses expected below.
struct result {
    int status;
    std::string out;
};

result run(const std::string& args) {
    // The shell splits args into words, so a path holding a space would arrive as two arguments.
    // Dropping stderr also drops a report printed there, which leaves only console bytes in out.
    const std::string cmd = std::string(DUNMERE_SIM_CLI) + " " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    result r{-1, {}};
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // pclose waits for the command, so the pipe is read to its end first; a tool still writing
    // could otherwise be cut off.
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(SimCli, ExitStatusPerStop) {
    using sim_test::program_path;
    // Status 0 covers a stop at the kernel's entry and a halt after it, 2 a halt with no kernel
    // entered, 3 a spent budget, 4 both a fault (s0=0) and a return to the caller (s0=10), and 1
    // bad usage or a refused image. Of the --enter addresses, load_base + 2 is not word-aligned
    // and link_base - 4 overlaps the range the loader copies itself to.
    struct { std::string args; int status; } cases[] = {
        {program_path("relocate"), 0},
        {"--run-kernel " + program_path("relocate"), 0},
        {program_path("uart"), 2},
        {"--reg s0=9 --budget 5000 " + program_path("faults"), 3},
        {"--reg s0=0 " + program_path("faults"), 4},
        {"--reg s0=10 " + program_path("faults"), 4},
        {"--bogus " + program_path("uart"), 1},
        {"--enter " + std::to_string(dunmere::load_base + 2) + " " + program_path("uart"), 1},
        {"--enter " + std::to_string(dunmere::link_base - 4) + " " + program_path("relocate"), 1},
        {program_path("no-such-program"), 1},
        {"", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.args).status, c.status) << c.args;
}

TEST(SimCli, ConsoleOnStdoutAndJsonReport) {
    const std::string report = std::string(DUNMERE_SIM_PROGRAMS) + "/cli-report." + std::to_string(getpid()) + ".json";
    const result r = run("--json --report " + report + " --run-kernel " + sim_test::program_path("relocate"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    const auto json = sim_test::read_file(report);
    // Removed before the checks, so that a failed one leaves no file behind.
    unlink(report.c_str());
    const std::string j(json.begin(), json.end());
    EXPECT_NE(j.find("\"reason\": \"halted\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"kernel_was_entered\": true"), std::string::npos) << j;
    char entry[64];
    std::snprintf(entry, sizeof entry, "\"kernel_entry_pc\": \"0x%08x\"", dunmere::load_base);
    EXPECT_NE(j.find(entry), std::string::npos) << j;

    const result u = run(sim_test::program_path("uart"));
    EXPECT_EQ(u.out, std::string("Hi\n\x80", 4));
}

// The report file's text (the report of one run, into the build's folder
// of programs, under a name of this process's own).
std::string report_of(const std::string& args, int status) {
    const std::string path = std::string(DUNMERE_SIM_PROGRAMS) + "/cli-report." + std::to_string(getpid()) + ".txt";
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_EQ(run("--report " + path + " " + args).status, status) << args;
    const auto bytes = sim_test::read_file(path);
    unlink(path.c_str());
    return {bytes.begin(), bytes.end()};
}

TEST(SimCli, TextReportCountsWithTheirScope) {
    using sim_test::program_path;
    // tests/sim/programs/cache.S: its events, cache operations per op.
    const std::string cache = report_of(program_path("cache"), 2);
    // Four lines with two operations each, plus one more 0x15 at the last word of the 128 bytes,
    // make 9; that extra one ends at 0x80070000 + 0x7c.
    EXPECT_NE(cache.find("\nloader events up to kernel entry: 3 CP0 writes, 9 cache operations, 1 sync, "
                         "1 barrier (ehb)\n"
                         "  cache op 0x10: 4 operations, first at 0x80070000, last at 0x80070060\n"
                         "  cache op 0x15: 5 operations, first at 0x80070000, last at 0x8007007c\n"
                         "console, whole run: 0 bytes\nUART, whole run: 0 stores, 0 status reads\n"),
              std::string::npos)
        << cache;
    const std::string uart = report_of("--no-console " + program_path("uart"), 2);
    // Each of the 4 characters polls the status before and after its store, hence 8 reads. The
    // bytes are counted even with --no-console.
    EXPECT_NE(uart.find("\nconsole, whole run: 4 bytes\nUART, whole run: 4 stores, 8 status reads\n"),
              std::string::npos)
        << uart;

    // The budget, exactly; and counts past what the JSON lists keep are
    // exact in the text, which lists nothing and so leaves nothing out.
    EXPECT_NE(report_of("--budget 5 " + program_path("relocate"), 3).find("\ninstructions: 5\n"), std::string::npos);
    // At three instructions per sync, this budget gives about 100000 syncs, well past the 65536
    // events a list keeps.
    const std::string loop = "--budget 300000 --reg s0=0 " + program_path("loops");
    const std::string text = report_of(loop, 3), json = report_of("--json " + loop, 3),
                      full = report_of("--json --full " + loop, 3);
    const size_t at = json.find("\"syncs\": ");
    ASSERT_NE(at, std::string::npos) << json;
    const uint64_t syncs = std::stoull(json.substr(at + 9));
    // Also keeps the subtraction of 65536 below from wrapping.
    EXPECT_GT(syncs, 65536u);
    EXPECT_NE(text.find(", " + std::to_string(syncs) + " syncs, "), std::string::npos) << text;
    EXPECT_EQ(text.find("left out"), std::string::npos) << text;
    // The JSON says what it left out of each list it holds.
    EXPECT_EQ(json.find("\"events_left_out\""), std::string::npos) << json;
    EXPECT_NE(full.find("\"events_left_out\": " + std::to_string(syncs - 65536) + ","), std::string::npos) << full;
}

TEST(SimCli, OfAnOptionGivenTwiceTheLaterCounts) {
    using sim_test::program_path;
    // a0 is register 4, so all three spellings set the same register. The last row checks that
    // setting another register leaves s0 alone.
    const struct { std::string args, shows; } cases[] = {
        {"--reg a0=5 --a0 7", "a0 00000007"},
        {"--a0 7 --reg a0=5", "a0 00000005"},
        {"--a0 7 --reg 4=6", "a0 00000006"},
        {"--reg s0=1 --reg s0=2 --a0 3", "s0 00000002"},
    };
    for (const auto& c : cases) {
        const std::string r = report_of(c.args + " " + program_path("relocate"), 0);
        EXPECT_NE(r.find(c.shows), std::string::npos) << c.args << ":\n" << r;
    }
}

}  // namespace
