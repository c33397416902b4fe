// Text and JSON renderings of a run's report.
#include <cstdio>
#include <string>

#include "sim/board.h"

namespace dunmere::sim {
namespace {

// Indexed by MIPS register number, so the order is fixed: entry 29 must stay sp and entry 31 ra.
// Both renderings label registers from it.
const char* const reg_names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// Eight zero-padded digits after 0x, ten characters and the terminator in all. JSON has no hex
// literals, so its callers wrap the result in quotes.
std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

std::string quote(const std::string& s) {
    std::string o = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': o += "\\\""; break;
        case '\\': o += "\\\\"; break;
        case '\n': o += "\\n"; break;
        case '\r': o += "\\r"; break;
        case '\t': o += "\\t"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                // Console bytes are raw octets: escape each as its own code point.
                char b[8];
                std::snprintf(b, sizeof b, "\\u%04x", c);
                o += b;
            } else {
                o += char(c);
            }
        }
    }
    return o + "\"";
}

std::string regs_json(const uint32_t (&r)[32]) {
    std::string o = "{";
    for (int i = 0; i < 32; ++i) o += std::string(i ? ", " : "") + "\"" + reg_names[i] + "\": \"" + hex(r[i]) + "\"";
    return o + "}";
}

const char* kind_name(event::kind_t k) {
    switch (k) {
    case event::cache: return "cache";
    case event::sync: return "sync";
    case event::cp0_write: return "cp0_write";
    case event::ehb: return "ehb";
    }
    return "?";
}

// The value field is read by kind: the address for a cache operation, the written value for a CP0
// write. Syncs and ehbs carry only kind and pc.
std::string event_json(const event& e) {
    std::string o = "{\"kind\": \"" + std::string(kind_name(e.kind)) + "\", \"pc\": \"" + hex(e.pc) + "\"";
    if (e.kind == event::cache) o += ", \"op\": " + std::to_string(e.op) + ", \"address\": \"" + hex(e.value) + "\"";
    if (e.kind == event::cp0_write)
        o += ", \"reg\": " + std::to_string(e.reg) + ", \"sel\": " + std::to_string(e.sel) + ", \"value\": \"" +
             hex(e.value) + "\"";
    return o + "}";
}

// first and last mean nothing while count is 0.
struct cache_summary {
    uint64_t count = 0;
    uint32_t first = 0, last = 0;
};

}  // namespace

// Assembles the JSON by hand. Members end with their own comma up to uart_reads, which leaves it
// off because it may be the last; a new unconditional member belongs before it.
std::string to_json(const report& r, bool full) {
    std::string o = "{\n";
    o += "  \"reason\": \"" + std::string(to_string(r.reason)) + "\",\n";
    o += "  \"pc\": \"" + hex(r.pc) + "\",\n";
    o += "  \"instructions\": " + std::to_string(r.instructions) + ",\n";
    o += "  \"fault\": " + quote(r.fault) + ",\n";
    o += "  \"status\": \"" + hex(r.status) + "\",\n";
    o += "  \"regs\": " + regs_json(r.regs) + ",\n";
    o += "  \"kernel_was_entered\": " + std::string(r.kernel_was_entered ? "true" : "false") + ",\n";
    // Without a kernel entry these two keys are absent, not null, so readers must check
    // kernel_was_entered first.
    if (r.kernel_was_entered) {
        o += "  \"kernel_entry_pc\": \"" + hex(r.kernel_entry_pc) + "\",\n";
        o += "  \"kernel_entry_regs\": " + regs_json(r.kernel_entry_regs) + ",\n";
    }
    o += "  \"console\": " + quote(r.console) + ",\n";

    // Summary: CP0 writes, syncs and barriers in full (few), cache operations by op.
    uint64_t syncs = 0, ehbs = 0;
    cache_summary by_op[32];
    std::string cp0;
    for (const event& e : r.events) {
        if (e.kind == event::sync) ++syncs;
        if (e.kind == event::ehb) ++ehbs;
        if (e.kind == event::cp0_write) cp0 += std::string(cp0.empty() ? "" : ", ") + event_json(e);
        if (e.kind == event::cache) {
            // The mask keeps the index inside the 32 slots; op 0x15 lands in slot 21 and is
            // printed in decimal.
            cache_summary& c = by_op[e.op & 31];
            // The test sees the count before the increment, so only the first event sets first.
            // Addresses 0x80060000, 0x80060020, 0x80060040 give count 3 with the outer two as
            // first and last, in event order rather than by size.
            if (c.count++ == 0) c.first = e.value;
            c.last = e.value;
        }
    }
    o += "  \"cp0_writes\": [" + cp0 + "],\n";
    o += "  \"syncs\": " + std::to_string(syncs) + ",\n  \"ehbs\": " + std::to_string(ehbs) + ",\n";
    o += "  \"cache_ops\": [";
    bool first = true;
    for (int op = 0; op < 32; ++op) {
        // Unused ops are skipped, so the loop index cannot tell whether a comma is due; the first
        // flag does.
        if (!by_op[op].count) continue;
        o += std::string(first ? "" : ", ") + "{\"op\": " + std::to_string(op) +
             ", \"count\": " + std::to_string(by_op[op].count) + ", \"first\": \"" + hex(by_op[op].first) +
             "\", \"last\": \"" + hex(by_op[op].last) + "\"}";
        first = false;
    }
    o += "],\n";
    uint64_t stores = 0;
    for (const uart_access& u : r.uart) stores += u.store;
    o += "  \"uart_stores\": " + std::to_string(stores) + ",\n";
    // Reads are what the stores leave: 5 accesses with 3 stores give 2.
    o += "  \"uart_reads\": " + std::to_string(r.uart.size() - stores);
    // The full lists come on top of the summary and open with the comma that uart_reads left off.
    if (full) {
        o += ",\n  \"events\": [";
        for (size_t i = 0; i < r.events.size(); ++i) o += std::string(i ? ",\n    " : "\n    ") + event_json(r.events[i]);
        o += "],\n  \"uart\": [";
        for (size_t i = 0; i < r.uart.size(); ++i)
            o += std::string(i ? ", " : "") + "{\"" + (r.uart[i].store ? "store" : "read") + "\": \"" +
                 hex(r.uart[i].value) + "\"}";
        o += "]";
    }
    return o + "\n}\n";
}

std::string to_text(const report& r) {
    std::string o;
    switch (r.reason) {
    case stop_reason::kernel_entered: o += "stop: kernel entered at " + hex(r.pc) + "\n"; break;
    case stop_reason::halted: o += "stop: halt loop at " + hex(r.pc) + "\n"; break;
    case stop_reason::budget: o += "stop: instruction budget exceeded at " + hex(r.pc) + "\n"; break;
    case stop_reason::fault: o += "stop: fault: " + r.fault + "\n"; break;
    case stop_reason::returned: o += "stop: returned to " + hex(r.pc) + "\n"; break;
    }
    // Printed only when the run went on past the entry, since otherwise the stop line already
    // names it.
    if (r.kernel_was_entered && r.reason != stop_reason::kernel_entered)
        o += "kernel was entered at " + hex(r.kernel_entry_pc) + "\n";
    o += "instructions: " + std::to_string(r.instructions) + "\n";
    uint64_t cache = 0, sync = 0, cp0 = 0;
    for (const event& e : r.events) {
        // Each comparison adds 0 or 1. Ehb events are not counted here, unlike in the JSON.
        cache += e.kind == event::cache;
        sync += e.kind == event::sync;
        cp0 += e.kind == event::cp0_write;
    }
    o += "events: " + std::to_string(cp0) + " CP0 writes, " + std::to_string(cache) + " cache operations, " +
         std::to_string(sync) + " syncs\n";
    o += "console: " + std::to_string(r.console.size()) + " bytes\n";
    auto dump = [&](const char* title, const uint32_t (&regs)[32]) {
        o += title;
        for (int i = 0; i < 32; ++i) {
            char b[32];
            // Four registers to a row: i = 0, 4, 8 and so on start a new line, which also ends the
            // title.
            std::snprintf(b, sizeof b, "%s%4s %08x", i % 4 ? "  " : "\n  ", reg_names[i], regs[i]);
            o += b;
        }
        o += "\n";
    };
    if (r.kernel_was_entered) dump("registers at kernel entry:", r.kernel_entry_regs);
    // A halt after kernel entry prints both dumps, one before it only this one, and a stop at the
    // entry itself only the other.
    if (r.reason != stop_reason::kernel_entered) dump("registers at the stop:", r.regs);
    return o;
}

}  // namespace dunmere::sim
