// dunmere-sim on runs that never end by themselves (tests/sim/programs/
// loops.S): its memory and its report stay the same size whatever the
// instruction budget, with exact counts, and a stop signal leaves no report
// file it created behind and an older one as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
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

// The peak resident size of a process since its exec, in KiB.
uint64_t peak_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
    ADD_FAILURE() << "no VmHWM for process " << pid;
    return 0;
}

struct measured_run {
    int status = -1;
    std::string report, err;
    uint64_t peak_kib = 0;
};

// Runs dunmere-sim, memory capped, with its report into a FIFO of one page
// that is read only once the tool's peak has been taken: a report longer
// than that holds the tool in its write, the run behind it, its memory
// still there. (The peak of a forked child would include what the test
// process itself has resident.)
measured_run run_measured(std::vector<std::string> argv, const std::string& dir) {
    const std::string fifo = dir + "/report", err = dir + "/stderr";
    measured_run m;
    if (mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    const int rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (rd < 0 || fcntl(rd, F_SETPIPE_SZ, 4096) < 0) throw std::runtime_error("report fifo");
    argv.insert(argv.begin() + 1, {"--report", fifo});
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(e, 2);
        cap_child_memory(sim_test::sim_memory_cap);
        execv(args[0], args.data());
        _exit(127);
    }
    pollfd p{rd, POLLIN, 0};
    int st = 0;
    bool exited = false;
    // The first report bytes, or the end of a tool that gave none.
    while (poll(&p, 1, 1000) == 0)
        if ((exited = waitpid(pid, &st, WNOHANG) == pid)) break;
    if (!exited && (p.revents & POLLIN)) m.peak_kib = peak_kib(pid);
    fcntl(rd, F_SETFL, 0);
    char buf[65536];
    for (ssize_t n; (n = read(rd, buf, sizeof buf)) > 0;) m.report.append(buf, size_t(n));
    close(rd);
    if (!exited) waitpid(pid, &st, 0);
    m.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    m.err = file_text(err);
    return m;
}

struct loop_row {
    std::string name;
    std::vector<std::string> args;
    std::string counted;  // the report's key for the loop's count
    uint64_t listed;      // how many of them the lists hold besides that count
    uint64_t per_count;   // instructions per counted item
};

TEST(SimEndless, MemoryAndReportDoNotGrowWithTheBudget) {
    // Unbounded, a tenth of the larger budget already took over 150 MB.
    const uint64_t small = under_address_sanitizer ? 2'000'000 : 10'000'000;
    const uint64_t large = 10 * small;
    const std::vector<loop_row> rows = {
        {"sync loop", {"--no-console", "--reg", "s0=0"}, "\"syncs\": ", 0, 3},
        {"CP0 EPC writes", {"--reg", "s0=1"}, "\"cp0_writes_left_out\": ", kept, 3},
        {"kernel storing to the UART", {"--run-kernel", "--no-console", "--reg", "s0=2"}, "\"console_left_out\": ",
         kept, 13},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        uint64_t peak[2], size[2];
        for (int i = 0; i < 2; ++i) {
            const uint64_t budget = i ? large : small;
            SCOPED_TRACE(budget);
            temp_dir dir;
            std::vector<std::string> argv{DUNMERE_SIM_CLI, "--json", "--full", "--budget", std::to_string(budget)};
            argv.insert(argv.end(), row.args.begin(), row.args.end());
            argv.push_back(sim_test::program_path("loops"));
            const measured_run r = run_measured(argv, dir.path.string());
            ASSERT_EQ(r.status, 3) << r.err;
            ASSERT_GT(r.report.size(), 4096u) << "too short to hold the tool in its write";
            peak[i] = r.peak_kib;
            size[i] = r.report.size();
            // The counts stay exact: every iteration of the loop is in them.
            const uint64_t instructions = number_after(r.report, "\"instructions\": ");
            const uint64_t iterations = number_after(r.report, row.counted) + row.listed;
            // The budget exactly, or one short when it ends on a branch.
            EXPECT_LE(instructions, budget);
            EXPECT_GE(instructions + 1, budget);
            EXPECT_LE(iterations * row.per_count, instructions + row.per_count) << r.report.substr(0, 2000);
            EXPECT_GE(iterations * row.per_count + 3 * row.per_count, instructions) << r.report.substr(0, 2000);
        }
        EXPECT_LE(peak[1], peak[0] + 4 * 1024) << "peak resident KiB at budgets " << small << " and " << large;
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
        if (WIFSIGNALED(st)) {
            EXPECT_EQ(WTERMSIG(st), row.sig);
        }
        EXPECT_EQ(snapshot(dir.path), before);
    }
}

}  // namespace
