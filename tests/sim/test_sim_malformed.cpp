// dunmere-sim on a good program image damaged one field at a time, and on
// malformed options: each gives its exit status and message, an input error
// stops before the run (no console bytes), and no file changes but the
// report the run was asked for. Every run has the tool's memory capped, so
// that allocating or reading by what the file says fails its row.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "sim/board.h"
#include "sim_programs.h"
#include "start/memory_map.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"
#include "tools/common/big_endian.h"

using namespace dunmere;
using namespace dunmere::testing;

namespace {

using sim_test::sim_memory_cap;
// File offset 52: the rows add offsetof(Elf32_Phdr, ...) to it to reach a field. It is a fixed
// offset and not read from e_phoff, so it holds only while the test program's table directly
// follows its ELF header.
constexpr size_t ph = sizeof(Elf32_Ehdr);  // the program's one program header

// Overwrites four bytes in place without a bounds check: at + 4 must not exceed f.size(). The
// vector never grows here, so offsets computed earlier stay right.
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) { common::put_be32(&f[at], v); }
// High byte first, as the big-endian ELF fields need; each cast keeps the low 8 bits. 0x0102 is
// stored as 01 02.
void put16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
    f[at] = uint8_t(v >> 8);
    f[at + 1] = uint8_t(v);
}

// n copies of the program header, appended and pointed to by e_phoff.
void program_headers(std::vector<uint8_t>& f, unsigned n, uint32_t memsz) {
    // A separate copy, because the inserts below may reallocate f and would invalidate iterators
    // into it. The original header at ph stays in the file but is no longer the one that e_phoff
    // names.
    std::vector<uint8_t> one(f.begin() + ph, f.begin() + ph + sizeof(Elf32_Phdr));
    put32(one, offsetof(Elf32_Phdr, p_memsz), memsz);
    // Must come before the inserts: f.size() is at this point the offset at which the first copy
    // will land.
    put32(f, offsetof(Elf32_Ehdr, e_phoff), uint32_t(f.size()));
    // The count field has 16 bits, so n may be at most 65535. That many 32-byte headers are really
    // appended, about 2 MiB, so the table lies inside the file and the row tests the count, not a
    // table that runs past the end.
    put16(f, offsetof(Elf32_Ehdr, e_phnum), uint16_t(n));
    for (unsigned i = 0; i < n; ++i) f.insert(f.end(), one.begin(), one.end());
}

// A second PT_LOAD segment of `size` file bytes at `paddr`, after the first.
void second_segment(std::vector<uint8_t>& f, uint32_t paddr, uint32_t size) {
    // The new table is the unchanged first header followed by an edited copy. The copy keeps
    // p_offset, so both segments take their bytes from the same place in the file, and `size`
    // bytes must exist from there on.
    std::vector<uint8_t> table(f.begin() + ph, f.begin() + ph + sizeof(Elf32_Phdr));
    std::vector<uint8_t> second = table;
    put32(second, offsetof(Elf32_Phdr, p_paddr), paddr);
    put32(second, offsetof(Elf32_Phdr, p_filesz), size);
    put32(second, offsetof(Elf32_Phdr, p_memsz), size);
    table.insert(table.end(), second.begin(), second.end());
    // As in program_headers, the offset is taken before the table is appended, while f.size()
    // still names its start.
    put32(f, offsetof(Elf32_Ehdr, e_phoff), uint32_t(f.size()));
    put16(f, offsetof(Elf32_Ehdr, e_phnum), 2);
    f.insert(f.end(), table.begin(), table.end());
}

// One run and what it must give. The rows fill this aggregate by position, so the order of the
// fields matters: a field inserted in the middle shifts the values of the rows that reach past it.
// A row that sets a late field has to spell out the ones before it, which is why many carry {} and
// the default image and program.
struct sim_row {
    std::string name;
    std::vector<std::string> args;  // options; "@" stands for the run's directory
    int status;
    // Looked for anywhere in stderr, after a leading '@' is replaced. An empty string is found in
    // any text, so such a row checks no message.
    std::string says;  // on stderr
    std::function<void(std::vector<uint8_t>&)> damage = {};
    // Passed as the last argument, whatever it holds; the help rows put "--help" or "-h" here to
    // place the option after an image given in args.
    std::string image = "@/i.elf";  // IMAGE as given; @/i.elf holds the (damaged) program
    std::string program = "relocate";
    // Can only lengthen the file: the larger of this and the image's own size is used.
    uint64_t length = 0;                  // non-zero: the image is extended, sparse, to this length
    // Runs after i.elf is written and before the first snapshot, so what it makes counts as
    // existing state that the run must leave alone.
    std::function<void(const std::string&)> prepare = {};  // other files in the directory
    // Every file listed must exist after the run, and is then left out of the comparison of the
    // two snapshots.
    std::vector<std::string> outputs = {};  // files the run may create or change
    stream_to out = stream_to::pipe, err = stream_to::pipe;
    std::string report_is = {};  // non-empty: outputs[0] starts with it, and holds no console byte
    // A row with a cap other than the default is skipped under AddressSanitizer.
    uint64_t cap = sim_memory_cap;
    std::string out_is = {};  // non-empty: stdout starts with it
};

// Replaces an '@' in the first position only: with dir "/tmp/x", "@" gives "/tmp/x" and "@/r.txt"
// gives "/tmp/x/r.txt". The size test keeps an empty argument from being indexed.
std::string in_dir(const std::string& arg, const std::string& dir) {
    return arg.size() && arg[0] == '@' ? dir + arg.substr(1) : arg;
}

// For each row: write the image, prepare other files, take a snapshot, run the tool, take a second
// snapshot, compare. The checks are EXPECTs, so one failing row does not hide the rows after it;
// an exception from a helper does end the test.
TEST(SimMalformed, EachDamageIsRefusedBeforeTheRunAndChangesNoFile) {
    const uint32_t entry = load_base;
    // Several numbers are chosen so that a wrong reading would look valid. 020000600000 read as
    // octal is 0x80030000, which fits 32 bits, while in decimal it is about 20 billion and is
    // above the limit. Register 4294967312 is 2^32 + 16, so cut to 32 bits it would name register
    // 16. 18446744073709551616 is 2^64, one more than a 64-bit budget can hold.
    const std::vector<sim_row> rows = {
        {"good program", {}, 0, "kernel entered"},
        {"p_paddr 0 with p_memsz 0xffffffff", {}, 1, "does not fit in the RAM",
         [](auto& f) { put32(f, ph + offsetof(Elf32_Phdr, p_paddr), 0), put32(f, ph + offsetof(Elf32_Phdr, p_memsz), 0xFFFFFFFF); }},
        {"p_memsz one page above RAM", {}, 1, "does not fit in the RAM",
         [](auto& f) { put32(f, ph + offsetof(Elf32_Phdr, p_memsz), (64u << 20) + 0x1000); }},
        {"65535 program headers", {}, 1, "e_phnum 65535", [](auto& f) { program_headers(f, 65535, 0x30000); }},
        {"64 overlapping program headers", {}, 1, "overlap", [](auto& f) { program_headers(f, 64, 0x30000); }},
        {"image of 8 GiB, sparse", {}, 0, "kernel entered", {}, "@/i.elf", "relocate", 8ull << 30},
        {"e_entry not word-aligned", {}, 1, "not word-aligned",
         [&](auto& f) { put32(f, offsetof(Elf32_Ehdr, e_entry), entry + 3); }},
        {"e_entry past the segment", {}, 1, "outside the file bytes",
         [&](auto& f) { put32(f, offsetof(Elf32_Ehdr, e_entry), entry + common::be32(&f[ph + offsetof(Elf32_Phdr, p_filesz)])); }},
        {"e_phoff past the file", {}, 1, "past the file end",
         [](auto& f) { put32(f, offsetof(Elf32_Ehdr, e_phoff), uint32_t(f.size())); }},
        // p_paddr is taken as a physical address: KSEG0 and KSEG1 minus their
        // base, low physical addresses as they are, mapped ones refused.
        {"p_paddr physical, entry in KSEG0", {}, 0, "kernel entered",
         [](auto& f) { put32(f, ph + offsetof(Elf32_Phdr, p_paddr), physical(load_base)); }},
        {"p_paddr in KSEG1, entry in KSEG0", {}, 0, "kernel entered",
         [](auto& f) { put32(f, ph + offsetof(Elf32_Phdr, p_paddr), 0xA0000000u | physical(load_base)); }},
        {"segment and entry in the mapped segment below KSEG0", {}, 1, "p_paddr 0x20060000",
         [](auto& f) {
             // Segment and entry move together, so the entry still lies in the segment and the
             // address itself is the reason for the refusal. Clearing the top three bits of
             // 0x20060000 gives 0x00060000, the good program's physical address, so a loader that
             // merely masked would accept it.
             put32(f, ph + offsetof(Elf32_Phdr, p_paddr), 0x20060000), put32(f, offsetof(Elf32_Ehdr, e_entry), 0x20060000);
         }},
        {"segment in KSEG2", {}, 1, "TLB-mapped",
         [](auto& f) { put32(f, ph + offsetof(Elf32_Phdr, p_paddr), 0xC0060000); }},
        {"e_entry a physical address", {}, 1, "not a KSEG0 or KSEG1 address",
         [](auto& f) { put32(f, offsetof(Elf32_Ehdr, e_entry), physical(load_base)); }},
        {"second segment in KSEG1 over the first", {}, 1, "overlap at physical 0x00060040",
         [](auto& f) { second_segment(f, 0xA0000000u | (physical(load_base) + 0x40), 0x40); }},
        {"second segment at a physical address over the first", {}, 1, "overlap at physical 0x00060080",
         [](auto& f) { second_segment(f, physical(load_base) + 0x80, 0x40); }},
        {"segment ending past RAM by its physical address", {}, 1, "does not fit in the RAM",
         [](auto& f) { put32(f, ph + offsetof(Elf32_Phdr, p_paddr), 0xA0000000u + (64u << 20) - 0x40); }},
        {"image is a directory", {}, 1, "@: cannot read: it is a directory", {}, "@"},
        {"image is a FIFO", {}, 1, "@/fifo: cannot read: not a regular file", {}, "@/fifo", "relocate", 0,
         [](const std::string& d) { mkfifo((d + "/fifo").c_str(), 0600); }},
        {"image is missing", {}, 1, "@/none.elf: cannot read", {}, "@/none.elf"},
        {"--budget with a space and a sign", {"--budget", " -1"}, 1, "--budget: not a number"},
        {"--budget with a plus", {"--budget", "+5"}, 1, "--budget: not a number"},
        {"--budget overflowing", {"--budget", "18446744073709551616"}, 1, "--budget: 18446744073709551616 is above"},
        {"--enter with a leading 0 is decimal", {"--enter", "020000600000"}, 1, "--enter: 020000600000 is above"},
        {"--enter off a word", {"--enter", "0x80060002"}, 1, "not word-aligned"},
        {"--ram with a leading 0 is decimal", {"--ram", "025M"}, 0, "kernel entered"},
        {"--ram in GiB is parsed and bounded", {"--ram", "1G"}, 1, "--ram: 1G is above the largest value 0x10000000"},
        {"--ram 0", {"--ram", "0"}, 1, "--ram: 0 is not a multiple of 4 KiB (0x1000) above physical 0x00060000"},
        {"--ram off a 4 KiB multiple", {"--ram", "0x2000800"}, 1, "--ram: 0x2000800 is not a multiple of 4 KiB"},
        {"--ram up to the load address", {"--ram", "0x60000"}, 1, "above physical 0x00060000"},
        {"--ram in MB", {"--ram", "64MB"}, 1, "--ram: not a size"},
        {"--reg number overflowing 32 bits", {"--reg", "4294967312=0x1234"}, 1, "unknown register '4294967312'"},
        {"--reg 32", {"--reg", "32=1"}, 1, "unknown register '32'"},
        {"--reg zero", {"--reg", "$0=1"}, 1, "unknown register '$0'"},
        {"--reg value above 32 bits", {"--reg", "s0=0x100000000"}, 1, "--reg: 0x100000000 is above"},
        {"--a0 above 32 bits", {"--a0", "4294967296"}, 1, "--a0: 4294967296 is above"},
        {"--status with a space", {"--status", " 5"}, 1, "--status: not a number"},
        {"--config-k0 8", {"--config-k0", "8"}, 1, "--config-k0: 8 is above"},
        {"--report into a missing folder, before the run", {"--report", "@/none/r.txt"}, 1,
         "@/none/r.txt: cannot open the report: No such file", {}, "@/i.elf", "uart"},
        {"--report a folder, before the run", {"--report", "@"}, 1, "@: cannot open the report: Is a directory", {},
         "@/i.elf", "uart"},
        {"--report of a run that writes one", {"--report", "@/r.txt"}, 0, "", {}, "@/i.elf", "relocate", 0, {},
         {"@/r.txt"}},
        {"--report over an older one, refused image", {"--report", "@/old.txt"}, 1, "no program headers",
         [](auto& f) { put16(f, offsetof(Elf32_Ehdr, e_phnum), 0); }, "@/i.elf", "relocate", 0,
         [](const std::string& d) { std::ofstream(d + "/old.txt") << "older report"; }},
        {"--report created, refused image", {"--report", "@/new.txt"}, 1, "no program headers",
         [](auto& f) { put16(f, offsetof(Elf32_Ehdr, e_phnum), 0); }},
        {"--report onto the image", {"--report", "@/i.elf"}, 1, "would overwrite the boot image"},
        {"--full without --json", {"--full"}, 1, "--full"},
        // A closed stdout does not hand its number to the report file.
        {"closed stdout, --report onto an older one", {"--report", "@/old.txt"}, 5,
         "standard output: cannot write the console: Bad file descriptor (0 of 4 bytes written)", {}, "@/i.elf", "uart",
         0, [](const std::string& d) { std::ofstream(d + "/old.txt") << "older report"; }, {"@/old.txt"},
         stream_to::closed, stream_to::pipe, "stop: halt loop"},
        {"console onto a full disk", {}, 5, "cannot write the console: No space left on device", {}, "@/i.elf", "uart",
         0, {}, {}, stream_to::dev_full},
        {"report onto a full disk on stderr", {"--no-console"}, 5, "", {}, "@/i.elf", "uart", 0, {}, {},
         stream_to::pipe, stream_to::dev_full},
        {"report onto a closed stderr", {"--no-console"}, 5, "", {}, "@/i.elf", "uart", 0, {}, {}, stream_to::pipe,
         stream_to::closed},
        {"--report onto a full disk", {"--report", "/dev/full"}, 5, "/dev/full: cannot write the report: No space left"},
        {"usage text onto a full disk", {"--help"}, 5, "standard output: cannot write: No space left on device", {},
         "@/i.elf", "relocate", 0, {}, {}, stream_to::dev_full},
        {"usage text onto a closed stdout", {"--help"}, 5, "standard output: cannot write: Bad file descriptor", {},
         "@/i.elf", "relocate", 0, {}, {}, stream_to::closed},
        {"usage text after the image onto a full disk", {"@/i.elf"}, 5, "standard output: cannot write: No space", {},
         "-h", "relocate", 0, {}, {}, stream_to::dev_full},
        // Help wherever it stands, but as an option's value; nothing runs, no report is made.
        {"--help after the image", {"@/i.elf"}, 0, "", {}, "--help", "relocate", 0, {}, {}, stream_to::pipe,
         stream_to::pipe, "", sim_memory_cap, "usage: dunmere-sim"},
        {"-h after an option and its value", {"--report", "@/r.txt", "-h"}, 0, "", {}, "@/i.elf", "relocate", 0, {},
         {}, stream_to::pipe, stream_to::pipe, "", sim_memory_cap, "usage: dunmere-sim"},
        {"--help after an unknown option", {"--bogus", "--help"}, 0, "", {}, "@/i.elf", "relocate", 0, {}, {},
         stream_to::pipe, stream_to::pipe, "", sim_memory_cap, "usage: dunmere-sim"},
        {"--help as the value of --a0", {"--a0", "--help"}, 1, "--a0: not a number: '--help'"},
        // The loader copies itself to link_base first: an image placed over
        // that range, but not exactly on it, would overwrite itself.
        {"--enter just below link_base", {"--enter", std::to_string(link_base - 0x10)}, 1,
         "overlaps the range the loader copies itself to, 0x81800000 to"},
        {"--enter just above link_base", {"--enter", std::to_string(link_base + 0x10)}, 1,
         "the image placed at 0x81800010"},
        {"--enter below link_base through KSEG1", {"--enter", "0xa17ffff0"}, 1, "overlaps the range"},
        {"--enter link", {"--enter", "link"}, 0, "kernel entered"},
        {"--enter link_base through KSEG1", {"--enter", "0xa1800000"}, 0, "kernel entered"},
        // Room for Unicorn's translation buffer, not for the RAM on top; and
        // not even for the buffer, which Unicorn would not survive. Refused
        // before the report file is made.
        {"RAM above the memory cap", {"--ram", "256MiB", "--report", "@/r.txt"}, 6,
         "@/i.elf: the simulator failed: not enough address space: the emulator needs about", {}, "@/i.elf",
         "relocate", 0, {}, {}, stream_to::pipe, stream_to::pipe, "", (1ull << 30) + (128ull << 20)},
        {"translation buffer above the memory cap", {"--report", "@/r.txt"}, 6,
         "1024 MiB translation buffer, 64 MiB RAM", {}, "@/i.elf", "relocate", 0, {}, {}, stream_to::pipe,
         stream_to::pipe, "", 1'000'000'000},
    };
    for (const auto& row : rows) {
        // Adds the row's name to each failure reported below, in this iteration only.
        SCOPED_TRACE(row.name);
        // Under AddressSanitizer a cap limits allocations and the resident
        // size, not the address space that Unicorn maps.
        if (under_address_sanitizer && row.cap != sim_memory_cap) continue;
        // Declared inside the loop, so each row starts in an empty directory and leaves nothing
        // for the next.
        temp_dir dir;
        const std::string d = dir.path.string();
        // Read anew for each row, so damage does not add up from one row to the next.
        std::vector<uint8_t> image = sim_test::read_file(sim_test::program_path(row.program));
        if (row.damage) row.damage(image);
        // With length 0 the maximum is the image's own size; passing 0 itself would truncate the
        // file to nothing.
        write_sparse(d + "/i.elf", image, std::max<uint64_t>(row.length, image.size()));
        if (row.prepare) row.prepare(d);
        // Has to follow every write the test makes itself, or those would show up as changes made
        // by the run.
        auto before = snapshot(dir.path);

        std::vector<std::string> argv{DUNMERE_SIM_CLI};
        for (const auto& a : row.args) argv.push_back(in_dir(a, d));
        argv.push_back(in_dir(row.image, d));
        const child_run r = run_child(argv, row.cap, row.out, row.err);

        // A child that died by a signal has status -1 and so matches no row; stderr is printed
        // because it names the signal or the tool's own message.
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_NE(r.err.find(in_dir(row.says, d)), std::string::npos) << "no '" << row.says << "' in:\n" << r.err;
        if (!row.out_is.empty()) {
            // rfind with position 0 can match only at the start, so this is a "starts with" test.
            EXPECT_EQ(r.out.rfind(row.out_is, 0), 0u) << r.out;
        }
        // 1 and 6 are the statuses of rows refused before the program starts. Status 5 is left out
        // because output that fails can follow a run that did start.
        if (r.status == 1 || r.status == 6) {
            EXPECT_EQ(r.out, "") << "console bytes from a run that should not have started";
        }
        auto after = snapshot(dir.path);
        if (!row.report_is.empty()) {
            // A row with report_is must list the report first in outputs; at(0) throws if the list
            // is empty.
            const auto bytes = sim_test::read_file(in_dir(row.outputs.at(0), d));
            const std::string report(bytes.begin(), bytes.end());
            EXPECT_EQ(report.rfind(row.report_is, 0), 0u) << report;
            // A file opened while descriptor 1 is closed can be given number 1, and console writes
            // would then land in the report. This search would find them there.
            EXPECT_EQ(report.find("Hi"), std::string::npos) << "console bytes in the report:\n" << report;
        }
        for (const auto& o : row.outputs) {
            // Snapshot keys are relative to the directory, while in_dir gives a full path:
            // "@/r.txt" has to become "r.txt" to be found.
            const std::string rel = std::filesystem::relative(in_dir(o, d), dir.path).string();
            EXPECT_TRUE(after.count(rel)) << o << " was not written";
            after.erase(rel);
            // Erased from both maps: a report that replaced an older file is in both with
            // different contents. For a newly created one, this erase finds nothing and does no
            // harm.
            before.erase(rel);
        }
        // Compares inode, size, mode, times and contents, so even rewriting a file with the same
        // bytes fails the row. Access time is not recorded, so reading the image does not.
        EXPECT_EQ(after, before);
    }
}

}  // namespace
