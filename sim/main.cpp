// dunmere-sim: boot a boot image on the simulated board.
// Console bytes go to stdout as they arrive; the report goes to stderr
// (or --report FILE), as text or, with --json, as JSON.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "sim/board.h"
#include "tools/common/errors.h"
#include "tools/common/numbers.h"
#include "tools/common/standard_streams.h"
#include "tools/common/stop_signals.h"

namespace {

using dunmere::common::parse_number;
using dunmere::common::parse_size;
using dunmere::common::usage_error;

// Events, UART accesses and console bytes kept for the report, each; the
// usage text and the README give the number.
constexpr uint32_t kept_per_list = 65536;

const char usage[] =
    "usage: dunmere-sim [options] IMAGE.elf\n"
    "  --ram SIZE          RAM at physical 0 (default 64MiB, at most 256MiB)\n"
    "  --a0 .. --a3 VALUE  boot arguments (defaults 0xa0a0a0a0, 0xa1a1a1a1, 0xa2a2a2a2, 0xa3a3a3a3)\n"
    "  --reg NAME=VALUE    initial general register, by name (s0, gp, fp, ...) or number 1 to 31\n"
    "  --status VALUE      CP0 Status at entry (default 0x00400004: BEV and ERL set)\n"
    "  --config-k0 N       Config K0 at entry (default 2: uncached)\n"
    "  --enter load|link|ADDR  place and enter the image at its load address (default),\n"
    "                      at link_base, or at a word-aligned KSEG0/KSEG1 address\n"
    "  --budget N          instruction budget (default 3000000000)\n"
    "  --run-kernel        after kernel entry go on until the kernel's halt loop\n"
    "  --scan BYTES        image bytes searched for mtc0/cache/sync/ehb (default 64KiB)\n"
    "  --json              report as JSON\n"
    "  --full              with --json only: list the events and UART accesses, the first 65536 of each\n"
    "  --report FILE       write the report to FILE instead of stderr\n"
    "  --no-console        do not copy console bytes to stdout\n"
    "numbers: decimal (100) or hexadecimal (0x64); sizes also 64KiB/64K, 8MiB/8M, 1GiB/1G\n"
    "exit status: 0 kernel entered (with --run-kernel: the kernel reached its halt loop),\n"
    "  1 usage or input error, 2 halt loop before kernel entry, 3 budget exceeded,\n"
    "  4 emulator fault (unmapped access, CPU exception, UART misuse, return to the boot monitor),\n"
    "  5 an output could not be written (the console on stdout, the report on stderr or in --report FILE,\n"
    "    or this text); it replaces 0, 2, 3 and 4,\n"
    "  6 the simulator itself failed (out of memory, an emulator error)\n";

constexpr int exit_input = 1;
constexpr int exit_output = 5;
constexpr int exit_simulator = 6;

// A report that could not be written: the run's outcome is lost with it.
struct output_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

uint32_t word(const std::string& opt, const std::string& s) { return uint32_t(parse_number(s, opt, 0xFFFFFFFFu)); }

int register_number(const std::string& name) {
    static const char* const names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                          "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                          "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
    std::string n = name;
    if (!n.empty() && n[0] == '$') n.erase(0, 1);
    if (n == "s8") n = "fp";
    for (int i = 1; i < 32; ++i)
        if (n == names[i]) return i;
    try {
        const uint64_t r = parse_number(n, "--reg", 31);
        if (r >= 1) return int(r);
    } catch (const usage_error&) {
    }
    throw usage_error("--reg: unknown register '" + name + "' (a name such as s0, or a number 1 to 31)");
}

void remove_report(const char* path) noexcept { unlink(path); }

// The report file is opened before the run, so that a bad path fails at
// once. A file that exists is only truncated when the report is written; a
// file created here is removed again when no report comes of the run, a
// stop signal included.
class report_file {
public:
    report_file(const std::string& path, const std::string& image) : path_(path) {
        int created_errno = 0;
        {
            // Created and its removal on a stop signal registered as one step.
            dunmere::common::stop_signals_held held;
            fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
            created_errno = errno;
            if (fd_ >= 0) {
                created_ = true;
                try {
                    removal_.emplace(remove_report, path);
                } catch (...) {
                    discard();
                    throw;
                }
            }
        }
        errno = created_errno;
        if (fd_ < 0 && errno == EEXIST) fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) throw std::runtime_error(path + ": cannot write the report: " + std::strerror(errno));
        struct stat r, i;
        if (fstat(fd_, &r) == 0 && stat(image.c_str(), &i) == 0 && r.st_dev == i.st_dev && r.st_ino == i.st_ino) {
            close(fd_);
            fd_ = -1;
            throw std::runtime_error(path + ": the report would overwrite the boot image " + image);
        }
        regular_ = fstat(fd_, &r) == 0 && S_ISREG(r.st_mode);
    }
    ~report_file() { discard(); }
    report_file(const report_file&) = delete;
    report_file& operator=(const report_file&) = delete;

    void write(const std::string& text) {
        // An older report is not cut in half by a stop signal: it is only
        // replaced whole. (A created one is removed by the signal instead;
        // a fifo or device may block, and is not held up.)
        std::optional<dunmere::common::stop_signals_held> held;
        if (regular_ && !created_) held.emplace();
        if (regular_ && (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0)) fail();
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail();
            done += size_t(n);
        }
        if (close(fd_) != 0) {
            fd_ = -1;
            fail();
        }
        fd_ = -1;
        created_ = false;  // a report: keep it
        removal_.reset();
    }
    // No report from this run: leave an existing file as it was.
    void discard() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        if (created_) unlink(path_.c_str());
        created_ = false;
        removal_.reset();
    }

private:
    [[noreturn]] void fail() {
        const std::string why = std::strerror(errno);
        discard();
        throw output_error(path_ + ": cannot write the report: " + why);
    }
    std::string path_;
    int fd_ = -1;
    bool created_ = false, regular_ = false;
    std::optional<dunmere::common::on_stop> removal_;
};

struct command_line {
    dunmere::sim::options opt;
    bool json = false, full = false, help = false;
    std::string image, report_path;
};

command_line parse(int argc, char** argv) {
    using dunmere::sim::options;
    command_line c;
    options& opt = c.opt;
    opt.echo_console = true;
    opt.keep = kept_per_list;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw usage_error(a + ": missing value");
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            c.help = true;
            return c;
        } else if (a == "--ram") {
            opt.ram_bytes = uint32_t(parse_size(value(), a, dunmere::sim::max_ram_bytes));
        } else if (a.size() == 4 && a.compare(0, 3, "--a") == 0 && a[3] >= '0' && a[3] <= '3') {
            opt.args[a[3] - '0'] = word(a, value());
        } else if (a == "--reg") {
            const std::string v = value();
            const size_t eq = v.find('=');
            if (eq == std::string::npos) throw usage_error("--reg: expected NAME=VALUE, got '" + v + "'");
            opt.regs[register_number(v.substr(0, eq))] = word(a, v.substr(eq + 1));
        } else if (a == "--status") {
            opt.status = word(a, value());
        } else if (a == "--config-k0") {
            opt.config_k0 = uint32_t(parse_number(value(), a, 7));
        } else if (a == "--enter") {
            const std::string v = value();
            if (v == "load") opt.enter = options::entry_mode::load;
            else if (v == "link") opt.enter = options::entry_mode::link;
            else {
                opt.enter = options::entry_mode::address;
                opt.enter_address = word(a, v);
            }
        } else if (a == "--budget") {
            opt.budget = parse_number(value(), a);
        } else if (a == "--run-kernel") {
            opt.run_kernel = true;
        } else if (a == "--scan") {
            opt.scan_bytes = uint32_t(parse_size(value(), a, 0xFFFFFFFFu));
        } else if (a == "--json") {
            c.json = true;
        } else if (a == "--full") {
            c.full = true;
        } else if (a == "--report") {
            c.report_path = value();
        } else if (a == "--no-console") {
            opt.echo_console = false;
        } else if (!a.empty() && a[0] == '-') {
            throw usage_error("unknown option " + a);
        } else if (c.image.empty()) {
            c.image = a;
        } else {
            throw usage_error("more than one image: " + c.image + ", " + a);
        }
    }
    if (c.image.empty()) throw usage_error("no boot image given");
    if (c.full && !c.json) throw usage_error("--full lists events in the JSON report only: give --json too");
    return c;
}

int exit_status(const dunmere::sim::report& r) {
    using dunmere::sim::stop_reason;
    switch (r.reason) {
    case stop_reason::kernel_entered: return 0;
    case stop_reason::halted: return r.kernel_was_entered ? 0 : 2;
    case stop_reason::budget: return 3;
    case stop_reason::fault:
    case stop_reason::returned: return 4;
    }
    return 4;
}

int run(int argc, char** argv) {
    using namespace dunmere::sim;
    command_line c;
    try {
        c = parse(argc, argv);
    } catch (const usage_error& e) {
        std::fprintf(stderr, "dunmere-sim: %s\n%s", e.what(), usage);
        return exit_input;
    }
    if (c.help) {
        std::fputs(usage, stdout);
        return 0;
    }
    try {
        std::optional<report_file> out;
        if (!c.report_path.empty()) out.emplace(c.report_path, c.image);
        board b(c.opt);
        b.load_boot_image_file(c.image);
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
    } catch (const std::bad_alloc&) {
        std::fputs("dunmere-sim: the simulator failed: out of memory\n", stderr);
        return exit_simulator;
    } catch (const simulator_error& e) {
        std::fprintf(stderr, "dunmere-sim: the simulator failed: %s\n", e.what());
        return exit_simulator;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dunmere-sim: %s\n", e.what());
        return exit_input;
    }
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
