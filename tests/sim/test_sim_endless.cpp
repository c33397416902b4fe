// dunmere-sim on runs that never end by themselves (tests/sim/programs/
// loops.S): its memory and its report stay the same size whatever the
// instruction budget, with exact counts, and a stop signal leaves no report
// file it created behind and an older one as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "sim_programs.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

using namespace dunmere::testing;

namespace {

constexpr uint64_t kept = 65536;  // events, UART accesses and console bytes in the report, each

// The number right after `key` in a report.
uint64_t number_after(const std::string& report, const std::string& key) {
    const size_t at = report.find(key);
    if (at == std::string::npos) ADD_FAILURE() << "no '" << key << "' in the report";
    return at == std::string::npos ? 0 : std::stoull(report.substr(at + key.size()));
}

std::string file_text(const std::string& path) {
    const auto bytes = sim_test::read_file(path);
    return {bytes.begin(), bytes.end()};
}

struct loop_row {
    std::string name;
    std::vector<std::string> args;  // "@" stands for the run's directory
    std::string report;             // the report file, or "" for stderr
    std::string counted;            // the report's key for the loop's count
    uint64_t listed;                // how many of them the lists hold besides that count
    uint64_t per_count;             // instructions per counted item
};

TEST(SimEndless, MemoryAndReportDoNotGrowWithTheBudget) {
    // Unbounded, a tenth of the larger budget already took over 150 MB.
    const uint64_t small = under_address_sanitizer ? 2'000'000 : 10'000'000;
    const uint64_t large = 10 * small;
    const std::vector<loop_row> rows = {
        {"sync loop", {"--no-console", "--json", "--reg", "s0=0"}, "", "\"syncs\": ", 0, 3},
        {"CP0 EPC writes, full JSON report", {"--json", "--full", "--report", "@/r.json", "--reg", "s0=1"}, "@/r.json",
         "\"cp0_writes_left_out\": ", kept, 3},
        {"kernel storing to the UART", {"--run-kernel", "--no-console", "--json", "--full", "--reg", "s0=2"}, "",
         "\"console_left_out\": ", kept, 13},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        uint64_t peak[2], size[2];
        for (int i = 0; i < 2; ++i) {
            const uint64_t budget = i ? large : small;
            SCOPED_TRACE(budget);
            temp_dir dir;
            const std::string d = dir.path.string();
            std::vector<std::string> argv{DUNMERE_SIM_CLI, "--budget", std::to_string(budget)};
            for (const auto& a : row.args) argv.push_back(a[0] == '@' ? d + a.substr(1) : a);
            argv.push_back(sim_test::program_path("loops"));
            const child_run r = run_child(argv, sim_test::sim_memory_cap);
            ASSERT_EQ(r.status, 3) << r.err;
            const std::string report = row.report.empty() ? r.err : file_text(d + row.report.substr(1));
            peak[i] = r.peak_kib;
            size[i] = report.size();
            // The counts stay exact: every iteration of the loop is in them.
            const uint64_t instructions = number_after(report, "\"instructions\": ");
            const uint64_t iterations = number_after(report, row.counted) + row.listed;
            EXPECT_LE(instructions, budget);
            EXPECT_GE(instructions + 2 * row.per_count, budget);
            EXPECT_LE(iterations * row.per_count, instructions + row.per_count) << report.substr(0, 2000);
            EXPECT_GE(iterations * row.per_count + 3 * row.per_count, instructions) << report.substr(0, 2000);
        }
        EXPECT_LE(peak[1], peak[0] + 8 * 1024) << "peak resident KiB at budgets " << small << " and " << large;
        EXPECT_LE(size[1], size[0] + 64) << "report bytes";
        EXPECT_LE(size[1], 16u << 20) << "report bytes";
    }
}

// Starts dunmere-sim with stdout on a pipe, stderr on /dev/null.
pid_t start_sim(const std::vector<std::string>& argv, int* stdout_fd) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        // Whatever the test runner ignores or holds, the tool starts with the defaults.
        for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(out[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    *stdout_fd = out[0];
    return pid;
}

struct signal_row {
    std::string name;
    int sig;  // SIGPIPE: the test closes its end of stdout instead
    bool older_report;
};

TEST(SimEndless, StopSignalRemovesACreatedReportAndKeepsAnOlderOne) {
    const std::vector<signal_row> rows = {
        {"SIGPIPE, created", SIGPIPE, false}, {"SIGTERM, created", SIGTERM, false},
        {"SIGINT, created", SIGINT, false},   {"SIGHUP, created", SIGHUP, false},
        {"SIGPIPE, older", SIGPIPE, true},    {"SIGTERM, older", SIGTERM, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        temp_dir dir;
        const std::string report = dir.path.string() + "/r.txt";
        if (row.older_report) std::ofstream(report) << "older report";
        const auto before = snapshot(dir.path);

        int out = -1;
        const pid_t pid = start_sim({DUNMERE_SIM_CLI, "--run-kernel", "--reg", "s0=2", "--report", report,
                                     sim_test::program_path("loops")},
                                    &out);
        ASSERT_GT(pid, 0);
        // The first console byte: the run is under way, its report file open.
        char first = 0;
        EXPECT_EQ(read(out, &first, 1), 1);
        EXPECT_EQ(first, 'x');
        if (row.sig == SIGPIPE) close(out);
        else kill(pid, row.sig);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        if (row.sig != SIGPIPE) close(out);
        EXPECT_TRUE(WIFSIGNALED(st)) << "exit status " << WEXITSTATUS(st);
        if (WIFSIGNALED(st)) EXPECT_EQ(WTERMSIG(st), row.sig);
        EXPECT_EQ(snapshot(dir.path), before);
    }
}

}  // namespace
