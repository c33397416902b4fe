// dunmere-sim: boot a boot image on the simulated board.
// Console bytes go to stdout as they arrive; the report goes to stderr
// (or --report FILE), as text or, with --json, as JSON.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "sim/board.h"

namespace {

const char usage[] =
    "usage: dunmere-sim [options] IMAGE.elf\n"
    "  --ram SIZE          RAM at physical 0 (default 64MiB; suffixes K, KiB, M, MiB)\n"
    "  --a0 .. --a3 VALUE  boot arguments (defaults 0xa0a0a0a0, 0xa1a1a1a1, 0xa2a2a2a2, 0xa3a3a3a3)\n"
    "  --reg NAME=VALUE    initial general register, by name (s0, gp, fp, ...) or number\n"
    "  --status VALUE      CP0 Status at entry (default 0x00400004: BEV and ERL set)\n"
    "  --config-k0 N       Config K0 at entry (default 2: uncached)\n"
    "  --enter load|link|ADDR  place and enter the image at its load address (default),\n"
    "                      at link_base, or at a word-aligned KSEG0/KSEG1 address\n"
    "  --budget N          instruction budget (default 3000000000)\n"
    "  --run-kernel        after kernel entry go on until the kernel's halt loop\n"
    "  --scan BYTES        image bytes searched for mtc0/cache/sync/ehb (default 64KiB)\n"
    "  --json              report as JSON\n"
    "  --full              with --json: list every event and UART access\n"
    "  --report FILE       write the report to FILE instead of stderr\n"
    "  --no-console        do not copy console bytes to stdout\n"
    "exit status: 0 kernel entered (with --run-kernel: the kernel reached its halt loop),\n"
    "  1 usage or input error, 2 halt loop before kernel entry, 3 budget exceeded,\n"
    "  4 emulator fault (unmapped access, CPU exception, UART misuse, return to the boot monitor)\n";

[[noreturn]] void fail(const std::string& msg) {
    std::fprintf(stderr, "dunmere-sim: %s\n%s", msg.c_str(), usage);
    std::exit(1);
}

uint64_t number(const std::string& opt, const std::string& s, bool sizes = false) {
    if (s.empty()) fail(opt + ": missing value");
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (errno || end == s.c_str() || s[0] == '-') fail(opt + ": bad number '" + s + "'");
    uint64_t mul = 1;
    const std::string suffix(end);
    if (sizes && (suffix == "K" || suffix == "KiB")) mul = 1024;
    else if (sizes && (suffix == "M" || suffix == "MiB")) mul = 1024 * 1024;
    else if (!suffix.empty()) fail(opt + ": bad number '" + s + "'");
    if (v > UINT64_MAX / mul) fail(opt + ": '" + s + "' is too large");
    return v * mul;
}

uint32_t word(const std::string& opt, const std::string& s) {
    const uint64_t v = number(opt, s);
    if (v > 0xFFFFFFFFull) fail(opt + ": '" + s + "' does not fit in 32 bits");
    return uint32_t(v);
}

int register_number(const std::string& name) {
    static const char* const names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                          "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                          "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
    std::string n = name;
    if (!n.empty() && n[0] == '$') n.erase(0, 1);
    if (n == "s8") n = "fp";
    for (int i = 1; i < 32; ++i)
        if (n == names[i]) return i;
    if (!n.empty() && n.find_first_not_of("0123456789") == std::string::npos) {
        const int r = std::atoi(n.c_str());
        if (r >= 1 && r <= 31) return r;
    }
    fail("--reg: unknown register '" + name + "'");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace dunmere::sim;
    options opt;
    opt.echo_console = true;
    bool json = false, full = false;
    std::string image, report_file;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail(a + ": missing value");
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            std::fputs(usage, stdout);
            return 0;
        } else if (a == "--ram") {
            const uint64_t v = number(a, value(), true);
            if (v > 0xFFFFFFFFull) fail("--ram: too large");
            opt.ram_bytes = uint32_t(v);
        } else if (a.size() == 4 && a.compare(0, 3, "--a") == 0 && a[3] >= '0' && a[3] <= '3') {
            opt.args[a[3] - '0'] = word(a, value());
        } else if (a == "--reg") {
            const std::string v = value();
            const size_t eq = v.find('=');
            if (eq == std::string::npos) fail("--reg: expected NAME=VALUE, got '" + v + "'");
            opt.regs[register_number(v.substr(0, eq))] = word(a, v.substr(eq + 1));
        } else if (a == "--status") {
            opt.status = word(a, value());
        } else if (a == "--config-k0") {
            const uint32_t k = word(a, value());
            if (k > 7) fail("--config-k0: " + std::to_string(k) + " is not a 3-bit value");
            opt.config_k0 = k;
        } else if (a == "--enter") {
            const std::string v = value();
            if (v == "load") opt.enter = options::entry_mode::load;
            else if (v == "link") opt.enter = options::entry_mode::link;
            else {
                opt.enter = options::entry_mode::address;
                opt.enter_address = word(a, v);
            }
        } else if (a == "--budget") {
            opt.budget = number(a, value());
        } else if (a == "--run-kernel") {
            opt.run_kernel = true;
        } else if (a == "--scan") {
            const uint64_t v = number(a, value(), true);
            if (v > 0xFFFFFFFFull) fail("--scan: too large");
            opt.scan_bytes = uint32_t(v);
        } else if (a == "--json") {
            json = true;
        } else if (a == "--full") {
            full = true;
        } else if (a == "--report") {
            report_file = value();
        } else if (a == "--no-console") {
            opt.echo_console = false;
        } else if (!a.empty() && a[0] == '-') {
            fail("unknown option " + a);
        } else if (image.empty()) {
            image = a;
        } else {
            fail("more than one image: " + image + ", " + a);
        }
    }
    if (image.empty()) fail("no boot image given");

    report r;
    try {
        board b(opt);
        b.load_boot_image_file(image);
        r = b.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dunmere-sim: %s\n", e.what());
        return 1;
    }
    std::fflush(stdout);
    const std::string text = json ? to_json(r, full) : to_text(r);
    if (report_file.empty()) {
        std::fputs(text.c_str(), stderr);
    } else {
        std::ofstream out(report_file, std::ios::binary);
        out << text;
        if (!out) {
            std::fprintf(stderr, "dunmere-sim: cannot write %s\n", report_file.c_str());
            return 1;
        }
    }
    switch (r.reason) {
    case stop_reason::kernel_entered: return 0;
    case stop_reason::halted: return r.kernel_was_entered ? 0 : 2;
    case stop_reason::budget: return 3;
    case stop_reason::fault:
    case stop_reason::returned: return 4;
    }
    return 4;
}
