// The board on Unicorn. Observation works through hooks that cost nothing
// where they do not apply: one block hook (instruction count, halt loops,
// kernel entry, returns), single-address code hooks on the mtc0 / cache /
// sync / ehb words found in the image, and an MMIO region for the UART.
#include "sim/board.h"

#include <unicorn/unicorn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <iterator>
#include <set>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "sim/address_space.h"
#include "sim/mips_insn.h"
#include "tools/common/big_endian.h"
#include "tools/common/boot_image.h"
#include "tools/common/byte_source.h"
#include "tools/common/errors.h"
#include "tools/common/numbers.h"

namespace dunmere::sim {
namespace {

using common::in_kseg01;
constexpr uint32_t kseg0 = common::kseg0_base;
constexpr uint32_t kseg1 = common::kseg1_base;
constexpr uint32_t page = 0x1000;

// The boot monitor's page right below load_base: its code, a return trap
// (the default ra) and the table of initial registers.
constexpr uint32_t monitor_phys = physical(load_base) - page;
// The code that run() writes at the start of the page must end below this offset: it is 44 words,
// 176 bytes, against 512. The register table takes 128 bytes from table_offset, so it ends at
// 0x480, inside the page.
constexpr uint32_t trap_offset = 0x200;
constexpr uint32_t table_offset = 0x400;

constexpr uint32_t uart_phys = physical(uart_base);
constexpr uint32_t uart_page = uart_phys & ~(page - 1);
constexpr uint32_t thr_phys = physical(uart_thr);
constexpr uint32_t lsr_phys = physical(uart_lsr);

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

void check(uc_err e, const char* what) {
    if (e != UC_ERR_OK) throw simulator_error(std::string("unicorn: ") + what + ": " + uc_strerror(e));
}

// Names of the CPU exceptions as Unicorn numbers them for MIPS.
const char* exception_name(uint32_t n) {
    static const char* const names[] = {
        "reset", "soft reset", "debug single step", "debug interrupt", "debug data break (load)",
        "debug data break (store)", "NMI", "machine check", "interrupt", "deferred watch",
        "debug instruction break", "instruction watch", "address error (load/fetch)",
        "address error (store)", "TLB refill", "instruction bus error", "breakpoint (debug)",
        "syscall", "break", "coprocessor unusable", "reserved instruction", "overflow", "trap",
        "floating point", "data watch", "TLB load (execute/read inhibit)", "TLB load", "TLB store",
        "data bus error", "thread", "MDMX", "coprocessor 2", "cache error"};
    return n < std::size(names) ? names[n] : "unknown";
}

}  // namespace

const char* to_string(stop_reason r) {
    switch (r) {
    case stop_reason::kernel_entered: return "kernel_entered";
    case stop_reason::halted: return "halted";
    case stop_reason::budget: return "budget";
    case stop_reason::fault: return "fault";
    case stop_reason::returned: return "returned";
    }
    return "?";
}

uint64_t report::events_left_out() const {
    uint64_t all = 0;
    for (uint64_t n : event_counts) all += n;
    return all - events.size();
}
uint64_t report::uart_left_out() const { return uart_stores + uart_reads - uart.size(); }
uint64_t report::console_left_out() const { return console_bytes - console.size(); }

struct board::impl {
    options opt;
    uc_engine* uc = nullptr;
    // Addresses that already have a code hook. A second hook on the same address would record each
    // of its events twice.
    std::set<uint32_t> hooked;
    bool image_loaded = false;
    uint32_t entry = 0;

    // Per run.
    report rep;
    bool stopped = false;
    bool in_call = false;
    bool seen_link = false;
    bool recording = true;
    uint32_t block_start = 0, block_size = 0;
    // rep.instructions before the current block, and the bytes of it that
    // count: a fault inside the block counts only the instructions ahead
    // of the faulting one.
    uint64_t before_block = 0;
    uint32_t counted_bytes = 0;
    // The budget ends inside a block: the run stops at the block's start,
    // then go() runs exactly the `remainder` instructions left (finishing).
    uint64_t remainder = 0;
    bool finishing = false;
    // What a hook threw: Unicorn's C frames must not be unwound, so the
    // hook stops the run and go() throws it again.
    std::exception_ptr failure;
    int echo_errno = 0;
    uint64_t echoed = 0;

    // Takes a physical, KSEG0 or KSEG1 address and returns the physical one, or throws unless the
    // whole range lies in RAM. The sum is done in 64 bits so that a large size cannot wrap around
    // and pass.
    uint32_t to_phys(uint32_t addr, uint32_t size) const {
        uint32_t p;
        if (addr < kseg0) p = addr;
        else if (in_kseg01(addr)) p = physical(addr);
        else throw std::runtime_error("address " + hex(addr) + " is neither KSEG0/KSEG1 nor physical");
        if (uint64_t(p) + size > opt.ram_bytes)
            throw std::runtime_error("range " + hex(addr) + " + " + std::to_string(size) + " bytes lies outside RAM (" +
                                     std::to_string(opt.ram_bytes) + " bytes)");
        return p;
    }
    uint32_t reg(int r) const {
        uint64_t v = 0;
        uc_reg_read(uc, UC_MIPS_REG_0 + r, &v);
        return uint32_t(v);
    }
    void set_reg(int r, uint32_t v) {
        uint64_t w = v;
        check(uc_reg_write(uc, UC_MIPS_REG_0 + r, &w), "register write");
    }
    uint32_t word_at_phys(uint32_t p) const {
        uint8_t b[4] = {};
        if (uc_mem_read(uc, p, b, 4) != UC_ERR_OK) return 0;
        return common::be32(b);
    }
    // Reads an instruction word for the hooks without throwing. What is not RAM gives 0, which is
    // the MIPS nop, so callers that test the word find no branch, cache operation or memory access
    // in it.
    uint32_t word_at(uint32_t vaddr) const {
        if (!in_kseg01(vaddr) && vaddr >= kseg0) return 0;
        const uint32_t p = vaddr < kseg0 ? vaddr : physical(vaddr);
        if (uint64_t(p) + 4 > opt.ram_bytes) return 0;
        return word_at_phys(p);
    }
    // p is a physical address. Dropping translations matters between runs: run() rewrites the
    // monitor's code at the same place, and a stale translation would start the next run with the
    // earlier status and entry.
    void write_phys(uint32_t p, const uint8_t* data, size_t n) {
        check(uc_mem_write(uc, p, data, n), "memory write");
        // Drop translations of code written from the host (both aliases).
        uc_ctl_remove_cache(uc, kseg0 | p, (kseg0 | p) + n);
        uc_ctl_remove_cache(uc, kseg1 | p, (kseg1 | p) + n);
    }

    void stop(stop_reason why, uint32_t pc) {
        if (stopped) return;
        stopped = true;
        rep.reason = why;
        rep.pc = pc;
        uc_emu_stop(uc);
    }
    void fault(const std::string& msg, uint32_t pc) {
        if (stopped) return;
        rep.fault = msg;
        if (pc - block_start < counted_bytes) rep.instructions = before_block + (pc - block_start) / 4;
        stop(stop_reason::fault, pc);
    }

    // Exact counts, and the first opt.keep of each kind for the report.
    void record(const event& e) {
        ++rep.event_counts[e.kind];
        if (e.kind == event::cache) {
            cache_op_count& c = rep.cache_ops[e.op & 31];
            if (c.count++ == 0) c.first = e.value;
            c.last = e.value;
        }
        if (rep.events.size() < opt.keep) rep.events.push_back(e);
    }
    void record_uart(bool store, uint32_t value) {
        ++(store ? rep.uart_stores : rep.uart_reads);
        if (rep.uart.size() < opt.keep) rep.uart.push_back({store, value});
    }
    void record_console(char c) {
        ++rep.console_bytes;
        if (rep.console.size() < opt.keep) rep.console.push_back(c);
        echo(c);
    }
    // Straight to the descriptor, so that the first failure is known with
    // its errno; after it, the run goes on without the echo.
    void echo(char c) {
        if (!opt.echo_console || echo_errno) return;
        for (;;) {
            const ssize_t n = ::write(STDOUT_FILENO, &c, 1);
            if (n == 1) {
                ++echoed;
                return;
            }
            if (n < 0 && errno == EINTR) continue;
            echo_errno = n < 0 ? errno : EIO;
            return;
        }
    }

    // The instruction of the current block that accessed phys_addr with this
    // width, found by its effective address (registers are current up to it).
    bool find_access(uint32_t addr, unsigned width, bool store, uint32_t* pc, uint32_t* ea_out) const {
        // Walks the block from its start and takes the first load or store that fits, so the pc
        // given is that of the earliest match.
        for (uint32_t a = block_start; a < block_start + block_size; a += 4) {
            const uint32_t w = word_at(a);
            bool st = false;
            const unsigned wd = insn::access_width(w, &st);
            if (wd == 0 || st != store) continue;
            const uint32_t ea = reg(insn::rs(w)) + uint32_t(insn::simm(w));
            const uint32_t ea_phys = in_kseg01(ea) ? physical(ea) : ea;
            // These four opcodes are lwl, lwr, swl and swr. They touch only part of a word and
            // their address need not be aligned, so they are matched by the word they fall in and
            // their width is not compared.
            const bool unaligned_form = insn::op(w) == 0x22 || insn::op(w) == 0x26 || insn::op(w) == 0x2A ||
                                        insn::op(w) == 0x2E;
            // The address is compared both as a physical and as a virtual one, since the hooks may
            // report either: an effective address of 0xA0001000 matches a reported 0x00001000 as
            // well as 0xA0001000.
            const bool hit = unaligned_form ? (ea_phys & ~3u) == (addr & ~3u) || (ea & ~3u) == (addr & ~3u)
                                            : wd == width && (ea_phys == addr || ea == addr);
            if (hit) {
                *pc = a;
                *ea_out = ea;
                return true;
            }
        }
        return false;
    }
    // Sets *pc in both cases: to the instruction found, or to the start of the block if none
    // matches.
    std::string where(uint32_t phys_addr, unsigned width, bool store, uint32_t* pc) const {
        uint32_t ea = 0;
        if (find_access(phys_addr, width, store, pc, &ea)) return " at pc " + hex(*pc);
        *pc = block_start;
        return " in the block at " + hex(block_start);
    }

    // --- UART ---
    uint64_t uart_read(uint64_t offset, unsigned size) {
        const uint32_t p = uart_page + uint32_t(offset);
        if (stopped) return uart_lsr_thre;
        uint32_t pc = 0, ea = 0;
        const bool found = find_access(p, size, false, &pc, &ea);
        if (p == lsr_phys && size == 4 && !(found && ea < kseg1)) {
            record_uart(false, uart_lsr_thre);
            return uart_lsr_thre;
        }
        fault(misuse("read", p, size, found, ea, pc), found ? pc : block_start);
        return 0;
    }
    void uart_write(uint64_t offset, unsigned size, uint64_t value) {
        const uint32_t p = uart_page + uint32_t(offset);
        if (stopped) return;
        uint32_t pc = 0, ea = 0;
        const bool found = find_access(p, size, true, &pc, &ea);
        if (p == thr_phys && size == 4 && !(found && ea < kseg1)) {
            const uint32_t v = uint32_t(value);
            record_uart(true, v);
            record_console(char(v & 0xFF));
            return;
        }
        fault(misuse("store", p, size, found, ea, pc) + " (value " + hex(uint32_t(value)) + ")",
              found ? pc : block_start);
    }
    std::string misuse(const char* kind, uint32_t p, unsigned size, bool found, uint32_t ea, uint32_t pc) const {
        std::string addr = found ? hex(ea) : hex(p) + " (physical)";
        std::string what = "UART misuse: " + std::to_string(size * 8) + "-bit " + kind + " at " + addr;
        if (found && ea < kseg1) what += " through the cached segment";
        return what + (found ? " at pc " + hex(pc) : " in the block at " + hex(block_start));
    }

    // --- hooks ---
    void on_block(uint32_t addr, uint32_t size) {
        if (stopped) return;
        if (finishing) {  // the block whose end the budget does not reach: go() counts it
            if (addr != block_start) throw simulator_error("the emulator ran past the instruction budget");
            counted_bytes = size;
            return;
        }
        block_start = addr;
        block_size = size;
        before_block = rep.instructions;
        counted_bytes = 0;
        const uint32_t p = in_kseg01(addr) ? physical(addr) : addr;
        if ((p & ~(page - 1)) == monitor_phys) {
            if (p == monitor_phys + trap_offset) stop(stop_reason::returned, addr);
            return;  // the boot monitor's own instructions are not counted
        }
        if (!in_call && !rep.kernel_was_entered && seen_link && p == physical(load_base)) {
            rep.kernel_was_entered = true;
            rep.kernel_entry_pc = addr;
            for (int r = 0; r < 32; ++r) rep.kernel_entry_regs[r] = reg(r);
            recording = false;
            if (!opt.run_kernel) {
                stop(stop_reason::kernel_entered, addr);
                return;
            }
        }
        if (in_kseg01(addr) && p >= physical(link_base)) seen_link = true;
        if (size <= 8 && insn::branches_to_self(word_at(addr), addr)) {
            stop(stop_reason::halted, addr);
            return;
        }
        if (rep.instructions + size / 4 > opt.budget) {
            remainder = opt.budget - rep.instructions;
            // A budget that ends on a branch stops before it: its delay
            // slot would run with it.
            if (remainder == size / 4 - 1 && insn::has_delay_slot(word_at(addr + size - 8))) --remainder;
            if (remainder == 0) stop(stop_reason::budget, addr);
            else uc_emu_stop(uc);
            stopped = true;
            return;
        }
        rep.instructions += size / 4;
        counted_bytes = size;
    }
    void on_code(uint32_t addr) {
        if (stopped || !recording) return;
        const uint32_t w = word_at(addr);
        if (insn::is_mtc0(w))
            record({event::cp0_write, addr, 0, insn::rd(w), insn::cp0_sel(w), reg(insn::rt(w))});
        else if (insn::is_cache(w))
            record({event::cache, addr, insn::rt(w), 0, 0, reg(insn::rs(w)) + uint32_t(insn::simm(w))});
        else if (insn::is_sync(w))
            record({event::sync, addr, 0, 0, 0, 0});
        else if (insn::is_ehb(w))
            record({event::ehb, addr, 0, 0, 0, 0});
    }
    bool on_unmapped(uc_mem_type type, uint32_t addr, int size) {
        if (type == UC_MEM_FETCH_UNMAPPED) {
            fault("fetch from unmapped address " + hex(addr), addr);
            return false;
        }
        const bool store = type == UC_MEM_WRITE_UNMAPPED;
        uint32_t pc = 0;
        const std::string at = where(addr, unsigned(size), store, &pc);
        fault(std::string("unmapped ") + std::to_string(size * 8) + "-bit " + (store ? "store" : "read") + " at " +
                  hex(addr) + at,
              pc);
        return false;
    }
    // Unicorn does not show the pc of an exception; find the culprit in the
    // current block where its kind allows, else name the block.
    void on_exception(uint32_t n) {
        for (uint32_t a = block_start; a < block_start + block_size; a += 4) {
            const uint32_t w = word_at(a);
            bool st = false;
            const unsigned wd = insn::access_width(w, &st);
            const bool culprit =
                (n == 17 && (w & 0xFC00003Fu) == 0x0000000Cu) || (n == 18 && (w & 0xFC00003Fu) == 0x0000000Du) ||
                ((n == 12 || n == 13) && wd > 1 && (st == (n == 13)) && !(insn::op(w) == 0x22 || insn::op(w) == 0x26 ||
                                                                         insn::op(w) == 0x2A || insn::op(w) == 0x2E) &&
                 (reg(insn::rs(w)) + uint32_t(insn::simm(w))) % wd != 0);
            if (culprit) {
                fault("CPU exception: " + std::string(exception_name(n)) + " (" + std::to_string(n) + ") at pc " + hex(a),
                      a);
                return;
            }
        }
        fault("CPU exception: " + std::string(exception_name(n)) + " (" + std::to_string(n) + ") in the block at " +
                  hex(block_start),
              block_start);
    }

    // A code hook on each word not hooked yet; Unicorn does not survive
    // running out of memory for them, so their room is checked first.
    void hook_words(const std::set<uint32_t>& words) {
        std::vector<uint32_t> fresh;
        std::set_difference(words.begin(), words.end(), hooked.begin(), hooked.end(), std::back_inserter(fresh));
        need_address_space(fresh.size() * hook_room_bytes + run_room_bytes,
                           std::to_string(fresh.size()) + " code hooks (--scan) and " +
                               std::to_string(run_room_bytes >> 20) + " MiB for the run");
        for (uint32_t vaddr : fresh) {
            uc_hook h;
            check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&code_cb), this, uint64_t(vaddr),
                              uint64_t(vaddr)),
                  "code hook");
            hooked.insert(vaddr);
        }
    }
    // Every watched word of bytes at image_offset in the first scan_bytes
    // of an image placed at `placed`, there and at the matching load and
    // link addresses.
    void scan(uint32_t placed, uint32_t image_offset, const uint8_t* bytes, uint32_t n,
              std::set<uint32_t>& words) const {
        for (uint32_t off = 0; off + 4 <= n && uint64_t(image_offset) + off < opt.scan_bytes; off += 4) {
            if (!insn::is_hooked(common::be32(bytes + off))) continue;
            words.insert({placed + off, load_base + image_offset + off, link_base + image_offset + off});
        }
    }

    // Every hook runs through here: nothing it throws (std::bad_alloc, a
    // failed emulator call) may unwind into Unicorn. A failed hook stops
    // the run and answers false or 0.
    template <class F>
    static auto guarded(void* u, F&& hook) noexcept {
        impl& m = *static_cast<impl*>(u);
        using result = decltype(hook(m));
        try {
            return hook(m);
        } catch (...) {
            if (!m.failure) m.failure = std::current_exception();
            m.stopped = true;
            uc_emu_stop(m.uc);
            if constexpr (!std::is_void_v<result>) return result{};
        }
    }
    static void block_cb(uc_engine*, uint64_t a, uint32_t s, void* u) {
        guarded(u, [&](impl& m) { m.on_block(uint32_t(a), s); });
    }
    static void code_cb(uc_engine*, uint64_t a, uint32_t, void* u) {
        guarded(u, [&](impl& m) { m.on_code(uint32_t(a)); });
    }
    static bool unmapped_cb(uc_engine*, uc_mem_type t, uint64_t a, int s, int64_t, void* u) {
        return guarded(u, [&](impl& m) { return m.on_unmapped(t, uint32_t(a), s); });
    }
    static void intr_cb(uc_engine*, uint32_t n, void* u) {
        guarded(u, [&](impl& m) { m.on_exception(n); });
    }
    static uint64_t mmio_read_cb(uc_engine*, uint64_t o, unsigned s, void* u) {
        return guarded(u, [&](impl& m) { return m.uart_read(o, s); });
    }
    static void mmio_write_cb(uc_engine*, uint64_t o, unsigned s, uint64_t v, void* u) {
        guarded(u, [&](impl& m) { m.uart_write(o, s, v); });
    }

    // The boot monitor's part: every segment placed and checked against RAM
    // and the monitor's own page before one is read, then copied one at a
    // time, so that memory stays near the RAM size whatever the file says.
    // The reader gives physical addresses; by default each segment goes to
    // its own, seen through the entry's segment (KSEG0 or KSEG1), and --enter
    // moves the whole image, keeping the segments' distances.
    void load(const common::byte_source& src) {
        auto bad = [&](const std::string& why) { return common::refused(src.name() + ": " + why); };
        const common::loadable_image img = common::read_loadable(src, opt.ram_bytes);
        uint32_t base = img.segments[0].phys;
        uint64_t end = 0;
        for (const auto& s : img.segments) {
            base = std::min(base, s.phys);
            end = std::max(end, uint64_t(s.phys) + s.memsz);
        }
        const uint32_t entry_offset = img.entry_phys - base;

        uint32_t target = (img.entry & ~(common::kseg_window - 1)) | base;
        if (opt.enter == options::entry_mode::link) target = link_base;
        if (opt.enter == options::entry_mode::address) {
            target = opt.enter_address;
            if (target % 4 != 0) throw bad("entry address " + hex(target) + " is not word-aligned (--enter)");
        }
        const uint64_t placed_entry = uint64_t(target) + entry_offset;
        if (placed_entry > UINT32_MAX || !in_kseg01(uint32_t(placed_entry)))
            throw bad("entry " + common::hex_dec(placed_entry) + " lies outside KSEG0/KSEG1 RAM");

        std::vector<uint32_t> places;
        for (const auto& s : img.segments) {
            const uint64_t at = uint64_t(target) + (s.phys - base);
            if (at > UINT32_MAX || !in_kseg01(uint32_t(at)))
                throw bad("segment " + std::to_string(s.index) + " at " + common::hex_dec(at) +
                          " lies outside KSEG0/KSEG1");
            uint32_t p;
            try {
                p = to_phys(uint32_t(at), s.memsz);
            } catch (const std::runtime_error& e) {
                throw bad("segment " + std::to_string(s.index) + ": " + e.what());
            }
            if (p < monitor_phys + page && p + s.memsz > monitor_phys)
                throw bad("segment " + std::to_string(s.index) + " at " + hex(uint32_t(at)) +
                          " overlaps the boot monitor's page at " + hex(kseg0 | monitor_phys));
            places.push_back(uint32_t(at));
        }
        // The loader's first step copies the image from where it runs to
        // link_base, lowest word first: unless it already runs there, the
        // two ranges must not meet. (A boot monitor loads it at load_base,
        // and the builder keeps it below link_base.)
        const uint64_t size = end - base, placed = physical(target), linked = physical(link_base);
        if (placed != linked && placed < linked + size && linked < placed + size)
            throw bad("the image placed at " + hex(target) + " (" + std::to_string(size) +
                      " bytes) overlaps the range the loader copies itself to, " + hex(link_base) + " to " +
                      hex(uint32_t(link_base + size)) + ": place it at " + hex(uint32_t(link_base - size) & ~3u) +
                      " or below, at link_base (--enter link) or at the range's end or above");
        std::set<uint32_t> words;
        std::vector<uint8_t> chunk;
        for (size_t i = 0; i < img.segments.size(); ++i) {
            const common::load_segment& s = img.segments[i];
            // A piece at a time, so that memory does not grow with the image.
            for (uint32_t done = 0; done < s.memsz;) {
                const uint32_t n = std::min<uint32_t>(s.memsz - done, 1u << 20);
                chunk.assign(n, 0);
                const uint32_t from_file = done < s.filesz ? std::min(n, s.filesz - done) : 0;
                src.read(uint64_t(s.offset) + done, chunk.data(), from_file);
                write_phys(physical(places[i] + done), chunk.data(), n);
                scan(places[i] + done, s.phys - base + done, chunk.data(), from_file, words);
                done += n;
            }
        }
        hook_words(words);
        entry = uint32_t(placed_entry);
        image_loaded = true;
    }

    // Gives the monitor the same top four address bits as the entry. The j that ends its code
    // takes those bits from its own location, so an entry at 0xA0001000 can be reached only from a
    // monitor running in KSEG1.
    uint32_t monitor_base(uint32_t for_entry) const { return (for_entry & 0xF0000000u) | monitor_phys; }

    // Emulation from `begin`, at most `count` instructions (0: no limit).
    // What a hook threw comes out here.
    uc_err emulate(uint32_t begin, uint64_t count) {
        failure = nullptr;
        const uc_err e = uc_emu_start(uc, begin, 1 /* never reached: odd address */, 0, count);
        if (failure) {
            const std::exception_ptr f = std::exchange(failure, nullptr);
            try {
                std::rethrow_exception(f);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const simulator_error&) {
                throw;
            } catch (...) {
                // Nothing else is thrown in a hook on purpose: no library text.
                throw simulator_error("an unexpected error inside an emulator hook");
            }
        }
        return e;
    }

    report go(uint32_t begin) {
        stopped = false;
        seen_link = false;
        recording = true;
        block_start = begin;
        block_size = counted_bytes = 0;
        remainder = 0;
        finishing = false;
        uc_err e = emulate(begin, 0);
        if (remainder) {
            // The budget ends inside the block at block_start: Unicorn's
            // own count runs exactly what is left of it (counting every
            // instruction costs a hook each, so only here).
            // Its translation without the count goes first (the block
            // alone: flushing every translation takes seconds).
            check(uc_ctl_remove_cache(uc, block_start, block_start + block_size), "translation removal");
            finishing = true;
            stopped = false;
            e = emulate(block_start, remainder);
            finishing = false;
            if (!stopped && e == UC_ERR_OK) {
                rep.instructions = before_block + remainder;
                uint64_t pc = 0;
                uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
                stop(stop_reason::budget, uint32_t(pc));
            }
        }
        if (!stopped) {
            if (e != UC_ERR_OK) fault(std::string("emulation stopped: ") + uc_strerror(e), block_start);
            else fault("emulation ended without a stop", block_start);
        }
        stopped = true;
        if (rep.reason == stop_reason::kernel_entered)
            std::copy(std::begin(rep.kernel_entry_regs), std::end(rep.kernel_entry_regs), rep.regs);
        else
            for (int r = 0; r < 32; ++r) rep.regs[r] = reg(r);
        uint64_t st = 0;
        uc_reg_read(uc, UC_MIPS_REG_CP0_STATUS, &st);
        rep.status = uint32_t(st);
        return std::move(rep);  // the next run starts afresh: no second copy of the lists
    }
};

board::board(options o) : p_(new impl) {
    p_->opt = std::move(o);
    const options& opt = p_->opt;
    try {
        if (!valid_ram_size(opt.ram_bytes))
            throw common::refused("RAM size " + common::hex_dec(opt.ram_bytes) +
                                  " must be a multiple of 4 KiB above load_base (physical " +
                                  common::hex_dec(physical(load_base)) + ") and at most 256 MiB");
        need_address_space(translation_buffer_bytes + opt.ram_bytes + start_room_bytes + run_room_bytes,
                           std::to_string(translation_buffer_bytes >> 20) + " MiB translation buffer, " +
                               std::to_string(opt.ram_bytes >> 20) + " MiB RAM and " +
                               std::to_string((start_room_bytes + run_room_bytes) >> 20) + " MiB for the run");
        check(uc_open(UC_ARCH_MIPS, uc_mode(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &p_->uc), "open");
        check(uc_ctl_set_cpu_model(p_->uc, UC_CPU_MIPS32_24KC), "cpu model");
        const std::string ram_map = "RAM map of " + common::hex_dec(opt.ram_bytes) + " bytes";
        check(uc_mem_map(p_->uc, 0, opt.ram_bytes, UC_PROT_ALL), ram_map.c_str());
        check(uc_mmio_map(p_->uc, uart_page, page, &impl::mmio_read_cb, p_, &impl::mmio_write_cb, p_), "UART map");
        uc_hook h;
        check(uc_hook_add(p_->uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&impl::block_cb), p_, 1, 0), "block hook");
        check(uc_hook_add(p_->uc, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&impl::unmapped_cb), p_, 1, 0),
              "unmapped hook");
        check(uc_hook_add(p_->uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&impl::intr_cb), p_, 1, 0), "intr hook");
        // The return trap: an endless loop the boot monitor's callers come back to.
        const uint8_t trap[8] = {0x10, 0x00, 0xFF, 0xFF, 0, 0, 0, 0};
        p_->write_phys(monitor_phys + trap_offset, trap, sizeof trap);
    } catch (...) {
        if (p_->uc) uc_close(p_->uc);
        delete p_;
        throw;
    }
}

board::~board() {
    // The engine goes first, since its hooks hold pointers to the impl.
    uc_close(p_->uc);
    delete p_;
}

uint32_t board::monitor_address() const { return kseg0 | monitor_phys; }
uint32_t board::return_trap() const { return kseg0 | (monitor_phys + trap_offset); }
int board::echo_error() const { return p_->echo_errno; }
uint64_t board::echoed_bytes() const { return p_->echoed; }

void board::load_boot_image_file(const std::string& path) { p_->load(common::file_source(path)); }

void board::load_boot_image(const std::vector<uint8_t>& elf) { p_->load(common::memory_source(elf, "boot image")); }

void board::load_raw(uint32_t addr, const std::vector<uint8_t>& bytes) {
    write(addr, bytes);
    const uint32_t v = addr < kseg0 ? kseg0 | addr : addr;
    std::set<uint32_t> words;
    for (uint32_t off = 0; off + 4 <= bytes.size() && off < p_->opt.scan_bytes; off += 4) {
        if (insn::is_hooked(common::be32(&bytes[off]))) words.insert(v + off);
    }
    p_->hook_words(words);
}

std::vector<uint8_t> board::read(uint32_t addr, uint32_t size) const {
    std::vector<uint8_t> out(size);
    // Returns before to_phys(), so an empty read succeeds for any address.
    if (size == 0) return out;
    check(uc_mem_read(p_->uc, p_->to_phys(addr, size), out.data(), size), "memory read");
    return out;
}

uint32_t board::read_word(uint32_t addr) const {
    return common::be32(read(addr, 4).data());
}

void board::write(uint32_t addr, const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;
    p_->write_phys(p_->to_phys(addr, uint32_t(bytes.size())), bytes.data(), bytes.size());
}

void board::write_word(uint32_t addr, uint32_t v) {
    std::vector<uint8_t> b(4);
    common::put_be32(b.data(), v);
    write(addr, b);
}

void board::fill(uint32_t addr, uint32_t size, uint8_t value) { write(addr, std::vector<uint8_t>(size, value)); }

report board::run() {
    impl& m = *p_;
    if (!m.image_loaded) throw std::runtime_error("no boot image loaded");
    const options& o = m.opt;
    const uint32_t mon = m.monitor_base(m.entry);
    const uint32_t table = mon + table_offset;

    // Initial registers: a0..a3, the boot monitor's stack below its page,
    // ra at its return trap, zero elsewhere; the caller's choices last.
    uint32_t regs[32] = {};
    for (int i = 0; i < 4; ++i) regs[4 + i] = o.args[i];
    // The stack pointer starts at the bottom of the monitor's page and grows down, away from the
    // monitor's code and table.
    regs[29] = mon;
    regs[31] = mon + trap_offset;
    for (auto [r, v] : o.regs) {
        if (r < 1 || r > 31) throw std::runtime_error("register number " + std::to_string(r) + " out of range 1..31");
        regs[r] = v;
    }
    using namespace insn;
    // Each CP0 write is followed by an ehb, so that it has taken effect before the next
    // instruction depends on it. The cache mode is merged into Config: the addiu builds the
    // inverted mask by sign extension, the and clears the field, and the ori sets the wanted
    // value. Register 1 then takes the table's address for the loads that follow.
    std::vector<uint32_t> code = {
        lui(1, o.status >> 16), ori(1, 1, o.status), mtc0(1, cp0_status), ehb,
        mfc0(1, cp0_config), addiu(2, 0, int32_t(~config_k0_mask)), and_(1, 1, 2),
        ori(1, 1, o.config_k0 & config_k0_mask), mtc0(1, cp0_config), ehb,
        lui(1, table >> 16), ori(1, 1, table)};
    // Register 2 served as scratch above and gets its real value here. Register 1 is left out
    // because the loop still needs it as the base.
    for (uint32_t r = 2; r < 32; ++r) code.push_back(lw(r, int32_t(4 * r), 1));
    // The jump comes before the last load because the delay slot runs before the entry's first
    // instruction. By then register 1 is no longer needed as the base and can take its own value.
    code.push_back(j(m.entry));
    code.push_back(lw(1, 4, 1));  // delay slot: the last register, the table's base
    auto words = [](const uint32_t* w, size_t n) {
        std::vector<uint8_t> b(4 * n);
        for (size_t i = 0; i < n; ++i) common::put_be32(&b[4 * i], w[i]);
        return b;
    };
    const std::vector<uint8_t> monitor = words(code.data(), code.size());
    m.write_phys(monitor_phys, monitor.data(), monitor.size());
    const std::vector<uint8_t> reg_table = words(regs, 32);
    m.write_phys(monitor_phys + table_offset, reg_table.data(), reg_table.size());

    m.rep = report{};
    m.in_call = false;
    return m.go(mon);
}

// Calls one function directly, without the monitor's code, so CP0 status and Config stay as the
// engine has them from before. Memory is kept as well. The function ends the run by returning to
// the trap, which gives stop_reason::returned.
report board::call(uint32_t addr, const std::vector<uint32_t>& args, uint32_t sp) {
    impl& m = *p_;
    if (args.size() > 8) throw std::runtime_error("call: at most 8 word arguments");
    for (int r = 1; r < 32; ++r) m.set_reg(r, 0);
    for (auto [r, v] : m.opt.regs)
        if (r >= 1 && r <= 31) m.set_reg(r, v);
    // Later writes win: arguments replace the registers chosen in the options, and sp and ra are
    // set last of all.
    for (size_t i = 0; i < args.size() && i < 4; ++i) m.set_reg(4 + int(i), args[i]);
    // Arguments from the fifth on go to the stack above four words left free for a0..a3, as the
    // o32 calling convention has it: the fifth (i = 4) lands at sp + 16.
    for (size_t i = 4; i < args.size(); ++i) write_word(sp + 4 * uint32_t(i), args[i]);
    m.set_reg(29, sp);
    m.set_reg(31, return_trap());
    m.rep = report{};
    m.in_call = true;
    return m.go(addr);
}

}  // namespace dunmere::sim
