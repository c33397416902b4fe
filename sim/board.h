// The simulated board: a MIPS32 24Kc core (Unicorn) with RAM at physical 0,
// the SoC UART, and a boot monitor that loads a boot image and enters it.
// Tests and the dunmere-sim command line drive the loader through it.
#pragma once
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "start/memory_map.h"

namespace dunmere::sim {

// KSEG0 below 0x90000000: every RAM byte is reachable by `j`.
constexpr uint32_t max_ram_bytes = 256u << 20;

// The board's RAM: whole 4 KiB pages, room above the load address, and
// within max_ram_bytes. The command line and the board check the one rule.
constexpr bool valid_ram_size(uint64_t bytes) {
    return bytes % 0x1000 == 0 && bytes > physical(load_base) && bytes <= max_ram_bytes;
}

// Boot monitor defaults for a0..a3: four distinct words, easy to spot.
constexpr uint32_t default_args[4] = {0xA0A0A0A0u, 0xA1A1A1A1u, 0xA2A2A2A2u, 0xA3A3A3A3u};

struct options {
    uint32_t ram_bytes = 64u << 20;  // multiple of 4 KiB above physical(load_base), at most 256 MiB
    uint32_t args[4] = {default_args[0], default_args[1], default_args[2], default_args[3]};
    enum class entry_mode { load, link, address } enter = entry_mode::load;
    uint32_t enter_address = 0;  // for entry_mode::address: KSEG0/KSEG1, word-aligned
    bool run_kernel = false;     // go on into the kernel until its halt loop
    uint64_t budget = 3'000'000'000ull;
    uint32_t status = 0x00400004;  // Status at entry: BEV and ERL set
    uint32_t config_k0 = 2;        // Config K0 at entry (2: uncached)
    // Initial general registers by number, applied after the defaults
    // (a0..a3 from args, sp and ra pointing into the boot monitor, 0 elsewhere).
    std::map<int, uint32_t> regs;
    uint32_t scan_bytes = 64 * 1024;  // image bytes searched for mtc0/cache/sync/ehb
    bool echo_console = false;        // copy console bytes to stdout as they arrive
    // Events, UART accesses and console bytes kept in the report, the first
    // `keep` of each; the counts stay exact. Everything by default, for the
    // tests that follow every cache line of a boot; dunmere-sim keeps a
    // fixed number, so that its memory and report stay the same size
    // however long a run goes.
    uint32_t keep = UINT32_MAX;
};

enum class stop_reason {
    kernel_entered,  // first instruction at load_base after running from link addresses
    halted,          // an instruction branching to itself
    budget,          // instruction budget exceeded
    fault,           // unmapped access, CPU exception, UART misuse
    returned,        // call(): the routine returned; run(): the image returned to the boot monitor
};
const char* to_string(stop_reason);

struct event {
    enum kind_t { cache, sync, cp0_write, ehb } kind;
    uint32_t pc;
    uint32_t op;     // cache: operation field (e.g. 0x15 Hit_Writeback_Inv_D, 0x10 Hit_Invalidate_I)
    uint32_t reg;    // cp0_write: register number
    uint32_t sel;    // cp0_write: select
    uint32_t value;  // cache: effective address; cp0_write: value written
};

struct uart_access {
    bool store;      // false: 32-bit read of LSR; true: 32-bit store to THR
    uint32_t value;  // value read or stored
};

// Cache operations of one kind: how many, and the first and last address.
struct cache_op_count {
    uint64_t count = 0;
    uint32_t first = 0, last = 0;
};

struct report {
    stop_reason reason = stop_reason::fault;
    uint32_t pc = 0;  // kernel entry / halt loop / return address; at a fault, best known pc
    uint32_t regs[32] = {};
    uint32_t status = 0;  // CP0 Status at the stop
    // The first options::keep of each, in order; the counts below are exact.
    std::string console;
    // Events are those of the hooked words (the image's first scan_bytes),
    // recorded until the kernel is entered.
    std::vector<event> events;
    std::vector<uart_access> uart;
    uint64_t console_bytes = 0;
    uint64_t event_counts[4] = {};    // by event::kind_t
    cache_op_count cache_ops[32];     // by operation field
    uint64_t uart_stores = 0, uart_reads = 0;
    uint64_t events_left_out() const;  // recorded but not kept
    uint64_t uart_left_out() const;
    uint64_t console_left_out() const;
    // Executed (the boot monitor's not included; a delay slot counts): at a
    // fault, those before the faulting instruction, or before its block
    // where only the block is known; at the budget, exactly the budget, or
    // one less when it ends on a branch, which runs with its delay slot.
    uint64_t instructions = 0;
    std::string fault;
    bool kernel_was_entered = false;
    uint32_t kernel_entry_pc = 0;
    uint32_t kernel_entry_regs[32] = {};
};

// The simulator itself failed (an emulator call, or memory for the report
// ran out inside a hook): not a fault of the image or of the options.
struct simulator_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class board {
public:
    // Throws simulator_error when the address space (RLIMIT_AS) has no
    // room for the emulator and its RAM.
    explicit board(options);
    ~board();
    board(const board&) = delete;
    board& operator=(const board&) = delete;

    // Boot image: an ELF32 big-endian MIPS executable; its PT_LOAD segments
    // go to p_paddr (or to link_base / the entry address, as options say).
    // Read with the host library's boot image reader, and only its headers
    // and segments; throws common::refused naming the file (or "boot
    // image" for bytes) on bad input, an image placed over the range the
    // loader copies itself to (but for link_base itself) included, and
    // simulator_error when the address space has no room for the hooks.
    void load_boot_image(const std::vector<uint8_t>& elf_bytes);
    void load_boot_image_file(const std::string& path);
    // Raw bytes at an address, without the boot monitor (also scanned for hooks).
    void load_raw(uint32_t addr, const std::vector<uint8_t>& bytes);

    // RAM access by KSEG0/KSEG1 or physical address; throws when outside RAM.
    std::vector<uint8_t> read(uint32_t addr, uint32_t size) const;
    uint32_t read_word(uint32_t addr) const;  // big-endian
    void write(uint32_t addr, const std::vector<uint8_t>& bytes);
    void write_word(uint32_t addr, uint32_t value);
    void fill(uint32_t addr, uint32_t size, uint8_t value);

    // Boot monitor jump into the loaded image, run until a stop. Throws
    // simulator_error or std::bad_alloc when the simulator itself fails.
    report run();
    // Call a routine with up to 8 word arguments (O32: a0..a3, then the
    // stack from sp+16) and the given sp; ra points at a return trap.
    report call(uint32_t addr, const std::vector<uint32_t>& args, uint32_t sp);

    // Where the boot monitor's code lives (a page below load_base) and its
    // return trap, the default ra.
    uint32_t monitor_address() const;
    uint32_t return_trap() const;

    // With echo_console: the errno of the first console byte that could not
    // be written to stdout (none after it was tried), and how many were.
    int echo_error() const;
    uint64_t echoed_bytes() const;

    struct impl;

private:
    impl* p_;
};

// The report as one JSON object; full_lists adds the kept events and UART
// accesses (otherwise they are summarised).
std::string to_json(const report&, bool full_lists = false);
// A short human-readable report.
std::string to_text(const report&);

}  // namespace dunmere::sim
