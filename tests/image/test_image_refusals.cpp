// Refusals (nothing left behind), hostile build inputs, stop signals,
// --unchecked, usage errors, size syntax and determinism of dunmere-image.
#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "start/memory_map.h"
#include "tests/image/image_test_util.h"
#include "tests/support/lzma_stream.h"
#include "tests/support/elf_symbols.h"
#include "tools/image/builder.h"
#include "tools/image/errors.h"
#include "tools/image/link.h"
#include "tools/common/numbers.h"

using namespace dunmere;
using namespace dunmere::testing;

namespace {

constexpr uint8_t props_lc1_lp2_pb2 = 0x6D;

// Offset of payload_start in the raw image, from a valid build.
uint32_t code_and_messages_size() {
    temp_dir dir;
    write_bytes(dir / "s", crafted_stream(64));
    const auto r = run_image_tool({"build", "--stream", dir / "s", "-o", dir / "o.elf"});
    if (r.status != 0) throw std::runtime_error(r.output);
    return read_elf_symbols(dir / "o.debug.elf").at("payload_start") - link_base;
}

// A kernel of n bytes (at least 4) that begins with the ELF magic, as vmlinux does.
std::vector<uint8_t> elf_kernel(size_t n) {
    std::vector<uint8_t> k(n, 0x11);
    memcpy(k.data(), ELFMAG, SELFMAG);
    return k;
}

struct refusal_case {
    const char* name;
    bool stream;
    std::function<std::vector<uint8_t>()> input;  // empty function: no input file at all
    std::vector<std::string> extra;
    std::vector<std::string> says;  // the value and the limit, as reported
};

TEST(ImageRefusals, EachRefusalNamesInputValueAndLimitAndLeavesNothing) {
    const uint32_t head = code_and_messages_size();
    const uint32_t too_long = max_kernel_size - head + 1;  // copy length max + 32 after rounding
    const refusal_case cases[] = {
        {"empty kernel", false, [] { return std::vector<uint8_t>{}; }, {}, {"empty", "1 byte"}},
        {"missing kernel", false, nullptr, {}, {"cannot read"}},
        {"kernel one byte too big", false, [] { return std::vector<uint8_t>(max_kernel_size + 1); }, {},
         {"0x017a0001", "0x017a0000"}},
        {"stream shorter than its header", true, [] { return crafted_stream(12); }, {}, {"12 bytes", "13-byte"}},
        {"empty stream", true, [] { return std::vector<uint8_t>{}; }, {}, {"empty"}},
        {"properties byte 225", true, [] { return crafted_stream(100, 4096, 225); }, {}, {"225", "not below 225"}},
        {"size not stated", true, [] { return crafted_stream(100, UINT64_MAX); }, {}, {"not stated", "0x017a0000"}},
        {"declared size 0", true, [] { return crafted_stream(100, 0); }, {}, {"size 0", "1 byte"}},
        {"declared size one above", true, [] { return crafted_stream(100, max_kernel_size + 1ull); }, {},
         {"0x017a0001", "0x017a0000"}},
        {"non-zero high size word", true, [] { return crafted_stream(100, 0x100001000ull); }, {},
         {"0x100001000", "0x017a0000"}},
        {"relocation bound", true, [too_long] { return crafted_stream(too_long); }, {},
         {"relocation copy", "0x017a0020", "0x017a0000"}},
        {"workspace beyond --ram", true, [] { return crafted_stream(100); }, {"--ram", "24MiB"},
         {"RAM of 0x01800000", "physical 0x018"}},
        // lc 8, lp 4 needs 12 MiB of workspace above link_base: beyond the default 32 MiB.
        {"workspace beyond the default RAM", true, [] { return crafted_stream(100, 4096, 4 * 9 + 8); }, {},
         {"lc=8, lp=4", "0x02000000"}},
        {"kernel workspace beyond --ram", false, [] { return std::vector<uint8_t>(1000, 7); },
         {"--ram", "0x1800000"}, {"RAM of 0x01800000"}},
        // vmlinux given for vmlinux.bin: the image would fault at kernel entry.
        {"kernel that is an ELF file", false, [] { return elf_kernel(4096); }, {},
         {"is an ELF file", "0x7f454c46", "objcopy -O binary "}},
        {"kernel of the ELF magic alone", false, [] { return elf_kernel(4); }, {}, {"is an ELF file"}},
        // Only the head is read before the size checks; it is said first.
        {"ELF kernel above the size limit", false, [] { return elf_kernel(max_kernel_size + 1); }, {},
         {"is an ELF file"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        const std::string in = dir / "input";
        if (c.input) write_bytes(in, c.input());
        // Outputs of an earlier build must not survive a refusal either.
        write_bytes(dir / "out.elf", {1, 2, 3});
        write_bytes(dir / "out.bin", {1, 2, 3});
        std::vector<std::string> args{"build"};
        if (c.stream) args.push_back("--stream");
        args.insert(args.end(), {in, "-o", dir / "out.elf"});
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto r = run_image_tool(args);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(in), std::string::npos) << r.output;
        for (const auto& s : c.says) EXPECT_NE(r.output.find(s), std::string::npos) << "no '" << s << "' in " << r.output;
        EXPECT_EQ(dir.entries(), c.input ? std::vector<std::string>{"input"} : std::vector<std::string>{});
    }
}

TEST(ImageRefusals, LimitsThemselvesAreAccepted) {
    const uint32_t head = code_and_messages_size();
    struct edge {
        const char* name;
        std::vector<uint8_t> stream;
        std::vector<std::string> extra;
    };
    // The largest stream whose copy length, rounded up to 32, is exactly the limit.
    const uint32_t longest = max_kernel_size - head;
    temp_dir probe;
    const edge cases[] = {
        {"declared size at the limit", crafted_stream(100, max_kernel_size), {}},
        {"declared size 1", crafted_stream(100, 1), {}},
        {"stream of just the header", crafted_stream(13), {}},
        {"properties byte 224", crafted_stream(100, 4096, 224), {"--ram", "64MiB"}},
        {"relocation copy at the limit", crafted_stream(longest), {"--ram", "64MiB"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        write_bytes(dir / "s", c.stream);
        std::vector<std::string> args{"build", "--stream", dir / "s", "-o", dir / "out.elf"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto r = run_image_tool(args);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"out.bin", "out.debug.elf", "out.elf", "out.map", "s"}));
    }
}

TEST(ImageRefusals, AnInputNamedLikeAnOutputIsRefusedAndKept) {
    temp_dir dir;
    const std::vector<uint8_t> kernel(1000, 9);
    write_bytes(dir / "k.bin", kernel);
    const auto r = run_image_tool({"build", dir / "k.bin", "-o", dir / "k.elf"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("also an output"), std::string::npos) << r.output;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"k.bin"});
    EXPECT_EQ(read_bytes(dir / "k.bin"), kernel);
}

TEST(ImageRefusals, WorkspaceBoundIsExactAtTheRamSize) {
    temp_dir dir;
    write_bytes(dir / "s", crafted_stream(100));
    ASSERT_EQ(run_image_tool({"build", "--stream", dir / "s", "-o", dir / "a.elf"}).status, 0);
    const auto sym = read_elf_symbols(dir / "a.debug.elf");
    const uint64_t needed = physical(sym.at("stack_top")) + 4 * workspace_words(1, 2);
    EXPECT_EQ(run_image_tool({"build", "--stream", dir / "s", "-o", dir / "b.elf", "--ram", std::to_string(needed)})
                  .status, 0);
    EXPECT_EQ(run_image_tool({"build", "--stream", dir / "s", "-o", dir / "c.elf", "--ram",
                              std::to_string(needed - 1)}).status, 1);
}

TEST(ImageUnchecked, BuildsAnImageThatBreaksABoundAndSaysSo) {
    temp_dir dir;
    write_bytes(dir / "s", crafted_stream(100, 4096, 225));
    const auto r = run_image_tool({"build", "--stream", dir / "s", "-o", dir / "out.elf", "--unchecked"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("--unchecked"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("225"), std::string::npos) << r.output;
    const auto bin = read_bytes(dir / "out.bin");
    EXPECT_EQ(bin[read_elf_symbols(dir / "out.debug.elf").at("payload_start") - link_base], 225);
    // info reports the broken bound.
    const auto info = run_image_tool({"info", dir / "out.elf"});
    EXPECT_EQ(info.status, 1);
    EXPECT_NE(info.output.find("breaks a bound"), std::string::npos) << info.output;
}

TEST(ImageUsage, MalformedCommandLinesExitWithTwo) {
    temp_dir dir;
    write_bytes(dir / "k", {1, 2, 3});
    const std::string k = dir / "k", o = dir / "o.elf";
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"build", k},
        {"build", "-o", o},
        {"build", k, k, "-o", o},
        {"build", k, "-o", o, "--ram", "8MB"},
        {"build", k, "-o", o, "--dict", "12x"},
        {"build", k, "-o", o, "--dict", "1000"},
        {"build", k, "-o", o, "--lc", "9"},
        {"build", k, "-o", o, "--lc", "3", "--lp", "2"},
        {"build", k, "-o", o, "--pb", "-1"},
        {"build", "--stream", k, "-o", o, "--lc", "1"},
        {"build", k, "-o", o, "--bogus"},
        {"build", k, "-o"},
        {"info"},
    };
    for (const auto& args : cases) {
        std::string line;
        for (const auto& a : args) line += a + " ";
        const auto r = run_image_tool(args);
        EXPECT_EQ(r.status, 2) << line << "\n" << r.output;
        EXPECT_NE(r.output.find("usage:"), std::string::npos) << line;
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"k"});
}

// --help and -h, first or after either command's arguments: the usage on
// stdout, exit status 0, nothing built. What the tool has to say cannot be
// written: exit status 1, a message on the stream that still works, and no
// output of a build left behind (a build whose --unchecked notes are lost
// is refused).
TEST(ImageUsage, HelpOnStdoutAndOutputThatCannotBeWrittenExitsWithOne) {
    const struct {
        const char* name;
        std::vector<std::string> args;  // empty: an --unchecked build of a stream that breaks a bound
        stream_to out, err;
        int status;
        const char* says;  // on stdout for status 0, else on the stream that works; nullptr: nothing to say
    } rows[] = {
        {"--help", {"--help"}, stream_to::pipe, stream_to::pipe, 0, "usage: dunmere-image build"},
        {"build --help", {"build", "--help"}, stream_to::pipe, stream_to::pipe, 0, "usage: dunmere-image build"},
        {"build -h after its arguments", {"build", "@s", "-o", "@o", "-h"}, stream_to::pipe, stream_to::pipe, 0,
         "usage: dunmere-image build"},
        {"info -h", {"info", "-h"}, stream_to::pipe, stream_to::pipe, 0, "usage: dunmere-image build"},
        {"info --help after its image", {"info", "@s", "--help"}, stream_to::pipe, stream_to::pipe, 0,
         "usage: dunmere-image build"},
        {"--help, stdout on /dev/full", {"--help"}, stream_to::dev_full, stream_to::pipe, 1,
         "standard output: cannot write: No space left"},
        {"--help, stdout closed", {"--help"}, stream_to::closed, stream_to::pipe, 1, "standard output: cannot write"},
        {"build --help, stdout on /dev/full", {"build", "--help"}, stream_to::dev_full, stream_to::pipe, 1,
         "standard output: cannot write: No space left"},
        {"info -h, stdout closed", {"info", "-h"}, stream_to::closed, stream_to::pipe, 1,
         "standard output: cannot write"},
        {"--unchecked build, stderr on /dev/full", {}, stream_to::pipe, stream_to::dev_full, 1, nullptr},
        {"--unchecked build, stderr closed", {}, stream_to::pipe, stream_to::closed, 1, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir dir;
        write_bytes(dir / "s", crafted_stream(100, 4096, 225));
        std::vector<std::string> argv{DUNMERE_IMAGE_TOOL};
        for (const auto& a : r.args) argv.push_back(a == "@s" ? dir / "s" : a == "@o" ? dir / "o.elf" : a);
        if (r.args.empty()) argv = {DUNMERE_IMAGE_TOOL, "build", "--unchecked", "--stream", dir / "s", "-o", dir / "o.elf"};
        const auto before = snapshot(dir.path);
        const child_run c = run_child(argv, 0, r.out, r.err);
        EXPECT_EQ(c.status, r.status) << c.out << c.err;
        if (r.status == 0) {
            EXPECT_EQ(c.out.rfind(r.says, 0), 0u) << c.out;
            EXPECT_EQ(c.err, "");
        } else if (r.says) {
            EXPECT_NE(c.err.find(r.says), std::string::npos) << c.err;
        } else {
            EXPECT_EQ(c.out, "");
        }
        EXPECT_EQ(snapshot(dir.path), before);
    }
}

TEST(ImageSizes, SuffixesAndBases) {
    using common::parse_size;
    const std::pair<const char*, uint64_t> good[] = {
        {"65536", 65536}, {"0x1000", 0x1000}, {"0X1f", 31}, {"8MiB", 8u << 20}, {"8M", 8u << 20},
        {"32MiB", 32u << 20}, {"64KiB", 64u << 10}, {"1GiB", 1u << 30}, {"0", 0},
    };
    for (const auto& [text, value] : good) EXPECT_EQ(parse_size(text, "--ram"), value) << text;
    for (const char* bad : {"", "MiB", "8MB", "8 MiB", "0x", "0x10MiB", "-1", "1.5MiB", "99999999999999999999",
                            "17179869184GiB"})
        EXPECT_THROW(parse_size(bad, "--ram"), image::usage_error) << bad;
}

TEST(ImageDeterminism, SameInputsGiveIdenticalOutputs) {
    temp_dir a, b;
    write_bytes(a / "kernel", mips_code(120000));
    write_bytes(b / "other-name", mips_code(120000));
    ASSERT_EQ(run_image_tool({"build", a / "kernel", "-o", a / "out.elf"}).status, 0);
    ASSERT_EQ(run_image_tool({"build", b / "other-name", "-o", b / "image.elf"}).status, 0);
    const std::pair<const char*, const char*> pairs[] = {
        {"out.elf", "image.elf"}, {"out.bin", "image.bin"}, {"out.map", "image.map"},
        {"out.debug.elf", "image.debug.elf"}};
    for (const auto& [x, y] : pairs) EXPECT_TRUE(read_bytes(a / x) == read_bytes(b / y)) << x << " vs " << y;
    // No temporary path leaks into the map.
    const auto map = read_bytes(a / "out.map");
    const std::string text(map.begin(), map.end());
    EXPECT_EQ(text.find(".dunmere-image."), std::string::npos);
    EXPECT_EQ(text.find(a.path.string()), std::string::npos);
}

// Hostile build inputs: what sits at the output names, the files the build
// reads named like its outputs, inputs far too large to read, and an empty
// stream with --unchecked. Each row must end with its exit status and the
// word of the message, and change nothing but the tool's own outputs: on
// success all four outputs are regular files, on refusal exactly the listed
// stale outputs are gone and everything else is as it was.
namespace hostile {

// Large enough for a build of a small kernel, far below the sparse inputs.
constexpr uint64_t address_space_cap = 256u << 20;

void stale_outputs(const temp_dir& d, const std::string& base, const std::vector<std::string>& suffixes) {
    for (const auto& s : suffixes) write_bytes(d / (base + s), {'o', 'l', 'd'});
}

void sparse_file(const std::string& path, uint64_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, off_t(size)) != 0) throw std::runtime_error("cannot make " + path);
    close(fd);
}

void socket_at(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) throw std::runtime_error("socket path too long: " + path);
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("cannot bind " + path);
    close(fd);
}

void copy_file(const std::string& from, const std::string& to) { write_bytes(to, read_bytes(from)); }

struct row {
    const char* name;
    // Makes the files in the directory; returns the arguments after "build".
    std::function<std::vector<std::string>(const temp_dir&)> setup;
    int status;
    std::string says;
    std::vector<std::string> removed;  // stale outputs a refusal must remove
    // Extra environment entries, made in the directory too.
    std::function<std::vector<std::string>(const temp_dir&)> env = {};
    uint64_t file_size_limit = 0;  // bytes (RLIMIT_FSIZE); 0: none
    // A small file system (tmpfs) of this many bytes mounted at d/disk
    // before setup, for a full disk; 0: none.
    uint64_t disk_size = 0;
    bool disk_read_only = false;
};

// A tmpfs mounted for one row and unmounted after it. Mounting needs root
// and a system that allows it; when it fails, why is kept and the row skipped.
struct small_disk {
    std::string path, failed;
    small_disk(const std::string& at, uint64_t size, bool read_only) : path(at) {
        std::filesystem::create_directory(at);
        const std::string opts = "size=" + std::to_string(size);
        if (mount("tmpfs", at.c_str(), "tmpfs", read_only ? MS_RDONLY : 0, opts.c_str()) != 0) {
            failed = at + ": cannot mount a tmpfs: " + strerror(errno);
            path.clear();
        }
    }
    ~small_disk() {
        if (!path.empty()) umount2(path.c_str(), MNT_DETACH);
    }
    small_disk(const small_disk&) = delete;
    small_disk& operator=(const small_disk&) = delete;
};

// The setup of a row that only builds the kernel k to -o d/out.
std::function<std::vector<std::string>(const temp_dir&)> kernel_to(const std::string& out) {
    return [out](const temp_dir& d) { return std::vector<std::string>{d / "k", "-o", d / out}; };
}

// Makes the directories of a path of exactly `length` bytes in d, of names
// of up to 200 bytes, and returns it.
std::string deep_dir(const temp_dir& d, size_t length) {
    std::string dir = d.path.string();
    while (dir.size() < length) {
        const size_t left = length - dir.size() - 1;  // after the '/'
        // Never a last name of 0 bytes: leave at least 2 for the next one.
        const size_t n = left <= 200 ? left : std::min<size_t>(200, left - 2);
        dir += "/" + std::string(n, 'p');
        std::filesystem::create_directory(dir);
    }
    if (dir.size() != length) throw std::runtime_error("deep_dir: " + std::to_string(dir.size()) + " bytes");
    return dir;
}

// CROSS_COMPILE for a toolchain whose objcopy dies by SIGKILL; its ld is the real one.
std::vector<std::string> objcopy_killed(const temp_dir& d, const std::string& real_ld) {
    std::filesystem::create_directory(d / "cross");
    const std::string ld = "#!/bin/sh\nexec " + real_ld + " \"$@\"\n", objcopy = "#!/bin/sh\nkill -KILL $$\n";
    write_bytes(d / "cross/ld", std::vector<uint8_t>(ld.begin(), ld.end()));
    write_bytes(d / "cross/objcopy", std::vector<uint8_t>(objcopy.begin(), objcopy.end()));
    chmod((d / "cross/ld").c_str(), 0755);
    chmod((d / "cross/objcopy").c_str(), 0755);
    return {"CROSS_COMPILE=" + d / "cross/"};
}

}  // namespace hostile

TEST(ImageHostileBuilds, EachRowRefusesOrBuildsAndChangesOnlyItsOwnOutputs) {
    using namespace hostile;
    const image::toolchain tc = image::default_toolchain();
    // The payload of an image that ends a byte past KSEG0, and a stream for
    // the file-size limits: its payload file fits the limit, but the payload
    // object around it (a few hundred bytes more) or the linked loader
    // (the code and messages more) does not.
    const uint32_t head = code_and_messages_size();
    const uint64_t past_kseg0 = 0xA0000000u - (link_base + head) + 1;
    constexpr size_t limited_stream = 100000;
    const uint64_t below_linked_loader = limited_stream + head - 1;
    // Above the image, below the ELF file of it, which has headers and symbols besides.
    const uint64_t above_image = limited_stream + head + 4096;
    const row rows[] = {
        {"directory named as -o", [](const temp_dir& d) {
             std::filesystem::create_directory(d / "edir");
             return std::vector<std::string>{d / "k", "-o", d / "edir"};
         }, 1, "directory", {}},
        {"fifo at OUT.map, stale OUT.elf", [](const temp_dir& d) {
             mkfifo((d / "o.map").c_str(), 0644);
             stale_outputs(d, "o", {".elf"});
             return std::vector<std::string>{d / "k", "-o", d / "o.elf"};
         }, 1, "fifo", {"o.elf"}},
        {"symbolic link at OUT.bin to another file", [](const temp_dir& d) {
             write_bytes(d / "victim", {'v'});
             std::filesystem::create_symlink("victim", d / "o.bin");
             return std::vector<std::string>{d / "k", "-o", d / "o.elf"};
         }, 1, "symbolic link", {}},
        {"dangling symbolic link at OUT.debug.elf", [](const temp_dir& d) {
             std::filesystem::create_symlink("nowhere", d / "o.debug.elf");
             return std::vector<std::string>{d / "k", "-o", d / "o.elf"};
         }, 1, "symbolic link", {}},
        {"socket at OUT.elf", [](const temp_dir& d) {
             socket_at(d / "o.elf");
             return std::vector<std::string>{d / "k", "-o", d / "o.elf"};
         }, 1, "socket", {}},
        {"loader object named like OUT.bin", [&tc](const temp_dir& d) {
             copy_file(tc.loader_object, d / "lo.bin");
             return std::vector<std::string>{d / "k", "-o", d / "lo.elf", "--loader-object", d / "lo.bin"};
         }, 1, "loader object", {}},
        {"linker script named like OUT.map, stale OUT.bin", [&tc](const temp_dir& d) {
             copy_file(tc.linker_script, d / "lo.map");
             stale_outputs(d, "lo", {".bin"});
             return std::vector<std::string>{d / "k", "-o", d / "lo.elf", "--linker-script", d / "lo.map"};
         }, 1, "linker script", {"lo.bin"}},
        {"loader object through a symbolic link to OUT.debug.elf", [&tc](const temp_dir& d) {
             copy_file(tc.loader_object, d / "lo.debug.elf");
             std::filesystem::create_symlink("lo.debug.elf", d / "obj");
             return std::vector<std::string>{d / "k", "-o", d / "lo.elf", "--loader-object", d / "obj"};
         }, 1, "loader object", {}},
        {"input named like OUT.bin among stale outputs", [](const temp_dir& d) {
             copy_file(d / "k", d / "o.bin");
             stale_outputs(d, "o", {".elf", ".map", ".debug.elf"});
             return std::vector<std::string>{d / "o.bin", "-o", d / "o.elf"};
         }, 1, "also an output", {"o.elf", "o.map", "o.debug.elf"}},
        {"input hard-linked at OUT.elf", [](const temp_dir& d) {
             std::filesystem::create_hard_link(d / "k", d / "o.elf");
             return std::vector<std::string>{d / "k", "-o", d / "o.elf"};
         }, 1, "also an output", {}},
        {"input is a fifo", [](const temp_dir& d) {
             mkfifo((d / "in").c_str(), 0644);
             return std::vector<std::string>{d / "in", "-o", d / "o.elf"};
         }, 1, "fifo", {}},
        {"sparse kernel of 1 GiB, stale OUT.bin", [](const temp_dir& d) {
             sparse_file(d / "big", 1ull << 30);
             stale_outputs(d, "o", {".bin"});
             return std::vector<std::string>{d / "big", "-o", d / "o.elf"};
         }, 1, "0x017a0000", {"o.bin"}},
        {"sparse stream of 512 MiB", [](const temp_dir& d) {
             sparse_file(d / "big", 512u << 20);
             return std::vector<std::string>{"--stream", d / "big", "-o", d / "o.elf"};
         }, 1, "above the limit of 0x017a0000", {}},
        {"--unchecked sparse kernel as large as KSEG0 above link_base", [](const temp_dir& d) {
             sparse_file(d / "big", 0x1E800001);
             return std::vector<std::string>{"--unchecked", d / "big", "-o", d / "o.elf"};
         }, 1, "limit of 0xa0000000", {}},
        {"--unchecked sparse stream of 1 GiB", [](const temp_dir& d) {
             sparse_file(d / "big", 1ull << 30);
             return std::vector<std::string>{"--unchecked", "--stream", d / "big", "-o", d / "o.elf"};
         }, 1, "limit of 0xa0000000", {}},
        {"--unchecked empty stream", [](const temp_dir& d) {
             write_bytes(d / "empty", {});
             return std::vector<std::string>{"--unchecked", "--stream", d / "empty", "-o", d / "o.elf"};
         }, 0, "shorter than the 13-byte", {}},
        {"--unchecked sparse stream whose image ends a byte past KSEG0", [past_kseg0](const temp_dir& d) {
             sparse_file(d / "big", past_kseg0);
             return std::vector<std::string>{"--unchecked", "--stream", d / "big", "-o", d / "o.elf"};
         }, 1, "ends the image at 0xa0000001", {}},
        {"--unchecked sparse kernel whose image ends a byte past KSEG0, stale OUT.map", [past_kseg0](const temp_dir& d) {
             sparse_file(d / "big", past_kseg0);
             stale_outputs(d, "o", {".map"});
             return std::vector<std::string>{"--unchecked", d / "big", "-o", d / "o.elf"};
         }, 1, "past the limit of 0xa0000000", {"o.map"}},
        {"OUT.debug.elf name above NAME_MAX", [](const temp_dir& d) {
             return std::vector<std::string>{d / "k", "-o", d / (std::string(246, 'n') + ".elf")};
         }, 1, "file name is 256 bytes long, above the limit of 255 bytes (NAME_MAX)", {}},
        {"file-size limit below the payload, stale outputs", [](const temp_dir& d) {
             write_bytes(d / "noise", crafted_stream(300000));
             stale_outputs(d, "o", {".elf", ".debug.elf"});
             return std::vector<std::string>{d / "noise", "-o", d / "o.elf"};
         }, 1, "o.elf: cannot write: File too large", {"o.elf", "o.debug.elf"}, {}, 80 * 1024},
        {"file-size limit below the payload object of objcopy, stale OUT.bin", [](const temp_dir& d) {
             write_bytes(d / "s", crafted_stream(limited_stream));
             stale_outputs(d, "o", {".bin"});
             return std::vector<std::string>{"--stream", d / "s", "-o", d / "o.elf"};
         }, 1, "o.elf: cannot write: File too large: at least " + common::hex_dec(limited_stream + 1) +
                   " bytes, above the file-size limit of " + common::hex_dec(limited_stream),
         {"o.bin"}, {}, limited_stream},
        {"file-size limit below the loader that ld links", [](const temp_dir& d) {
             write_bytes(d / "s", crafted_stream(limited_stream));
             return std::vector<std::string>{"--stream", d / "s", "-o", d / "o.elf"};
         }, 1, "File too large: at least " + common::hex_dec(limited_stream + head + 1) +
                   " bytes, above the file-size limit of " + common::hex_dec(below_linked_loader),
         {}, {}, below_linked_loader},
        {"file-size limit below the probe link's output, stale OUT.bin", [](const temp_dir& d) {
             stale_outputs(d, "o", {".bin"});
             return std::vector<std::string>{d / "k", "-o", d / "o.elf"};
         }, 1, "o.elf: cannot write: File too large: at least 0x0000f001 (61441) bytes, above the file-size limit "
               "of 0x0000f000 (61440) bytes (probe/loader.elf", {"o.bin"}, {}, 60 * 1024},
        {"--stream, file-size limit between the image and the ELF file ld links around it", [](const temp_dir& d) {
             write_bytes(d / "s", crafted_stream(limited_stream));
             return std::vector<std::string>{"--stream", d / "s", "-o", d / "o.elf"};
         }, 1, "o.elf: cannot write: File too large: at least " + common::hex_dec(above_image + 1) +
                   " bytes, above the file-size limit of " + common::hex_dec(above_image) + " bytes (loader.elf",
         {}, {}, above_image},
        {"file-size limit between the payload and the object objcopy makes of it", [](const temp_dir& d) {
             write_bytes(d / "s", crafted_stream(limited_stream));
             return std::vector<std::string>{"--stream", d / "s", "-o", d / "o.elf"};
         }, 1, "File too large: at least " + common::hex_dec(limited_stream + 17) +
                   " bytes, above the file-size limit of " + common::hex_dec(limited_stream + 16) + " bytes (payload.o",
         {}, {}, limited_stream + 16},
        {"full disk when objcopy makes the payload object", [](const temp_dir& d) {
             write_bytes(d / "noise", crafted_stream(300000));
             return std::vector<std::string>{d / "noise", "-o", d / "disk/o.elf"};
         }, 1, "disk/o.elf: cannot write: No space left on device (payload.o", {}, {}, 0, 512 * 1024},
        {"full disk when ld links the image", [](const temp_dir& d) {
             write_bytes(d / "noise", crafted_stream(300000));
             return std::vector<std::string>{d / "noise", "-o", d / "disk/o.elf"};
         }, 1, "disk/o.elf: cannot write: No space left on device (loader.elf", {}, {}, 0, 800 * 1024},
        {"-o in a directory that does not exist", kernel_to("nodir/o.elf"), 1, "nodir does not exist", {}},
        {"-o ending in '/', a directory with a stale .bin in it", [](const temp_dir& d) {
             std::filesystem::create_directory(d / "odir");
             write_bytes(d / "odir/.bin", {'o', 'l', 'd'});
             return std::vector<std::string>{d / "k", "-o", d / "odir/"};
         }, 1, "odir/: names a directory, not a file (it ends in '/')", {}},
        {"-o of '.'", kernel_to("."), 1, "names a directory, not a file;", {}},
        {"-o below a regular file", kernel_to("k/o.elf"), 1, "k is a regular file, not a directory", {}},
        {"-o two levels below a regular file", kernel_to("k/sub/o.elf"), 1, "k/sub cannot exist: ", {}},
        {"-o in a read-only directory", kernel_to("disk/o.elf"), 1, "disk cannot be written: Read-only file system",
         {}, {}, 0, 64 * 1024, true},
        {"-o whose scratch files would pass PATH_MAX", [](const temp_dir& d) {
             return std::vector<std::string>{d / "k", "-o", deep_dir(d, 4055) + "/o.elf"};
         }, 1, "have paths of up to 4096 bytes, above the limit of 4095 bytes (PATH_MAX); its directory may take "
               "at most 4054 bytes", {}},
        {"-o in a directory of 4054 bytes, the longest", [](const temp_dir& d) {
             return std::vector<std::string>{d / "k", "-o", deep_dir(d, 4054) + "/o.elf"};
         }, 0, "", {}},
        {"loader object whose absolute path passes PATH_MAX", [](const temp_dir& d) {
             std::string rel;
             while (rel.size() < 4094 - 4) rel += "./";
             rel.resize(4094 - 4);
             rel += "lo.o";
             return std::vector<std::string>{d / "k", "-o", d / "o.elf", "--loader-object", rel};
         }, 1, "its absolute path is", {}},
        // Under AddressSanitizer the cap is its largest allocation; liblzma
        // must then see a failed malloc, not an abort.
        {"encoder memory past the address-space cap, stale OUT.elf", [](const temp_dir& d) {
             stale_outputs(d, "o", {".elf"});
             return std::vector<std::string>{d / "k", "-o", d / "o.elf", "--dict", "1GiB"};
         }, 1, "k: cannot compress the kernel: out of memory", {"o.elf"},
         [](const temp_dir&) { return std::vector<std::string>{"ASAN_OPTIONS=allocator_may_return_null=1"}; }},
        {"objcopy killed by a signal", [](const temp_dir& d) {
             return std::vector<std::string>{d / "k", "-o", d / "o.elf"};
         }, 1, "objcopy was killed by SIGKILL", {},
         [&tc](const temp_dir& d) { return objcopy_killed(d, tc.ld); }},
        {"CROSS_COMPILE naming no toolchain, stale OUT.map", [](const temp_dir& d) {
             stale_outputs(d, "o", {".map"});
             return std::vector<std::string>{d / "k", "-o", d / "o.elf"};
         }, 1, "none-objcopy: No such file or directory (is the cross toolchain installed?", {"o.map"},
         [](const temp_dir& d) { return std::vector<std::string>{"CROSS_COMPILE=" + d / "none-"}; }},
    };
    std::string skipped;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir d;
        write_bytes(d / "k", mips_code(3000));
        std::optional<small_disk> disk;
        if (r.disk_size) {
            disk.emplace(d / "disk", r.disk_size, r.disk_read_only);
            if (!disk->failed.empty()) {
                skipped += std::string("\n") + r.name + ": " + disk->failed;
                continue;
            }
        }
        std::vector<std::string> args{"build"};
        const std::vector<std::string> rest = r.setup(d);
        args.insert(args.end(), rest.begin(), rest.end());
        const std::string out = *(std::find(args.begin(), args.end(), "-o") + 1);
        const image::output_names names = image::outputs_for(out);

        const std::vector<std::string> env = r.env ? r.env(d) : std::vector<std::string>{};
        const auto before = snapshot(d.path);
        started_tool t = start_image_tool(args, env, address_space_cap, r.file_size_limit);
        std::string output;
        const int st = finish_image_tool(t, output);
        auto after = snapshot(d.path);

        ASSERT_TRUE(WIFEXITED(st)) << "wait status " << st << "\n" << output;
        EXPECT_EQ(WEXITSTATUS(st), r.status) << output;
        EXPECT_NE(output.find(r.says), std::string::npos) << "no '" << r.says << "' in " << output;
        EXPECT_EQ(output.find("\n\n"), std::string::npos) << "a blank line in " << output;
        auto expected = before;
        if (r.status == 0) {
            for (const auto& p : {names.elf, names.bin, names.map, names.debug}) {
                const std::string rel = std::filesystem::relative(p, d.path).string();
                EXPECT_EQ(after[rel].rfind("file ", 0), 0u) << rel << ": " << after[rel];
                expected.erase(rel);
                after.erase(rel);
            }
        }
        for (const auto& name : r.removed) {
            ASSERT_EQ(expected.count(name), 1u) << name;
            expected.erase(name);
        }
        EXPECT_EQ(after, expected);
    }
    if (!skipped.empty()) GTEST_SKIP() << "rows not run:" << skipped;
}

// A stop signal while ld or objcopy runs: the tool stops that child, removes
// its scratch directory (including a file it does not know) and dies by the
// same signal; the previous outputs stay as they were. The wrapper scripts
// named by CROSS_COMPILE count the tool runs and hold the chosen one until
// it is stopped, so no timing is involved.
TEST(ImageSignals, StopSignalRemovesTheScratchDirectoryAndTheRunningChild) {
    const image::toolchain tc = image::default_toolchain();
    const std::string real_prefix = tc.ld.substr(0, tc.ld.size() - 2);
    const struct {
        const char* name;
        int sig;
        int hold_run;  // 1 objcopy, 2 ld, 3 objcopy of the probe link; 4-6 the same for the image
    } rows[] = {
        {"SIGTERM in the probe link", SIGTERM, 2},
        {"SIGINT in the image link", SIGINT, 5},
        {"SIGHUP while objcopy makes the payload object", SIGHUP, 4},
        {"SIGUSR1 in the image link", SIGUSR1, 5},
        {"SIGALRM in the last objcopy of the probe", SIGALRM, 3},
        {"SIGXCPU while objcopy makes the payload object", SIGXCPU, 4},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir d, w;
        write_bytes(d / "k", mips_code(3000));
        write_bytes(d / "o.elf", {'o', 'l', 'd'});
        write_bytes(d / "o.map", {'o', 'l', 'd'});
        write_bytes(w / "count", {'0', '\n'});
        const std::string script =
            "#!/bin/sh\n"
            "n=$(( $(cat \"$W/count\") + 1 ))\n"
            "echo $n > \"$W/count\"\n"
            "if [ $n -eq $HOLD_RUN ]; then\n"
            "  : > stray.tmp\n"
            "  echo $$ > \"$W/ready\"\n"
            "  exec sleep 1000\n"
            "fi\n"
            "exec \"$REAL$(basename \"$0\")\" \"$@\"\n";
        for (const char* tool : {"ld", "objcopy"}) {
            write_bytes(w / tool, std::vector<uint8_t>(script.begin(), script.end()));
            chmod((w / tool).c_str(), 0755);
        }
        ASSERT_EQ(mkfifo((w / "ready").c_str(), 0644), 0);
        // Held open for writing too, so that it never reads as closed.
        const int ready = open((w / "ready").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(ready, 0);

        const auto before = snapshot(d.path);
        started_tool t = start_image_tool({"build", d / "k", "-o", d / "o.elf"},
                                          {"CROSS_COMPILE=" + (w / ""), "W=" + w.path.string(),
                                           "HOLD_RUN=" + std::to_string(r.hold_run), "REAL=" + real_prefix});
        std::string output, pid_text;
        bool tool_ended = false;
        while (pid_text.find('\n') == std::string::npos && !tool_ended) {
            pollfd fds[2] = {{ready, POLLIN, 0}, {t.output_fd, POLLIN, 0}};
            ASSERT_GE(poll(fds, 2, -1), 0);
            char buf[256];
            ssize_t n;
            if (fds[0].revents & POLLIN && (n = read(ready, buf, sizeof buf)) > 0) pid_text.append(buf, size_t(n));
            if (fds[1].revents & (POLLIN | POLLHUP)) {
                n = read(t.output_fd, buf, sizeof buf);
                if (n > 0) output.append(buf, size_t(n));
                else tool_ended = true;
            }
        }
        close(ready);
        if (tool_ended) {
            finish_image_tool(t, output);
            FAIL() << "the tool ended before the held run:\n" << output;
        }
        const pid_t held = pid_t(std::stol(pid_text));
        ASSERT_EQ(kill(t.pid, r.sig), 0);
        const int st = finish_image_tool(t, output);

        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == r.sig) << "wait status " << st << "\n" << output;
        const bool child_alive = kill(held, 0) == 0;
        EXPECT_FALSE(child_alive) << "the held " << (r.hold_run == 2 || r.hold_run == 5 ? "ld" : "objcopy")
                                  << " still runs";
        if (child_alive) kill(held, SIGKILL);
        EXPECT_EQ(snapshot(d.path), before);
    }
}

// Whether pid waits for an flock, by its "->" line in /proc/locks: how the
// test knows that a build whose stderr is lost waits for the lock.
bool waits_for_flock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, arrow, kind, mode, access, who;
        if (fields >> id >> arrow >> kind >> mode >> access >> who && arrow == "->" && kind == "FLOCK" &&
            who == std::to_string(pid))
            return true;
    }
    return false;
}

// Builds to one output directory take turns at replacing or removing their
// outputs, so that the four outputs always come from one build. The test
// holds the lock a build would hold, so the build under test must wait:
// it says so once, touches no output until the lock is free, then replaces
// all four; a stop signal while it waits removes its scratch directory. A
// build whose notice of waiting is lost exits 1, so it leaves no output:
// the stale ones are removed as by any refusal, and no new one is in place.
TEST(ImageLock, ABuildWaitsForTheOutputDirectoryAndThenReplacesAllFour) {
    const struct {
        const char* name;
        const char* dir;     // as -o names the directory: "d" itself or "link", a symbolic link to it
        const char* output;  // -o in that directory
        int stop;            // a stop signal sent while it waits; 0: the lock is released instead
        stream_to err = stream_to::pipe;  // the build's stderr
    } rows[] = {
        {"-o o.elf", "d", "o.elf", 0},
        {"-o o through a symbolically linked directory", "link", "o", 0},
        {"SIGTERM while waiting", "d", "o.elf", SIGTERM},
        {"the notice of waiting cannot be written (stderr on /dev/full)", "d", "o.elf", 0, stream_to::dev_full},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir top;
        const std::string d = top / "d";
        std::filesystem::create_directory(d);
        std::filesystem::create_directory_symlink("d", top / "link");
        write_bytes(d + "/k", mips_code(3000));
        for (const char* stale : {"o.elf", "o.bin", "o.map", "o.debug.elf"}) write_bytes(d + "/" + stale, {'o', 'l', 'd'});
        const int lock = open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(flock(lock, LOCK_EX), 0);

        const auto before = snapshot(d);
        const std::string out = top / (std::string(r.dir) + "/" + r.output);
        started_tool t = start_image_tool({"build", d + "/k", "-o", out}, {}, 0, 0, r.err);
        std::string output;
        if (r.err == stream_to::pipe) {
            char buf[512];
            while (output.find("waiting for another build") == std::string::npos) {
                const ssize_t n = read(t.output_fd, buf, sizeof buf);
                if (n <= 0) break;
                output.append(buf, size_t(n));
            }
            ASSERT_NE(output.find("waiting for another build in " + top / r.dir), std::string::npos) << output;
        } else {
            // Nothing to read: the lock table tells when it waits. A tool that
            // writes to stdout or ends instead stops the loop.
            pollfd ended{t.output_fd, POLLIN, 0};
            while (!waits_for_flock(t.pid) && poll(&ended, 1, 10) == 0) {
            }
            ASSERT_TRUE(waits_for_flock(t.pid)) << "the build does not wait for the lock";
        }
        // Waiting, it has replaced or removed nothing: only its scratch directory is new.
        auto waiting = snapshot(d);
        std::erase_if(waiting, [](const auto& e) { return e.first.rfind(".dunmere-image.", 0) == 0; });
        EXPECT_EQ(waiting, before);

        if (r.stop) ASSERT_EQ(kill(t.pid, r.stop), 0);
        else ASSERT_EQ(flock(lock, LOCK_UN), 0);
        const int st = finish_image_tool(t, output);
        close(lock);
        if (r.stop) {
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == r.stop) << "wait status " << st << "\n" << output;
            EXPECT_EQ(snapshot(d), before);
            continue;
        }
        if (r.err != stream_to::pipe) {
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << "wait status " << st << "\n" << output;
            EXPECT_EQ(output, "");
            auto expected = before;
            for (const char* stale : {"o.elf", "o.bin", "o.map", "o.debug.elf"}) expected.erase(stale);
            EXPECT_EQ(snapshot(d), expected);
            EXPECT_EQ(top.entries(), (std::vector<std::string>{"d", "link"}));
            continue;
        }
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "wait status " << st << "\n" << output;
        size_t waits = 0;
        for (size_t at = 0; (at = output.find("waiting for", at)) != std::string::npos; ++at) ++waits;
        EXPECT_EQ(waits, 1u) << output;
        // All four are new and belong together.
        const image::output_names names = image::outputs_for(out);
        for (const auto& p : {names.elf, names.bin, names.map, names.debug})
            EXPECT_NE(read_bytes(p), (std::vector<uint8_t>{'o', 'l', 'd'})) << p;
        const auto info = run_image_tool({"info", names.elf});
        EXPECT_EQ(info.status, 0) << info.output;
        EXPECT_EQ(info.output.find("does not belong"), std::string::npos) << info.output;
        EXPECT_EQ(read_bytes(names.bin), read_bytes(d + "/o.bin"));
        EXPECT_EQ(top.entries(), (std::vector<std::string>{"d", "link"}));
    }
}

}  // namespace
