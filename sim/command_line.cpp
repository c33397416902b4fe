/*
 * Turns argv into a command_line: the board options plus how to report. A first pass looks only
 * for a help request; a second reads the options in order, so a later one overwrites an earlier
 * one, and the checks that span several options wait until the end. Bad input leaves as
 * usage_error, and the numeric limits are passed to the parsers so that the narrowing casts lose
 * nothing.
 */
#include "sim/command_line.h"

#include "tools/common/errors.h"
#include "tools/common/numbers.h"

namespace dunmere::sim {

// The defaults are repeated here as text, while the values in force are the initialisers in
// options (ram_bytes, status, config_k0, budget, scan_bytes) and default_args. Change both
// together.
const char usage_text[] =
    "usage: dunmere-sim [options] IMAGE.elf\n"
    "  --ram SIZE          RAM at physical 0: a multiple of 4 KiB above physical 0x00060000,\n"
    "                      where the image loads (default 64MiB, at most 256MiB)\n"
    "  --a0 .. --a3 VALUE  boot arguments (defaults 0xa0a0a0a0, 0xa1a1a1a1, 0xa2a2a2a2, 0xa3a3a3a3)\n"
    "  --reg NAME=VALUE    initial general register, by name (s0, gp, fp, ...) or number 1 to 31\n"
    "  --status VALUE      CP0 Status at entry (default 0x00400004: BEV and ERL set)\n"
    "  --config-k0 N       Config K0 at entry (default 2: uncached)\n"
    "  --enter load|link|ADDR  place and enter the image at its load address (default),\n"
    "                      at link_base, or at a word-aligned KSEG0/KSEG1 address; an image\n"
    "                      that would overlap its own copy at link_base is refused\n"
    "  --budget N          run at most N instructions (default 3000000000)\n"
    "  --run-kernel        after kernel entry go on until the kernel's halt loop\n"
    "  --scan BYTES        image bytes searched for mtc0/cache/sync/ehb (default 64KiB)\n"
    "  --json              report as JSON\n"
    "  --full              with --json only: list the events and UART accesses, the first 65536 of each\n"
    "  --report FILE       write the report to FILE instead of stderr\n"
    "  --no-console        do not copy console bytes to stdout\n"
    "  -h, --help          print this text\n"
    "numbers: decimal (100) or hexadecimal (0x64); sizes also 64KiB/64K, 8MiB/8M, 1GiB/1G;\n"
    "of an option given twice the later counts (--reg a0=V and --a0 V are the same option)\n"
    "exit status: 0 kernel entered (with --run-kernel: the kernel reached its halt loop) or this text,\n"
    "  1 usage or input error (a report file that cannot be opened included),\n"
    "  2 halt loop before kernel entry, 3 budget exceeded,\n"
    "  4 emulator fault (unmapped access, CPU exception, UART misuse, return to the boot monitor),\n"
    "  5 an output could not be written (the console on stdout, the report on stderr or in --report FILE,\n"
    "    or this text); it replaces 0, 2, 3 and 4,\n"
    "  6 the simulator itself failed (out of memory or address space, an emulator error)\n";

namespace {

using common::parse_number;
using common::parse_size;
using common::usage_error;

// The options that take a value, as parse_command_line reads them: the
// search for -h/--help steps over their values.
const char* const value_options[] = {"--ram",    "--a0",    "--a1",        "--a2",    "--a3",  "--reg",
                                     "--status", "--enter", "--config-k0", "--budget", "--scan", "--report"};

// Matches the whole argument, so --ram=64MiB is not taken for --ram and ends as an unknown option.
// An option that calls value() below must also be in value_options, or the help search would
// examine its value as an option.
bool takes_value(const std::string& a) {
    for (const char* o : value_options)
        if (a == o) return true;
    return false;
}

// The 0xFFFFFFFF limit is what makes the cast to 32 bits lossless; opt is the name to use in error
// messages.
uint32_t word(const std::string& opt, const std::string& s) { return uint32_t(parse_number(s, opt, 0xFFFFFFFFu)); }

// Maps a name or number to 1..31, with an optional leading $: "$a0", "a0" and "4" all give 4.
int register_number(const std::string& name) {
    static const char* const names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                          "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                          "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
    std::string n = name;
    if (!n.empty() && n[0] == '$') n.erase(0, 1);
    // s8 and fp are two names for register 30, and the table holds only fp.
    if (n == "s8") n = "fp";
    // Starts at 1 because register 0 is hardwired to zero and cannot be given a value; "zero"
    // therefore finds no match.
    for (int i = 1; i < 32; ++i)
        if (n == names[i]) return i;
    // A failed parse is swallowed here so that a misspelt name gets the register message below,
    // not one about a malformed number. The number 0 parses but fails the test and reaches the
    // same message.
    try {
        const uint64_t r = parse_number(n, "--reg", 31);
        if (r >= 1) return int(r);
    } catch (const usage_error&) {
    }
    throw usage_error("--reg: unknown register '" + name + "' (a name such as s0, or a number 1 to 31)");
}

// The board's rule, said as the option's.
uint32_t ram_size(const std::string& text) {
    const uint64_t n = parse_size(text, "--ram", max_ram_bytes);
    // Tested on the 64-bit value, before narrowing. The bound is strict: 0x60000 is a whole number
    // of pages but leaves no room above the load address, while 0x61000 passes.
    if (!valid_ram_size(n))
        throw usage_error("--ram: " + text + " is not a multiple of 4 KiB (0x1000) above physical " +
                          common::hex_dec(physical(load_base)) + ", where the image loads (and at most 256MiB)");
    return uint32_t(n);
}

}  // namespace

command_line parse_command_line(int argc, char** argv) {
    command_line c;
    // Help wins wherever it stands, even after a bad option, because nothing is validated in this
    // pass.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            c.help = true;
            return c;
        }
        // Steps over the value, so in "--report -h" the -h is a file name, not a help request. If
        // the value is missing, the index runs past argc, the loop ends and the second pass
        // reports it.
        if (takes_value(a)) ++i;
    }
    options& opt = c.opt;
    // These two differ from the defaults in options, which suit the tests. They are set before the
    // loop so that --no-console can still turn the echo off.
    opt.echo_console = true;
    opt.keep = kept_per_list;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances the loop's own index, so a branch must call it exactly once per option. The
        // next argument is taken as it is, even if it begins with a dash.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw usage_error(a + ": missing value");
            return argv[++i];
        };
        if (a == "--ram") {
            opt.ram_bytes = ram_size(value());
        } else if (a.size() == 4 && a.compare(0, 3, "--a") == 0 && a[3] >= '0' && a[3] <= '3') {
            // The digit is the index: --a2 sets args[2]. The condition above has already limited
            // it to 0..3.
            opt.args[a[3] - '0'] = word(a, value());
        } else if (a == "--reg") {
            const std::string v = value();
            // Splits at the first equals sign: "a1=0x10" gives register 5 and value 16, which
            // lands in args[1].
            const size_t eq = v.find('=');
            if (eq == std::string::npos) throw usage_error("--reg: expected NAME=VALUE, got '" + v + "'");
            const int r = register_number(v.substr(0, eq));
            const uint32_t w = word(a, v.substr(eq + 1));
            // a0..a3 are the boot arguments: one place, so that the later option wins.
            if (r >= 4 && r <= 7) opt.args[r - 4] = w;
            else opt.regs[r] = w;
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
            // No upper limit is passed, as the budget is a 64-bit count.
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
            // Tested before the image name, so an image whose name starts with a dash has to be
            // given with a path, such as ./-x.elf.
            throw usage_error("unknown option " + a);
        } else if (c.image.empty()) {
            c.image = a;
        } else {
            throw usage_error("more than one image: " + c.image + ", " + a);
        }
    }
    if (c.image.empty()) throw usage_error("no boot image given");
    // Checked only after the loop, since --json may come after --full.
    if (c.full && !c.json) throw usage_error("--full lists events in the JSON report only: give --json too");
    return c;
}

}  // namespace dunmere::sim
