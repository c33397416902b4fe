// Layout of built boot images: every field and byte of the ELF wrapper,
// the raw image, the message table and the placement above the image.
#include <elf.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "start/memory_map.h"
#include "tests/image/image_test_util.h"
#include "tests/support/elf_symbols.h"
#include "tests/support/lzma_stream.h"
#include "tools/common/big_endian.h"
#include "tools/common/numbers.h"

using namespace dunmere;
using namespace dunmere::testing;

namespace {

using common::be16;
using common::be32;

Elf32_Ehdr ehdr_at(const std::vector<uint8_t>& f) {
    Elf32_Ehdr h;
    memcpy(h.e_ident, f.data(), EI_NIDENT);
    const uint8_t* p = f.data();
    h.e_type = be16(p + offsetof(Elf32_Ehdr, e_type));
    h.e_machine = be16(p + offsetof(Elf32_Ehdr, e_machine));
    h.e_version = be32(p + offsetof(Elf32_Ehdr, e_version));
    h.e_entry = be32(p + offsetof(Elf32_Ehdr, e_entry));
    h.e_phoff = be32(p + offsetof(Elf32_Ehdr, e_phoff));
    h.e_shoff = be32(p + offsetof(Elf32_Ehdr, e_shoff));
    h.e_flags = be32(p + offsetof(Elf32_Ehdr, e_flags));
    h.e_ehsize = be16(p + offsetof(Elf32_Ehdr, e_ehsize));
    h.e_phentsize = be16(p + offsetof(Elf32_Ehdr, e_phentsize));
    h.e_phnum = be16(p + offsetof(Elf32_Ehdr, e_phnum));
    h.e_shentsize = be16(p + offsetof(Elf32_Ehdr, e_shentsize));
    h.e_shnum = be16(p + offsetof(Elf32_Ehdr, e_shnum));
    h.e_shstrndx = be16(p + offsetof(Elf32_Ehdr, e_shstrndx));
    return h;
}

Elf32_Phdr phdr_at(const uint8_t* p) {
    Elf32_Phdr h;
    h.p_type = be32(p + offsetof(Elf32_Phdr, p_type));
    h.p_offset = be32(p + offsetof(Elf32_Phdr, p_offset));
    h.p_vaddr = be32(p + offsetof(Elf32_Phdr, p_vaddr));
    h.p_paddr = be32(p + offsetof(Elf32_Phdr, p_paddr));
    h.p_filesz = be32(p + offsetof(Elf32_Phdr, p_filesz));
    h.p_memsz = be32(p + offsetof(Elf32_Phdr, p_memsz));
    h.p_flags = be32(p + offsetof(Elf32_Phdr, p_flags));
    h.p_align = be32(p + offsetof(Elf32_Phdr, p_align));
    return h;
}

// Section header as a row of its ten words, in field order.
std::vector<uint32_t> shdr_row(const uint8_t* p) {
    std::vector<uint32_t> row;
    for (int i = 0; i < 10; ++i) row.push_back(be32(p + 4 * i));
    return row;
}

bool all_zero(const std::vector<uint8_t>& f, size_t from, size_t to) {
    return std::all_of(f.begin() + std::ptrdiff_t(from), f.begin() + std::ptrdiff_t(to), [](uint8_t b) { return b == 0; });
}

struct image_files {
    std::vector<uint8_t> elf, bin, map, debug;
    std::map<std::string, uint32_t> sym;
};

image_files build_stream_image(const temp_dir& dir, const std::vector<uint8_t>& stream, const std::string& name) {
    write_bytes(dir / (name + ".lzma"), stream);
    const auto r = run_image_tool({"build", "--stream", dir / (name + ".lzma"), "-o", dir / (name + ".elf")});
    EXPECT_EQ(r.status, 0) << r.output;
    image_files f;
    f.elf = read_bytes(dir / (name + ".elf"));
    f.bin = read_bytes(dir / (name + ".bin"));
    f.map = read_bytes(dir / (name + ".map"));
    f.debug = read_bytes(dir / (name + ".debug.elf"));
    f.sym = read_elf_symbols(dir / (name + ".debug.elf"));
    return f;
}

// Offset of payload_start in the raw image, learnt from a first build.
uint32_t code_and_messages_size(const temp_dir& dir) {
    return build_stream_image(dir, crafted_stream(64), "probe").sym.at("payload_start") - link_base;
}

// The wrapper, byte for byte, for the raw image it carries.
void check_wrapper(const std::vector<uint8_t>& f, const std::vector<uint8_t>& raw) {
    const uint32_t size = uint32_t(raw.size());
    const uint32_t symtab = (0x1000 + size + 3) & ~3u;
    const uint32_t strtab = symtab + 96, shstrtab = strtab + 81;
    const uint32_t shoff = (shstrtab + 33 + 3) & ~3u;
    ASSERT_EQ(f.size(), shoff + 200u);

    const uint8_t ident[EI_NIDENT] = {0x7F, 'E', 'L', 'F', 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(f.data(), ident, EI_NIDENT));
    const Elf32_Ehdr h = ehdr_at(f);
    EXPECT_EQ(h.e_type, ET_EXEC);
    EXPECT_EQ(h.e_machine, EM_MIPS);
    EXPECT_EQ(h.e_version, 1u);
    EXPECT_EQ(h.e_entry, load_base);
    EXPECT_EQ(h.e_phoff, 52u);
    EXPECT_EQ(h.e_shoff, shoff);
    EXPECT_EQ(h.e_flags, 0u);
    EXPECT_EQ(h.e_ehsize, 52);
    EXPECT_EQ(h.e_phentsize, 32);
    EXPECT_EQ(h.e_phnum, 1);
    EXPECT_EQ(h.e_shentsize, 40);
    EXPECT_EQ(h.e_shnum, 5);
    EXPECT_EQ(h.e_shstrndx, 4);

    const Elf32_Phdr p = phdr_at(&f[52]);
    EXPECT_EQ(p.p_type, PT_LOAD);
    EXPECT_EQ(p.p_offset, 0x1000u);
    EXPECT_EQ(p.p_vaddr, load_base);
    EXPECT_EQ(p.p_paddr, load_base);
    EXPECT_EQ(p.p_filesz, size);
    EXPECT_EQ(p.p_memsz, size);
    EXPECT_EQ(p.p_flags, uint32_t(PF_R | PF_X));
    EXPECT_EQ(p.p_align, 0x1000u);

    EXPECT_TRUE(all_zero(f, 84, 0x1000));
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), f.begin() + 0x1000));
    EXPECT_TRUE(all_zero(f, 0x1000 + size, symtab));

    // Symbols: name, value, size, info, other, shndx.
    const uint32_t rows[6][6] = {
        {0, 0, 0, ELF32_ST_INFO(STB_LOCAL, STT_NOTYPE), 0, 0},
        {0, load_base, 0, ELF32_ST_INFO(STB_LOCAL, STT_SECTION), 0, 1},
        {1, load_base, 0, ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE), 0, 1},
        {9, size, 0, ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE), 0, 0xFFF1},
        {33, load_base, 0, ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE), 0, 1},
        {58, load_base + size, 0, ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE), 0, 1},
    };
    for (int i = 0; i < 6; ++i) {
        const uint8_t* s = &f[symtab + 16 * i];
        EXPECT_EQ(be32(s), rows[i][0]) << "symbol " << i;
        EXPECT_EQ(be32(s + 4), rows[i][1]) << "symbol " << i;
        EXPECT_EQ(be32(s + 8), rows[i][2]) << "symbol " << i;
        EXPECT_EQ(s[12], rows[i][3]) << "symbol " << i;
        EXPECT_EQ(s[13], rows[i][4]) << "symbol " << i;
        EXPECT_EQ(be16(s + 14), rows[i][5]) << "symbol " << i;
    }
    // _binary_loader_bin_end - _start = _size = p_filesz.
    EXPECT_EQ(be32(&f[symtab + 16 * 5 + 4]) - be32(&f[symtab + 16 * 4 + 4]), be32(&f[symtab + 16 * 3 + 4]));

    const char strtab_bytes[] = "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end";
    const char shstrtab_bytes[] = "\0.symtab\0.strtab\0.shstrtab\0.text";
    EXPECT_EQ(0, memcmp(&f[strtab], strtab_bytes, 81));
    EXPECT_EQ(0, memcmp(&f[shstrtab], shstrtab_bytes, 33));
    EXPECT_TRUE(all_zero(f, shstrtab + 33, shoff));

    const std::vector<std::vector<uint32_t>> sections = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {27, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, load_base, 0x1000, size, 0, 0, 1, 0},
        {1, SHT_SYMTAB, 0, 0, symtab, 96, 3, 2, 4, 16},
        {9, SHT_STRTAB, 0, 0, strtab, 81, 0, 0, 1, 0},
        {17, SHT_STRTAB, 0, 0, shstrtab, 33, 0, 0, 1, 0},
    };
    for (int i = 0; i < 5; ++i) EXPECT_EQ(shdr_row(&f[shoff + 40 * i]), sections[i]) << "section " << i;
}

// Each message starts on a 4-byte boundary where a symbol names it, ends in
// its terminator and is zero-padded up to the next one; the last one's
// padding ends at payload_start.
void check_message_table(const image_files& img) {
    const uint32_t first = img.sym.at("messages_start"), end = img.sym.at("messages_end");
    const uint32_t payload_start = img.sym.at("payload_start");
    std::vector<uint32_t> starts;
    for (const auto& [name, value] : img.sym)
        if (value >= first && value < end && name != "messages_start" && name != "messages_end" &&
            name != "payload_start")
            starts.push_back(value);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.front(), first);
    std::vector<std::string> texts;
    for (size_t i = 0; i < starts.size(); ++i) {
        const uint32_t at = starts[i];
        const uint32_t next = i + 1 < starts.size() ? starts[i + 1] : payload_start;
        EXPECT_EQ(at % 4, 0u) << std::hex << at;
        const uint8_t* base = &img.bin[at - link_base];
        const uint8_t* nul = static_cast<const uint8_t*>(memchr(base, 0, next - at));
        ASSERT_NE(nul, nullptr) << "message at " << std::hex << at << " has no terminator before " << next;
        const uint32_t stored = align_up(uint32_t(nul - base) + 1, 4);
        EXPECT_EQ(at + stored, next) << "message at " << std::hex << at << " is not followed by the next";
        EXPECT_TRUE(std::all_of(nul, base + (next - at), [](uint8_t b) { return b == 0; }));
        texts.emplace_back(reinterpret_cast<const char*>(base));
    }
    // Each message is stored once.
    std::vector<std::string> sorted = texts;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(payload_start, align_up(end, 4));
}

void check_placement(const image_files& img, size_t stream_len) {
    const uint32_t size = uint32_t(img.bin.size());
    EXPECT_EQ(img.sym.at("startup"), link_base);
    EXPECT_EQ(img.sym.at("payload_end"), link_base + size);
    EXPECT_EQ(img.sym.at("payload_end") - img.sym.at("payload_start"), stream_len);
    const uint32_t state = img.sym.at("loader_state");
    EXPECT_EQ(state % 32, 0u);
    EXPECT_GE(state, link_base + size);
    EXPECT_LT(state, link_base + size + 32);
    EXPECT_EQ(img.sym.at("stack_top"), state + 32 + 8192);
}

TEST(ImageLayout, WrapperMessagesAndPlacementForSeveralImageEnds) {
    temp_dir dir;
    const uint32_t head = code_and_messages_size(dir);
    // Image end modulo 32: on the boundary (no gap, no wrapper padding), 15
    // (gap of 17, one byte of padding), 5 (three bytes of padding).
    for (const uint32_t end_mod : {0u, 15u, 5u}) {
        SCOPED_TRACE("image end modulo 32 = " + std::to_string(end_mod));
        uint32_t len = 200;
        while ((head + len) % 32 != end_mod) ++len;
        const auto stream = crafted_stream(len);
        const image_files img = build_stream_image(dir, stream, "img" + std::to_string(end_mod));
        ASSERT_EQ(img.bin.size(), head + len);
        EXPECT_EQ(img.bin.size() % 32, end_mod);
        // The stream is embedded unchanged as the image's tail.
        EXPECT_TRUE(std::equal(stream.begin(), stream.end(), img.bin.end() - std::ptrdiff_t(len)));
        check_wrapper(img.elf, img.bin);
        check_message_table(img);
        check_placement(img, len);
        if (end_mod == 0) {
            EXPECT_EQ(img.sym.at("loader_state"), link_base + img.bin.size());
        }
    }
}

TEST(ImageLayout, PayloadDirectlyAfterTheLastTerminator) {
    // Whatever the message table holds, the payload's first byte is the
    // properties byte and sits right at payload_start.
    temp_dir dir;
    const auto img = build_stream_image(dir, crafted_stream(300, 1000, 0x5D), "p");
    EXPECT_EQ(img.bin[img.sym.at("payload_start") - link_base], 0x5D);
}

std::vector<uint8_t> unpack(const std::vector<uint8_t>& stream) {
    lzma_stream strm = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_alone_decoder(&strm, UINT64_MAX), LZMA_OK);
    std::vector<uint8_t> out(64u << 20);
    strm.next_in = stream.data();
    strm.avail_in = stream.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    const lzma_ret r = lzma_code(&strm, LZMA_FINISH);
    EXPECT_EQ(r, LZMA_STREAM_END);
    out.resize(out.size() - strm.avail_out);
    lzma_end(&strm);
    return out;
}

TEST(ImageBuild, CompressesTheKernelWithTheGivenParameters) {
    struct param_case {
        std::vector<std::string> args;
        uint8_t properties;
        uint32_t dict;
    };
    const param_case cases[] = {
        {{}, 0x6D, 8u << 20},  // lc 1, lp 2, pb 2, 8 MiB
        {{"--lc", "3", "--lp", "0", "--pb", "0", "--dict", "0x100000"}, 3, 1u << 20},
        {{"--lc", "0", "--lp", "4", "--pb", "4", "--dict", "64KiB"}, (4 * 5 + 4) * 9, 64u << 10},
    };
    temp_dir dir;
    const auto kernel = mips_code(150000);
    write_bytes(dir / "kernel", kernel);
    for (const auto& c : cases) {
        std::vector<std::string> args{"build", dir / "kernel", "-o", dir / "k.elf"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = run_image_tool(args);
        ASSERT_EQ(r.status, 0) << r.output;
        const auto bin = read_bytes(dir / "k.bin");
        const auto sym = read_elf_symbols(dir / "k.debug.elf");
        const std::vector<uint8_t> stream(bin.begin() + (sym.at("payload_start") - link_base), bin.end());
        ASSERT_GE(stream.size(), 13u);
        EXPECT_EQ(stream[0], c.properties);
        EXPECT_EQ(stream[1] | stream[2] << 8 | stream[3] << 16 | uint32_t(stream[4]) << 24, c.dict);
        uint64_t declared = 0;
        for (int i = 0; i < 8; ++i) declared |= uint64_t(stream[5 + i]) << (8 * i);
        EXPECT_EQ(declared, kernel.size());
        EXPECT_EQ(unpack(stream), kernel);
        check_wrapper(read_bytes(dir / "k.elf"), bin);
    }
}

// Only a kernel whose first four bytes are the ELF magic is taken for an
// ELF file; --unchecked builds it anyway and says what it is.
TEST(ImageBuild, AKernelIsAnElfFileByItsFirstFourBytes) {
    struct head_case {
        std::vector<uint8_t> head;  // then MIPS code, up to 2000 bytes
        bool unchecked;
        int status;
        const char* says;  // nullptr: nothing
    };
    const head_case cases[] = {
        {{0x7F, 'E', 'L', 'F'}, false, 1, "is an ELF file"},
        {{0x7F, 'E', 'L', 'F'}, true, 0, "--unchecked: building anyway: "},
        {{0x7F, 'E', 'L'}, false, 0, nullptr},           // the whole kernel: 3 bytes
        {{0x7F, 'E', 'L', 'f'}, false, 0, nullptr},
        {{0, 0x7F, 'E', 'L', 'F'}, false, 0, nullptr},  // the magic, but not first
    };
    temp_dir dir;
    const std::string kernel = dir / "vmlinux", out = dir / "k.elf";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.head.begin(), c.head.end()) + (c.unchecked ? " --unchecked" : ""));
        std::vector<uint8_t> k = c.head;
        if (k.size() > 3) {
            const auto code = mips_code(2000);
            k.insert(k.end(), code.begin(), code.end() - std::ptrdiff_t(k.size()));
        }
        write_bytes(kernel, k);
        std::vector<std::string> args{"build", kernel, "-o", out};
        if (c.unchecked) args.push_back("--unchecked");
        const auto r = run_image_tool(args);
        EXPECT_EQ(r.status, c.status) << r.output;
        if (c.says) {
            EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
            // The step that makes the raw image, for this kernel.
            EXPECT_NE(r.output.find("objcopy -O binary " + kernel + " " + kernel + ".bin"), std::string::npos)
                << r.output;
        } else {
            EXPECT_EQ(r.output, "");
        }
        ASSERT_EQ(std::filesystem::exists(out), c.status == 0);
        if (c.status == 0) {
            const auto bin = read_bytes(dir / "k.bin");
            const uint32_t at = read_elf_symbols(dir / "k.debug.elf").at("payload_start") - link_base;
            EXPECT_EQ(unpack({bin.begin() + at, bin.end()}), k);
        }
        std::filesystem::remove(out);
    }
}

TEST(ImageInfo, ShowsTheLayoutWithAndWithoutTheDebugElf) {
    temp_dir dir;
    const auto img = build_stream_image(dir, crafted_stream(5000, 123456), "i");
    char want[64];
    snprintf(want, sizeof want, "payload_start   0x%08x", img.sym.at("payload_start"));
    auto r = run_image_tool({"info", dir / "i.elf"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(want), std::string::npos) << r.output;
    snprintf(want, sizeof want, "stack_top       0x%08x", img.sym.at("stack_top"));
    EXPECT_NE(r.output.find(want), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("lc/lp/pb        1/2/2"), std::string::npos) << r.output;

    std::filesystem::remove(dir / "i.debug.elf");
    r = run_image_tool({"info", dir / "i.elf"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("from the message table"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(want), std::string::npos) << r.output;
}

// The lines of a report that start with `prefix`.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        if (text.compare(at, prefix.size(), prefix) == 0) found.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return found;
}

// One field damaged: that field is the one line that differs, whatever
// else its value would move (a size field names itself, not the symbols,
// sections and offsets that a wrapper around that size would have).
TEST(ImageInfo, NamesWhatDiffersFromTheLayout) {
    temp_dir dir;
    const auto img = build_stream_image(dir, crafted_stream(777), "d");
    const uint32_t size = uint32_t(img.bin.size());
    const uint32_t symtab = (0x1000 + size + 3) & ~3u;
    const size_t filesz_low = 52 + offsetof(Elf32_Phdr, p_filesz) + 3;
    struct damage {
        size_t offset;
        uint8_t flip;  // the bits changed
        const char* named;
    };
    const damage cases[] = {
        {offsetof(Elf32_Ehdr, e_flags) + 3, 0x40, "e_flags"},
        {52 + offsetof(Elf32_Phdr, p_flags) + 3, 0x40, "p_flags"},
        {100, 0x40, "padding before the image"},
        {symtab + 96 + 2, 0x40, ".strtab"},
        {symtab + 16 * 2 + 4, 0x40, "symbol 2 (startup) st_value"},
        {filesz_low, 0x40, "p_filesz"},
        {filesz_low, 0x01, "p_filesz"},  // the same wrapper length
        {filesz_low, 0x04, "p_filesz"},
        {52 + offsetof(Elf32_Phdr, p_memsz) + 3, 0x04, "p_memsz"},
        {offsetof(Elf32_Ehdr, e_shoff) + 3, 0x04, "e_shoff"},
        {offsetof(Elf32_Ehdr, e_phnum) + 1, 0x02, "e_phnum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.named) + " ^ " + std::to_string(c.flip));
        auto elf = img.elf;
        elf[c.offset] ^= c.flip;
        write_bytes(dir / "bad.elf", elf);
        const auto r = run_image_tool({"info", dir / "bad.elf"});
        EXPECT_EQ(r.status, 1);
        const auto lines = lines_starting(r.output, "differs: ");
        ASSERT_EQ(lines.size(), 1u) << r.output;
        EXPECT_EQ(lines[0].rfind(std::string("differs: ") + c.named + " ", 0), 0u) << r.output;
    }
    // The file one byte longer: only its length differs, after the headers.
    auto longer = img.elf;
    longer.push_back(0);
    write_bytes(dir / "bad.elf", longer);
    auto r = run_image_tool({"info", dir / "bad.elf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_starting(r.output, "differs: "), std::vector<std::string>{
        "differs: file length is " + common::hex_dec(longer.size()) + ", expected " + common::hex_dec(img.elf.size()) +
        " for a raw image of " + common::hex_dec(size) + " bytes"}) << r.output;
    // Longer and with a header field damaged: the header field leads.
    longer[offsetof(Elf32_Ehdr, e_flags) + 3] ^= 0x40;
    write_bytes(dir / "bad.elf", longer);
    r = run_image_tool({"info", dir / "bad.elf"});
    const auto lines = lines_starting(r.output, "differs: ");
    ASSERT_EQ(lines.size(), 2u) << r.output;
    EXPECT_EQ(lines[0].rfind("differs: e_flags", 0), 0u) << r.output;
    EXPECT_EQ(lines[1].rfind("differs: file length", 0), 0u) << r.output;
}

}  // namespace
