// Refusals (nothing left behind), --unchecked, usage errors, size syntax
// and determinism of dunmere-image.
#include <gtest/gtest.h>

#include <functional>

#include "start/memory_map.h"
#include "tests/image/image_test_util.h"
#include "tests/support/lzma_stream.h"
#include "tests/support/elf_symbols.h"
#include "tools/image/errors.h"
#include "tools/image/sizes.h"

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

TEST(ImageSizes, SuffixesAndBases) {
    using image::parse_size;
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

}  // namespace
