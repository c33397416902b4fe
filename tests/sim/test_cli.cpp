// dunmere-sim as a user runs it: console bytes on stdout, the report on
// stderr or in a file, and one exit status per kind of stop.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "sim_programs.h"
#include "start/memory_map.h"

namespace {

struct result {
    int status;
    std::string out;
};

// The command goes through the shell, which splits args at spaces and discards stderr. A status of
// -1 means that the tool could not be started or did not exit normally, and no case expects it.
result run(const std::string& args) {
    const std::string cmd = std::string(DUNMERE_SIM_CLI) + " " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    result r{-1, {}};
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // Output is read to its end first, so the tool is not left writing into a closed pipe.
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(SimCli, ExitStatusPerStop) {
    using sim_test::program_path;
    // 0 means the kernel was entered, even if it then ran to its halt loop; 2 is a halt without a
    // kernel, 3 the budget, 4 a fault or a return, and 1 bad input.
    struct { std::string args; int status; } cases[] = {
        {program_path("relocate"), 0},
        {"--run-kernel " + program_path("relocate"), 0},
        {program_path("uart"), 2},
        {"--reg s0=9 --budget 5000 " + program_path("faults"), 3},
        {"--reg s0=0 " + program_path("faults"), 4},
        {"--reg s0=10 " + program_path("faults"), 4},
        {"--bogus " + program_path("uart"), 1},
        {"--enter " + std::to_string(dunmere::load_base + 2) + " " + program_path("uart"), 1},
        {program_path("no-such-program"), 1},
        {"", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.args).status, c.status) << c.args;
}

TEST(SimCli, ConsoleOnStdoutAndJsonReport) {
    const std::string report = std::string(DUNMERE_SIM_PROGRAMS) + "/cli-report.json";
    // The report goes to a file, so stdout holds console bytes alone, and this program prints
    // none.
    const result r = run("--json --report " + report + " --run-kernel " + sim_test::program_path("relocate"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    const auto json = sim_test::read_file(report);
    const std::string j(json.begin(), json.end());
    EXPECT_NE(j.find("\"reason\": \"halted\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"kernel_was_entered\": true"), std::string::npos) << j;
    char entry[64];
    std::snprintf(entry, sizeof entry, "\"kernel_entry_pc\": \"0x%08x\"", dunmere::load_base);
    EXPECT_NE(j.find(entry), std::string::npos) << j;

    // The byte 0x80 must pass through unchanged.
    const result u = run(sim_test::program_path("uart"));
    EXPECT_EQ(u.out, std::string("Hi\n\x80", 4));
}

}  // namespace
