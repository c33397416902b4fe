// dunmere-image: builds boot images and shows their layout.
// Exit status: 0 done, 1 refused or failed, 2 usage error.
#include <stdio.h>

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "tools/image/builder.h"
#include "tools/image/errors.h"
#include "tools/image/info.h"
#include "tools/common/numbers.h"
#include "tools/common/out_of_memory.h"
#include "tools/common/standard_streams.h"
#include "tools/common/stop_signals.h"

using namespace dunmere::image;
using dunmere::common::parse_number;
using dunmere::common::parse_size;

namespace {

// Turns the command line into one call of build_image or show_info and the outcome into an exit
// status. main wraps run, which picks the command by the first argument and hands the rest to its
// parser through a shared args cursor. The parsers report a bad command line by throwing
// usage_error, and run is the one place that turns exceptions into a message on stderr and a
// status. Output lost on the standard streams is settled last, in main.
constexpr char usage_text[] =
    "usage: dunmere-image build KERNEL -o OUT.elf [--lc N] [--lp N] [--pb N] [--dict SIZE]\n"
    "                           [--ram SIZE] [--unchecked] [--loader-object PATH] [--linker-script PATH]\n"
    "       dunmere-image build --stream STREAM.lzma -o OUT.elf [--ram SIZE] [--unchecked] ...\n"
    "       dunmere-image info IMAGE.elf [--ram SIZE]\n"
    "       dunmere-image [build | info] --help (or -h, also among a command's arguments)\n"
    "SIZE: 65536, 0x1000, 64KiB/64K, 8MiB/8M, 1GiB/1G; N: 2 or 0x2. Defaults: --lc 1 --lp 2 --pb 2 --dict 8MiB --ram 32MiB.\n"
    "Exit status: 0 done, 1 refused or failed, 2 usage error.\n";

// --ram: the board's RAM from physical 0. Every board has some, so 0 is a
// malformed option rather than a bound that every image breaks.
uint64_t ram_option(const std::string& text, const std::string& option) {
    const uint64_t ram = parse_size(text, option);
    if (ram == 0) throw usage_error(option + ": '" + text + "' is no RAM at all; give the board's RAM size");
    return ram;
}

// --help or -h, wherever it stands among a command's options.
bool is_help(const std::string& s) { return s == "--help" || s == "-h"; }

// For help that was asked for, so it goes to stdout with status 0; a usage error prints the same
// text to stderr from run. The result of fputs is not looked at here, as main closes the streams
// and decides by that.
int print_usage() {
    fputs(usage_text, stdout);
    return exit_ok;
}

// A cursor over the arguments after the program name. run takes the command from it, and the
// command's parser goes on from the same position.
struct args {
    std::vector<std::string> v;
    size_t i = 0;
    bool more() const { return i < v.size(); }
    // Does not check the bounds: call it only after more() has returned true.
    std::string next() { return v[i++]; }
    // Takes the next argument whatever it looks like, so "-o --help" names an output "--help" and
    // prints no help.
    std::string value(const std::string& option) {
        if (!more()) throw usage_error(option + " needs a value");
        return next();
    }
};

int build_command(args& a) {
    build_options o;
    // Records that an encoder option was given, not that a value changed, so "--stream --lc 1" is
    // refused although 1 is the default.
    bool lzma_options = false;
    std::vector<std::string> positional;
    while (a.more()) {
        const std::string s = a.next();
        // Acts when the loop reaches it: a bad option before it is still reported as an error, and
        // what follows it is not parsed.
        if (is_help(s)) return print_usage();
        if (s == "-o") o.output = a.value(s);
        else if (s == "--stream") o.from_stream = true;
        else if (s == "--lc") o.lzma.lc = uint32_t(parse_number(a.value(s), s, 8)), lzma_options = true;
        else if (s == "--lp") o.lzma.lp = uint32_t(parse_number(a.value(s), s, 4)), lzma_options = true;
        else if (s == "--pb") o.lzma.pb = uint32_t(parse_number(a.value(s), s, 4)), lzma_options = true;
        else if (s == "--dict") {
            const uint64_t d = parse_size(a.value(s), s);
            // Compared as 64 bits, before the cast below: 0x100010000 would otherwise be cut to
            // 0x10000.
            if (d < min_dict_size || d > max_dict_size)
                throw usage_error("--dict: " + hex_dec(d) + " is outside " + hex_dec(min_dict_size) + " to " +
                                  hex_dec(max_dict_size));
            o.lzma.dict_size = uint32_t(d);
            lzma_options = true;
        } else if (s == "--ram") o.ram = ram_option(a.value(s), s);
        else if (s == "--unchecked") o.unchecked = true;
        else if (s == "--loader-object") o.tools.loader_object = a.value(s);
        else if (s == "--linker-script") o.tools.linker_script = a.value(s);
        else if (!s.empty() && s[0] == '-') throw usage_error("unknown option " + s);
        else positional.push_back(s);
    }
    // These checks wait for the end of the loop so that options and the file name may come in any
    // order.
    if (positional.size() != 1) throw usage_error(o.from_stream ? "build --stream takes one STREAM" : "build takes one KERNEL");
    if (o.output.empty()) throw usage_error("build needs -o OUT.elf");
    if (o.from_stream && lzma_options) throw usage_error("--lc, --lp, --pb and --dict do not apply to --stream");
    // The sum includes defaults: "--lc 3" alone is added to the default --lp 2 and gives 5.
    if (o.lzma.lc + o.lzma.lp > max_lc_plus_lp)
        throw usage_error("--lc + --lp is " + std::to_string(o.lzma.lc + o.lzma.lp) + ", above " +
                          std::to_string(max_lc_plus_lp) + ", the most that liblzma encodes");
    o.input = positional[0];
    build_image(o);
    return exit_ok;
}

int info_command(args& a) {
    // Stays empty without --ram, so show_info can tell that no size was given.
    std::optional<uint64_t> ram;
    std::vector<std::string> positional;
    while (a.more()) {
        const std::string s = a.next();
        if (is_help(s)) return print_usage();
        if (s == "--ram") ram = ram_option(a.value(s), s);
        else if (!s.empty() && s[0] == '-') throw usage_error("unknown option " + s);
        else positional.push_back(s);
    }
    if (positional.size() != 1) throw usage_error("info takes one IMAGE.elf");
    return show_info(positional[0], ram);
}

int run(int argc, char** argv) {
    args a;
    a.v.assign(argv + 1, argv + argc);
    try {
        if (!a.more()) throw usage_error("no command");
        const std::string cmd = a.next();
        if (cmd == "build") return build_command(a);
        if (cmd == "info") return info_command(a);
        if (is_help(cmd)) return print_usage();
        throw usage_error("unknown command " + cmd);
    } catch (const usage_error& e) {
        fprintf(stderr, "dunmere-image: %s\n%s", e.what(), usage_text);
        return exit_usage;
    } catch (const refused& e) {
        fprintf(stderr, "dunmere-image: %s\n", e.what());
        return exit_refused;
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "dunmere-image: %s\n", dunmere::common::out_of_memory().c_str());
        return exit_refused;
    } catch (const std::exception& e) {
        fprintf(stderr, "dunmere-image: failed: %s\n", e.what());
        return exit_refused;
    }
}
}  // namespace

int main(int argc, char** argv) {
    dunmere::common::guard_standard_descriptors();
    dunmere::common::install_stop_handler();
    int status = run(argc, argv);
    // The streams are closed whatever the status; a failure there turns 0 into 1 but leaves an
    // earlier 1 or 2 as it is.
    if (!dunmere::common::close_standard_streams("dunmere-image") && status == exit_ok) status = exit_refused;
    return status;
}
