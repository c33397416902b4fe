// The simulated board on hand-written programs: console bytes and UART
// access order, recorded cache/sync/CP0 events, halt loops, kernel entry
// after running from link addresses, faults, budget, call() and bad images.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim_programs.h"

using namespace dunmere;
using namespace dunmere::sim;
using sim_test::offset_of_word;
using sim_test::program_path;
using sim_test::read_file;

namespace {

constexpr uint32_t scratch = load_base + 0x10000;  // SCRATCH of programs/program.h
// The offset field 0xFFFF is -1 word, counted from the instruction after the branch, so the target
// is the branch itself.
constexpr uint32_t halt_word = 0x1000FFFF;         // b .

// Eight digits with leading zeros, the form the fault messages are searched for. The ten
// characters and the terminator fit in the buffer.
std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

// The board is gone when this returns and only the report survives. Tests that look at memory or
// the return trap afterwards build their own board.
report boot(const std::string& program, options o = {}) {
    board b(o);
    b.load_boot_image_file(program_path(program));
    return b.run();
}

TEST(SimUart, ConsoleBytesAndAccessOrder) {
    const report r = boot("uart");
    ASSERT_EQ(r.reason, stop_reason::halted) << r.fault;
    EXPECT_EQ(r.console, std::string("Hi\n\x80", 4));
    // Each character: LSR read, 32-bit store of the whole word, LSR read.
    std::vector<uart_access> want;
    // The last value is a sign-extended byte: the UART log must keep the full word 0xFFFFFF80,
    // while the console gets only its low byte, 0x80.
    for (uint32_t v : {0x48u, 0x69u, 0x0Au, 0xFFFFFF80u}) {
        want.push_back({false, uart_lsr_thre});
        want.push_back({true, v});
        want.push_back({false, uart_lsr_thre});
    }
    // Four characters at three accesses each make 12. The assertion stops the test on a mismatch,
    // so the loop below cannot index past the log.
    ASSERT_EQ(r.uart.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(r.uart[i].store, want[i].store) << i;
        EXPECT_EQ(r.uart[i].value, want[i].value) << i;
    }
    // The raw program starts at load_base, so the file offset of the halt branch added to
    // load_base is the address where the run must have stopped.
    EXPECT_EQ(r.pc, load_base + offset_of_word(read_file(program_path("uart", ".bin")), halt_word));
    EXPECT_GT(r.instructions, 40u);
}

TEST(SimEvents, CacheLoopSyncAndCp0WritesInOrder) {
    const auto bin = read_file(program_path("cache", ".bin"));
    const report r = boot("cache");
    ASSERT_EQ(r.reason, stop_reason::halted) << r.fault;
    EXPECT_EQ(r.pc, load_base + offset_of_word(bin, halt_word));

    // One shape serves every kind of event. Fields that a kind does not use are left 0 here and
    // are not compared below.
    struct want_t { event::kind_t kind; uint32_t op, reg, sel, value; };
    std::vector<want_t> want;
    for (uint32_t line = 0; line < 4; ++line) {
        // 0x15 writes back and invalidates a data cache line and 0x10 invalidates the instruction
        // cache line. The order matters for freshly written code: the instruction side must not
        // refill before the data has left the data cache.
        want.push_back({event::cache, 0x15, 0, 0, scratch + 32 * line});
        want.push_back({event::cache, 0x10, 0, 0, scratch + 32 * line});
    }
    // This is scratch + 124, inside the fourth line (96 to 127) but not at its start, so the event
    // must carry the address as given and not rounded down to 32 bytes.
    want.push_back({event::cache, 0x15, 0, 0, scratch + 128 - 4});
    want.push_back({event::sync, 0, 0, 0, 0});
    want.push_back({event::cp0_write, 0, 18, 0, 0});
    want.push_back({event::cp0_write, 0, 11, 0, 0x12345678});
    want.push_back({event::ehb, 0, 0, 0, 0});
    want.push_back({event::cp0_write, 0, 16, 2, 0x12345678});
    // The boot monitor's own CP0 writes are not among them.
    ASSERT_EQ(r.events.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const event& e = r.events[i];
        EXPECT_EQ(e.kind, want[i].kind) << i;
        // Each event must come from the program's own bytes, which rules out instructions run
        // before it was entered.
        EXPECT_EQ(e.pc >= load_base && e.pc < load_base + bin.size(), true) << i;
        if (e.kind == event::cache) {
            EXPECT_EQ(e.op, want[i].op) << i;
            EXPECT_EQ(e.value, want[i].value) << i;
        }
        if (e.kind == event::cp0_write) {
            EXPECT_EQ(e.reg, want[i].reg) << i;
            EXPECT_EQ(e.sel, want[i].sel) << i;
            EXPECT_EQ(e.value, want[i].value) << i;
        }
    }
    // The loop's two cache instructions are recorded at their own pcs.
    EXPECT_EQ(r.events[0].pc, r.events[2].pc);
    // Events 0 and 2 are the same instruction in two rounds of the loop, and event 1 is the
    // instruction right behind it.
    EXPECT_EQ(r.events[1].pc, r.events[0].pc + 4);
}

TEST(SimBootMonitor, LeavesStatusAndConfigK0AsConfigured) {
    struct { uint32_t status, k0; } cases[] = {{0x00400004, 2}, {0x00400004, 3}, {0x10400000, 0}};
    for (const auto& c : cases) {
        options o;
        o.status = c.status;
        o.config_k0 = c.k0;
        // The board is kept past the run because the program leaves the values it read at scratch
        // and scratch + 4.
        board b(o);
        b.load_boot_image_file(program_path("cache"));
        const report r = b.run();
        ASSERT_EQ(r.reason, stop_reason::halted) << r.fault;
        EXPECT_EQ(b.read_word(scratch), c.status);       // Status as the program read it
        // K0 is the low three bits of Config, and the rest of the register is not under test.
        EXPECT_EQ(b.read_word(scratch + 4) & 7, c.k0);   // Config K0
    }
}

// Registers the boot monitor hands over, with sentinels where the loader
// must keep the boot monitor's values.
options sentinel_options() {
    options o;
    o.args[0] = 0;
    o.args[1] = 0xFFFFFFFF;
    o.args[2] = 0x12345678;
    o.args[3] = 0x80000001;
    // Registers 16 to 23 are s0 to s7. Each value carries its own register number, such as
    // 0x5E000010 for s0, so a swap between two of them shows up as well as a lost one.
    for (int r = 16; r <= 23; ++r) o.regs[r] = 0x5E000000u + uint32_t(r);
    o.regs[28] = 0x6B6B6B6B;  // gp
    o.regs[30] = 0xFEFEFEFE;  // fp
    return o;
}

// Taking the array by reference fixes its length at 32, and both the final registers and those
// saved at kernel entry fit. a0 to a3 are registers 4 to 7; the others are checked from the
// options, so a sentinel added there is covered without a change here.
void expect_handed_over(const uint32_t (&regs)[32], const options& o) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(regs[4 + i], o.args[i]) << "a" << i;
    for (auto [r, v] : o.regs) EXPECT_EQ(regs[r], v) << "register " << r;
}

TEST(SimKernelEntry, AfterRunningAtLinkAddresses) {
    const auto bin = read_file(program_path("relocate", ".bin"));
    const options o = sentinel_options();
    board b(o);
    b.load_boot_image_file(program_path("relocate"));
    const report r = b.run();
    ASSERT_EQ(r.reason, stop_reason::kernel_entered) << r.fault;
    EXPECT_EQ(r.pc, load_base);
    EXPECT_TRUE(r.kernel_was_entered);
    expect_handed_over(r.regs, o);
    EXPECT_EQ(r.regs[25], load_base);  // t9: the jump register
    EXPECT_EQ(r.regs[2], 0x77u);       // v0: the kernel's first instruction has not run
    // ra: the running address of the probe point (after bal + delay slot).
    EXPECT_EQ(r.regs[31], load_base + 12);
    // The copy at the link address must still equal the whole program file after the run.
    EXPECT_EQ(b.read(link_base, uint32_t(bin.size())), bin);

    // Events: one write at the load address, the copy's lines at link_base,
    // sync, one write at the link address, then the kernel's line.
    const uint32_t lines = uint32_t(bin.size()) / 32;
    ASSERT_EQ(r.events.size(), 1 + 2 * lines + 1 + 1 + 2);
    EXPECT_EQ(r.events[0].kind, event::cp0_write);
    EXPECT_EQ(r.events[0].reg, 13u);
    EXPECT_EQ(r.events[0].pc, load_base);
    for (uint32_t i = 0; i < lines; ++i) {
        const event& d = r.events[1 + 2 * i];
        const event& in = r.events[2 + 2 * i];
        EXPECT_EQ(d.kind, event::cache);
        EXPECT_EQ(d.op, 0x15u);
        EXPECT_EQ(d.value, link_base + 32 * i);
        EXPECT_EQ(in.op, 0x10u);
        EXPECT_EQ(in.value, link_base + 32 * i);
        EXPECT_LT(d.pc, link_base);  // the copy loop runs at the load address
    }
    const event& s = r.events[1 + 2 * lines];
    EXPECT_EQ(s.kind, event::sync);
    const event& w = r.events[2 + 2 * lines];
    EXPECT_EQ(w.kind, event::cp0_write);
    EXPECT_EQ(w.reg, 18u);
    EXPECT_GE(w.pc, link_base);  // hooked at the link address too
    // The last event names load_base, where the kernel is entered, but is issued by code running
    // from the link address.
    EXPECT_EQ(r.events.back().value, load_base);
    EXPECT_GE(r.events.back().pc, link_base);
}

// With run_kernel set the run does not stop at the entry, so the registers at that moment are kept
// apart from the final ones: v0 is 0x77 on entry and 0x55 at the end. The arguments and saved
// registers are therefore checked on the entry copy.
TEST(SimKernelEntry, RunKernelGoesOnToItsHaltLoop) {
    options o = sentinel_options();
    o.run_kernel = true;
    const report r = boot("relocate", o);
    ASSERT_EQ(r.reason, stop_reason::halted) << r.fault;
    EXPECT_TRUE(r.kernel_was_entered);
    EXPECT_EQ(r.kernel_entry_pc, load_base);
    // The kernel's first instruction is at load_base and its halt loop is the next one.
    EXPECT_EQ(r.pc, load_base + 4);
    EXPECT_EQ(r.kernel_entry_regs[2], 0x77u);
    EXPECT_EQ(r.regs[2], 0x55u);  // the kernel ran
    expect_handed_over(r.kernel_entry_regs, o);
}

// The third case enters through the uncached 0xA0000000 segment. The address column is 0 for link
// mode, where the mode alone gives the entry point.
TEST(SimKernelEntry, EnteredAtLinkBaseOrAnotherAddress) {
    struct { options::entry_mode mode; uint32_t addr, first_pc; } cases[] = {
        {options::entry_mode::link, 0, link_base},
        {options::entry_mode::address, load_base + 0x100000, load_base + 0x100000},
        {options::entry_mode::address, 0xA0000000u | physical(load_base + 0x200000), 0xA0000000u | physical(load_base + 0x200000)},
    };
    for (const auto& c : cases) {
        options o = sentinel_options();
        o.enter = c.mode;
        o.enter_address = c.addr;
        const report r = boot("relocate", o);
        ASSERT_EQ(r.reason, stop_reason::kernel_entered) << r.fault;
        // Guards the access to the first event below.
        ASSERT_FALSE(r.events.empty());
        EXPECT_EQ(r.events[0].pc, c.first_pc);  // the entry routine ran where it was placed
        // ra follows the address the code runs at, not the one it was linked for, so it moves with
        // each entry address while the offset of 12 stays.
        EXPECT_EQ(r.regs[31], c.first_pc + 12);
        expect_handed_over(r.regs, o);
    }
}

TEST(SimFaults, EachReportedWithAddressWidthAndPc) {
    // The instructions run: the dispatch (8), then the case's own up to its
    // culprit (4), which does not count; where only the block is known,
    // up to the block.
    struct {
        uint32_t sel;
        stop_reason reason;
        std::vector<std::string> text;
        bool exact_pc;
        uint64_t instructions;
    } cases[] = {
        {0, stop_reason::fault, {"UART misuse", "8-bit store", hex(uart_thr)}, true, 12},
        {1, stop_reason::fault, {"UART misuse", "32-bit read", hex(uart_base + 4)}, true, 12},
        {2, stop_reason::fault, {"UART misuse", "32-bit store", hex(uart_lsr)}, true, 12},
        {3, stop_reason::fault, {"UART misuse", hex(uart_lsr - 0x20000000), "cached segment"}, true, 12},
        {4, stop_reason::fault, {"UART misuse", "16-bit read", hex(uart_lsr)}, true, 12},
        {5, stop_reason::fault, {"unmapped", hex(uart_base + 0x1000)}, true, 12},
        {6, stop_reason::fault, {"reserved instruction"}, false, 8},
        {7, stop_reason::fault, {"address error"}, true, 12},
        {8, stop_reason::fault, {"break"}, true, 12},
        {10, stop_reason::returned, {}, false, 14},  // jr and its delay slot count
    };
    for (const auto& c : cases) {
        options o;
        o.regs[16] = c.sel;
        board b(o);
        b.load_boot_image_file(program_path("faults"));
        const report r = b.run();
        const uint32_t culprit = load_base + 0x100 * (c.sel + 1) + 0x10;
        ASSERT_EQ(r.reason, c.reason) << "case " << c.sel << ": " << r.fault;
        EXPECT_EQ(r.instructions, c.instructions) << c.sel;
        for (const auto& t : c.text) EXPECT_NE(r.fault.find(t), std::string::npos) << c.sel << ": " << r.fault;
        if (c.exact_pc) {
            EXPECT_EQ(r.pc, culprit) << c.sel;
            EXPECT_NE(r.fault.find(hex(culprit)), std::string::npos) << c.sel << ": " << r.fault;
        }
        if (c.reason == stop_reason::returned) {
            EXPECT_EQ(r.pc, b.return_trap());
        }
        EXPECT_TRUE(r.console.empty());
    }
}

TEST(SimBudget, ExactlyTheBudgetInALoopThatIsNoHaltLoop) {
    // faults.S case 9: the dispatch (8 instructions), four nops, then
    // spin: addiu t2 (t2 counts), b spin, nop. The budget runs out at a
    // block's end, inside a block, or on the branch, which stops before it
    // (its delay slot would run with it).
    const uint32_t spin = load_base + 0xA00 + 0x10;
    struct { uint64_t budget, instructions; uint32_t t2, pc; } cases[] = {
        {0, 0, 0, load_base},
        {1, 1, 0, load_base + 4},
        {15, 15, 1, spin},
        {16, 16, 2, spin + 4},
        {17, 16, 2, spin + 4},
        {18, 18, 2, spin},
        {1000, 1000, 330, spin + 4},
        {1002, 1002, 330, spin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        options o;
        o.regs[16] = 9;
        o.budget = c.budget;
        const report r = boot("faults", o);
        ASSERT_EQ(r.reason, stop_reason::budget) << r.fault;
        EXPECT_EQ(r.instructions, c.instructions);
        EXPECT_EQ(r.regs[10], c.t2);
        EXPECT_EQ(r.pc, c.pc);
    }
}

TEST(SimCall, RoutineReturnsWithStackArgument) {
    board b(options{});
    b.load_raw(link_base, read_file(program_path("routine", ".bin")));
    const uint32_t sp = load_base + 0x20000;
    // The first four arguments travel in a0 to a3 and the fifth on the stack. Each one fills its
    // own decimal digit of the sum 54321, so a lost argument shows as a 0 in that place. sp must
    // come back unchanged.
    const report r = b.call(link_base, {1, 20, 300, 4000, 50000}, sp);
    ASSERT_EQ(r.reason, stop_reason::returned) << r.fault;
    EXPECT_EQ(r.pc, b.return_trap());
    EXPECT_EQ(r.regs[2], 54321u);
    EXPECT_EQ(r.regs[29], sp);
    EXPECT_EQ(r.console, "+");
    // A second call on the same board starts afresh.
    const report again = b.call(link_base, {2, 0, 0, 0, 0}, sp);
    EXPECT_EQ(again.regs[2], 2u);
    // One plus sign and not two: the console text does not carry over from the first call.
    EXPECT_EQ(again.console, "+");
}

TEST(SimImage, BadBootImagesAreRefused) {
    const auto good = read_file(program_path("relocate"));
    auto put32 = [](std::vector<uint8_t>& e, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) e[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    struct { const char* what; std::function<void(std::vector<uint8_t>&)> damage; } cases[] = {
        {"magic", [](auto& e) { e[1] = 'X'; }},
        {"ELF32", [](auto& e) { e[4] = 2; }},
        {"big-endian", [](auto& e) { e[5] = 1; }},
        {"executable", [](auto& e) { e[17] = 1; }},
        {"MIPS", [](auto& e) { e[19] = 3; }},
        {"past the file end", [&](auto& e) { put32(e, 52 + 4, 0x01000000); }},          // p_offset
        {"above p_memsz", [&](auto& e) { put32(e, 52 + 20, 4); }},                       // p_memsz
        {"does not fit in the RAM", [&](auto& e) { put32(e, 52 + 12, 0x83FFFFC0); put32(e, 24, 0x83FFFFC0); }},  // p_paddr, e_entry
        {"boot monitor", [&](auto& e) { put32(e, 52 + 12, load_base - 0x800); put32(e, 24, load_base - 0x800); }},
        {"too short", [](auto& e) { e.resize(20); }},
    };
    for (const auto& c : cases) {
        auto elf = good;
        c.damage(elf);
        board b(options{});
        try {
            b.load_boot_image(elf);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
        }
    }
    options o;
    o.enter = options::entry_mode::address;
    o.enter_address = load_base + 2;
    board b(o);
    EXPECT_THROW(b.load_boot_image(good), std::runtime_error);
    // Over the range it copies itself to, but for link_base itself.
    for (uint32_t at : {link_base - 0x10, link_base + 0x10, 0xA0000000u | physical(link_base - 0x10)}) {
        o.enter_address = at;
        board over(o);
        try {
            over.load_boot_image(good);
            ADD_FAILURE() << hex(at) << ": accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("overlaps the range the loader copies itself to"), std::string::npos)
                << e.what();
        }
    }
    EXPECT_THROW(board(options{}).run(), std::runtime_error);  // nothing loaded
}

TEST(SimMemory, SegmentsAliasAndBounds) {
    options o;
    o.ram_bytes = 16u << 20;
    board b(o);
    b.write_word(load_base, 0x11223344);
    // The cached, uncached and physical addresses must all reach the same RAM word.
    EXPECT_EQ(b.read_word(0xA0000000u | physical(load_base)), 0x11223344u);
    EXPECT_EQ(b.read_word(physical(load_base)), 0x11223344u);
    b.fill(load_base + 4, 4, 0xAB);
    EXPECT_EQ(b.read_word(load_base + 4), 0xABABABABu);
    // Starts two bytes before the end of the 16 MiB, so the first half of the read is inside RAM
    // and the second half is not.
    EXPECT_THROW(b.read(0x80000000u + (16u << 20) - 2, 4), std::runtime_error);
    EXPECT_THROW(b.write_word(0xC0000000u, 0), std::runtime_error);
    o.ram_bytes = 0x1234;
    // This size must be refused by the constructor, before any load.
    EXPECT_THROW(board{o}, std::runtime_error);
}

}  // namespace
