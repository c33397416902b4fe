// dunmere-image info on a good image damaged one field at a time: each
// damage gives its exit status and message, and info changes no file. The
// size bounds run with the tool's memory capped, so that reading or
// allocating by what the file says fails the row instead of passing slowly.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "start/memory_map.h"
#include "tests/image/image_test_util.h"
#include "tests/support/elf_symbols.h"
#include "tests/support/lzma_stream.h"
#include "tests/support/run_tool.h"
#include "tools/common/big_endian.h"
#include "tools/common/boot_layout.h"
#include "tools/common/numbers.h"
#include "tools/image/elf_wrapper.h"

using namespace dunmere;
using namespace dunmere::testing;

namespace {

// Cap passed to run_child, so it binds only the info process and not the test itself.
constexpr uint64_t info_memory_cap = 1ull << 30;
// Four times info_memory_cap, so a tool that tried to hold the whole file would hit the cap before
// it could print the expected message.
constexpr uint64_t sparse_giant = 4ull << 30;  // far above any boot image or linked loader
// Assumes the first program header directly follows the ELF header, giving 52 + 16 = 68. e_phoff
// is not consulted, so the rows that use this offset depend on the built image keeping that
// layout.
constexpr size_t p_filesz_at = sizeof(Elf32_Ehdr) + offsetof(Elf32_Phdr, p_filesz);

// The inputs of one run, which a row may damage in memory before they are written. An empty debug
// means that no debug ELF is written at all.
struct image_files {
    std::vector<uint8_t> elf;
    std::optional<std::vector<uint8_t>> debug;
    uint64_t elf_length = 0, debug_length = 0;  // non-zero: the file is extended, sparse, to this length
};

// Offsets in a big-endian ELF32 file: of its symbol table's section
// header, and of a symbol's st_value.
size_t symtab_header_at(const std::vector<uint8_t>& f) {
    using common::be16;
    using common::be32;
    // The Elf32 structs serve only for sizes and offsets. Values go through be32 and be16 because
    // the file is big-endian whatever the host is.
    const uint32_t shoff = be32(&f[offsetof(Elf32_Ehdr, e_shoff)]);
    for (uint32_t i = 0; i < be16(&f[offsetof(Elf32_Ehdr, e_shnum)]); ++i)
        if (be32(&f[shoff + i * sizeof(Elf32_Shdr) + offsetof(Elf32_Shdr, sh_type)]) == SHT_SYMTAB)
            return shoff + i * sizeof(Elf32_Shdr);
    // Throwing stops a row whose damage cannot be applied; otherwise it would go on to test an
    // undamaged file.
    throw std::runtime_error("no symbol table");
}

size_t symbol_value_at(const std::vector<uint8_t>& f, const std::string& name) {
    using common::be32;
    // sh points into f, so f must not be resized while this pointer or strtab is in use.
    const uint8_t* sh = &f[symtab_header_at(f)];
    const uint32_t shoff = be32(&f[offsetof(Elf32_Ehdr, e_shoff)]);
    // sh_link of a symbol table holds the section index of its string table, so the names are
    // found without looking up a section by name.
    const uint8_t* strtab = &f[shoff + be32(sh + offsetof(Elf32_Shdr, sh_link)) * sizeof(Elf32_Shdr)];
    const uint32_t strings = be32(strtab + offsetof(Elf32_Shdr, sh_offset));
    const uint32_t off = be32(sh + offsetof(Elf32_Shdr, sh_offset));
    // st_name is the first field of Elf32_Sym, so the word at off + s is the name's offset in the
    // string table. The result is the file offset of st_value, not the value, so that a caller can
    // overwrite it.
    for (uint32_t s = 0; s < be32(sh + offsetof(Elf32_Shdr, sh_size)); s += sizeof(Elf32_Sym))
        if (name == reinterpret_cast<const char*>(&f[strings + be32(&f[off + s])]))
            return off + s + offsetof(Elf32_Sym, st_value);
    throw std::runtime_error("no symbol " + name);
}

// Builds one good image for the whole suite and keeps its bytes in memory. Tests copy good_ and
// must not change it, since later rows start from it.
class InfoMalformed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new temp_dir;
        write_bytes(*dir_ / "kernel", mips_code(20000));
        const auto r = run_image_tool({"build", *dir_ / "kernel", "-o", *dir_ / "good.elf"});
        ASSERT_EQ(r.status, 0) << r.output;
        good_.elf = read_bytes(*dir_ / "good.elf");
        good_.debug = read_bytes(*dir_ / "good.debug.elf");
        // An address, unlike start_message_end_, which is an offset. Subtract link_base before
        // using it as a file size.
        payload_start_ = read_elf_symbols(*dir_ / "good.debug.elf").at("payload_start");
        const std::vector<uint8_t> bin = read_bytes(*dir_ / "good.bin");
        const auto msg = std::search(bin.begin(), bin.end(), std::begin(common::start_message),
                                     std::end(common::start_message));
        ASSERT_NE(msg, bin.end());
        // Offset in the raw image just past the whole message array. The rows use it as a p_filesz
        // value, cutting the image at or right after the message.
        start_message_end_ = uint32_t(msg - bin.begin()) + sizeof common::start_message;
    }
    static void TearDownTestSuite() { delete dir_; }

    // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite, so the build
    // output outlives each single test.
    static inline temp_dir* dir_;
    static inline image_files good_;
    static inline uint32_t payload_start_ = 0, start_message_end_ = 0;
};

// Where a row's message is: in the report on stdout, or on stderr (an error
// that stops info, a usage error, a lost write), prefixed and not on stdout.
enum class said { in_report, on_stderr };

struct info_row {
    std::string name;
    std::function<void(image_files&)> damage;
    std::vector<std::string> args;  // after "info IMAGE"
    int status;
    std::string says;
    said where = said::in_report;
    stream_to out = stream_to::pipe;  // where info's stdout goes
    // Its address space; a smaller one than the bounds need makes memory
    // run out (not under AddressSanitizer, whose cap aborts instead).
    uint64_t memory_cap = info_memory_cap;
};

TEST_F(InfoMalformed, EachDamageIsReportedWithoutReadingOutsideTheFileOrChangingOne) {
    auto put32 = [](std::vector<uint8_t>& f, size_t at, uint32_t v) { common::put_be32(&f[at], v); };
    const uint64_t largest = image::layout_for_image(max_kernel_size).file_size;
    const uint32_t raw_size = common::be32(&good_.elf[p_filesz_at]);
    auto hex32 = [](uint32_t v) {
        char b[11];
        snprintf(b, sizeof b, "0x%08x", v);
        return std::string(b);
    };
    auto debug_payload_start = [&](uint32_t v) {
        return [=](image_files& f) { put32(*f.debug, symbol_value_at(*f.debug, "payload_start"), v); };
    };
    std::vector<info_row> rows = {
        {"good image", [](image_files&) {}, {}, 0, "bounds met"},
        {"good image without its debug ELF", [](image_files& f) { f.debug.reset(); }, {}, 0, "bounds met"},
        {"debug payload_start 0", debug_payload_start(0), {}, 1, "payload_start 0x00000000"},
        {"debug payload_start below link_base", debug_payload_start(0x81700000), {}, 1, "payload_start 0x81700000"},
        {"debug payload_start at link_base", debug_payload_start(link_base), {}, 1, "after the code"},
        {"debug payload_start past the image", debug_payload_start(0x81900000), {}, 1, "payload_start 0x81900000"},
        {"debug payload_start 0xffffffff", debug_payload_start(0xFFFFFFFF), {}, 1, "payload_start 0xffffffff"},
        {"debug payload_start off its boundary", debug_payload_start(payload_start_ + 2), {}, 1, "boundary"},
        {"debug ELF that is no ELF", [](image_files& f) { f.debug->assign(100, 'x'); }, {}, 0, "no ELF magic"},
        {"debug ELF with too many symbols",
         [&](image_files& f) {
             put32(*f.debug, symtab_header_at(*f.debug) + offsetof(Elf32_Shdr, sh_size), 0x100010);
             f.debug_length = 2u << 20;
         },
         {}, 0, "above the limit of 65536"},
        {"debug ELF above its size bound", [](image_files& f) { f.debug_length = sparse_giant; }, {}, 0,
         "above the limit"},
        {"image above its size bound", [](image_files& f) { f.elf_length = sparse_giant; }, {}, 1, "above the limit",
         said::on_stderr},
        // The bound itself: the wrapper around the largest raw image is read.
        {"image at its size bound", [&](image_files& f) { f.elf_length = largest; }, {}, 1,
         "file length is " + common::hex_dec(largest)},
        {"image at its size bound with too little memory to check it", [&](image_files& f) { f.elf_length = largest; },
         {}, 1, "cannot check the image: out of memory, under an address-space limit (ulimit -v) of 32 MiB",
         said::on_stderr, stream_to::pipe, 32u << 20},
        {"image a byte above its size bound", [&](image_files& f) { f.elf_length = largest + 1; }, {}, 1,
         "above the limit of " + common::hex_dec(largest), said::on_stderr},
        {"p_filesz past the file", [&](image_files& f) { put32(f.elf, p_filesz_at, 0x7FFFFFFF); }, {}, 1,
         "p_filesz 0x7fffffff (2147483647) reaches past the end of the file", said::on_stderr},
        // Only p_filesz is off: it is named, with the size that the file's
        // length and the rest of the wrapper agree with, and nothing else is.
        {"p_filesz 4 below the image", [&](image_files& f) { put32(f.elf, p_filesz_at, raw_size - 4); }, {}, 1,
         "differs: p_filesz at offset 0x44 is " + hex32(raw_size - 4) + ", expected " + hex32(raw_size) +
             ": the raw image size that the file's length"},
        {"p_filesz past the file, named first",
         [&](image_files& f) { put32(f.elf, p_filesz_at, 0x7FFFFFFF); }, {}, 1,
         "differs: p_filesz at offset 0x44 is 0x7fffffff, expected " + hex32(raw_size)},
        // An ELF file that dunmere-image did not make, with the debug ELF
        // beside it as the tool writes it: said so, no debug ELF advised.
        {"the debug ELF as the image", [](image_files& f) { f.elf = *f.debug; }, {}, 1,
         "no boot image made by dunmere-image", said::on_stderr},
        {"the debug ELF as the image, its headers named", [](image_files& f) { f.elf = *f.debug; }, {}, 1,
         "in e_entry, e_shoff, e_flags, e_phnum", said::on_stderr},
        // A boot image without its start message needs its debug ELF.
        {"no start message and no debug ELF",
         [&](image_files& f) {
             f.elf[image::wrapper_image_offset + start_message_end_ - sizeof common::start_message] ^= 1;
             f.debug.reset();
         },
         {}, 1, "payload_start is unknown; keep the debug ELF written with the image next to it", said::on_stderr},
        {"e_entry not word-aligned", [&](image_files& f) { put32(f.elf, offsetof(Elf32_Ehdr, e_entry), load_base + 3); },
         {}, 1, "not word-aligned"},
        {"ELF magic and 60 bytes", [](image_files& f) { f.elf.resize(60); }, {}, 1, "cut short", said::on_stderr},
        {"no ELF magic", [](image_files& f) { f.elf[1] = 'X'; }, {}, 1, "not an ELF file", said::on_stderr},
        {"segment in the mapped segment below KSEG0",
         [&](image_files& f) { put32(f.elf, sizeof(Elf32_Ehdr) + offsetof(Elf32_Phdr, p_paddr), 0x20060000); }, {}, 1,
         "TLB-mapped"},
        {"e_entry a physical address",
         [&](image_files& f) { put32(f.elf, offsetof(Elf32_Ehdr, e_entry), physical(load_base)); }, {}, 1,
         "not a KSEG0 or KSEG1 address"},
        {"--ram below the workspace", [](image_files&) {}, {"--ram", "16MiB"}, 1, "beyond the RAM"},
        {"--ram 0", [](image_files&) {}, {"--ram", "0"}, 2, "--ram", said::on_stderr},
        {"--ram 0x0", [](image_files&) {}, {"--ram", "0x0"}, 2, "--ram", said::on_stderr},
        {"--ram 0K", [](image_files&) {}, {"--ram", "0K"}, 2, "--ram", said::on_stderr},
        {"--ram with a sign", [](image_files&) {}, {"--ram", "-64MiB"}, 2, "not a size", said::on_stderr},
        {"stdout on /dev/full", [](image_files&) {}, {}, 1, "standard output: cannot write: No space left",
         said::on_stderr, stream_to::dev_full},
        {"stdout closed", [](image_files&) {}, {}, 1, "standard output: cannot write", said::on_stderr,
         stream_to::closed},
    };
    // The image ends 0 to 2 bytes after the start message, or just short of
    // a stream header: payload_start (from the message table; the debug ELF
    // no longer belongs) leaves no room for the 13-byte header.
    for (uint32_t size : {start_message_end_, start_message_end_ + 1, start_message_end_ + 2,
                          payload_start_ - link_base + common::stream_header_size - 1})
        rows.push_back({"p_filesz " + std::to_string(size), [=](image_files& f) { put32(f.elf, p_filesz_at, size); },
                        {}, 1, "13 bytes before payload_end"});

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (under_address_sanitizer && row.memory_cap != info_memory_cap) continue;
        temp_dir dir;
        image_files f = good_;
        row.damage(f);
        const std::string elf = dir / "i.elf", debug = dir / "i.debug.elf";
        write_sparse(elf, f.elf, std::max<uint64_t>(f.elf_length, f.elf.size()));
        if (f.debug) write_sparse(debug, *f.debug, std::max<uint64_t>(f.debug_length, f.debug->size()));
        const auto before = snapshot(dir.path);
        std::vector<std::string> argv{DUNMERE_IMAGE_TOOL, "info", elf};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        const child_run r = run_child(argv, row.memory_cap, row.out);
        const std::string all = r.out + r.err;
        EXPECT_EQ(r.status, row.status) << all;
        if (row.where == said::in_report) {
            EXPECT_NE(r.out.find(row.says), std::string::npos) << "no '" << row.says << "' on stdout:\n" << all;
        } else {
            EXPECT_NE(r.err.find(row.says), std::string::npos) << "no '" << row.says << "' on stderr:\n" << all;
            EXPECT_EQ(r.err.rfind("dunmere-image: ", 0), 0u) << r.err;
            EXPECT_EQ(r.out.find(row.says), std::string::npos) << r.out;
        }
        // The report holds nothing but the report.
        EXPECT_EQ(r.out.find("dunmere-image:"), std::string::npos) << r.out;
        EXPECT_EQ(snapshot(dir.path), before);
    }
}

// The file k is three bytes and no ELF, so status 2 from info also shows that --ram is judged
// before the image. The four spellings cover decimal, hexadecimal and suffixed zeros.
TEST(ImageRam, ZeroIsAUsageErrorForBothCommands) {
    temp_dir dir;
    write_bytes(dir / "k", {1, 2, 3});
    for (const char* zero : {"0", "0x0", "0K", "0GiB"})
        for (const std::vector<std::string>& cmd :
             {std::vector<std::string>{"build", dir / "k", "-o", dir / "o.elf"}, {"info", dir / "k"}}) {
            auto args = cmd;
            args.insert(args.end(), {"--ram", zero});
            const auto r = run_image_tool(args);
            EXPECT_EQ(r.status, 2) << cmd[0] << " --ram " << zero << "\n" << r.output;
            EXPECT_NE(r.output.find("--ram"), std::string::npos) << r.output;
        }
    // With k as the only entry, no refused build left an o.elf behind.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"k"});
}

}  // namespace
