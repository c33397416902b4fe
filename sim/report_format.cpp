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

std::string count(uint64_t n) { return std::to_string(n); }

// "1 sync", "2 syncs".
std::string count(uint64_t n, const char* one, const char* more) { return count(n) + " " + (n == 1 ? one : more); }

}  // namespace

std::string to_json(const report& r, bool full) {
    // The lists make most of the text (an event takes at most 96 bytes, a
    // UART access 32, a console byte 6): room for them at once, so that the
    // text is not copied over as it grows.
    size_t cp0_kept = 0;
    for (const event& e : r.events) cp0_kept += e.kind == event::cp0_write;
    std::string o;
    o.reserve(4096 + 6 * r.console.size() + 96 * cp0_kept + (full ? 96 * r.events.size() + 32 * r.uart.size() : 0));
    o += "{\n";
    o += "  \"reason\": \"" + std::string(to_string(r.reason)) + "\",\n";
    o += "  \"pc\": \"" + hex(r.pc) + "\",\n";
    o += "  \"instructions\": " + count(r.instructions) + ",\n";
    o += "  \"fault\": " + quote(r.fault) + ",\n";
    o += "  \"status\": \"" + hex(r.status) + "\",\n";
    o += "  \"regs\": " + regs_json(r.regs) + ",\n";
    o += "  \"kernel_was_entered\": " + std::string(r.kernel_was_entered ? "true" : "false") + ",\n";
    if (r.kernel_was_entered) {
        o += "  \"kernel_entry_pc\": \"" + hex(r.kernel_entry_pc) + "\",\n";
        o += "  \"kernel_entry_regs\": " + regs_json(r.kernel_entry_regs) + ",\n";
    }
    // Lists hold what the run kept; each "..._left_out" counts what it did not.
    o += "  \"console\": " + quote(r.console) + ",\n";
    o += "  \"console_bytes\": " + count(r.console_bytes) + ",\n";
    o += "  \"console_left_out\": " + count(r.console_left_out()) + ",\n";

    // Summary: the kept CP0 writes in full (few in a boot, but up to 65536:
    // appended in place), exact counts of the rest, cache operations by op.
    o += "  \"cp0_writes\": [";
    uint64_t cp0_listed = 0;
    for (const event& e : r.events) {
        if (e.kind != event::cp0_write) continue;
        if (cp0_listed++) o += ", ";
        o += event_json(e);
    }
    o += "],\n";
    o += "  \"cp0_writes_left_out\": " + count(r.event_counts[event::cp0_write] - cp0_listed) + ",\n";
    o += "  \"syncs\": " + count(r.event_counts[event::sync]) + ",\n  \"ehbs\": " +
         count(r.event_counts[event::ehb]) + ",\n";
    o += "  \"cache_ops\": [";
    bool first = true;
    for (int op = 0; op < 32; ++op) {
        const cache_op_count& c = r.cache_ops[op];
        if (!c.count) continue;
        o += std::string(first ? "" : ", ") + "{\"op\": " + std::to_string(op) + ", \"count\": " + count(c.count) +
             ", \"first\": \"" + hex(c.first) + "\", \"last\": \"" + hex(c.last) + "\"}";
        first = false;
    }
    o += "],\n";
    o += "  \"uart_stores\": " + count(r.uart_stores) + ",\n";
    o += "  \"uart_reads\": " + count(r.uart_reads);
    if (full) {
        o += ",\n  \"events\": [";
        for (size_t i = 0; i < r.events.size(); ++i) {
            o += i ? ",\n    " : "\n    ";
            o += event_json(r.events[i]);
        }
        o += "],\n  \"events_left_out\": " + count(r.events_left_out()) + ",\n  \"uart\": [";
        for (size_t i = 0; i < r.uart.size(); ++i)
            o += std::string(i ? ", " : "") + "{\"" + (r.uart[i].store ? "store" : "read") + "\": \"" +
                 hex(r.uart[i].value) + "\"}";
        o += "],\n  \"uart_left_out\": " + count(r.uart_left_out());
    }
    o += "\n}\n";
    return o;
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
    if (r.kernel_was_entered && r.reason != stop_reason::kernel_entered)
        o += "kernel was entered at " + hex(r.kernel_entry_pc) + "\n";
    o += "instructions: " + std::to_string(r.instructions) + "\n";
    // The text lists nothing but counts, and every count is exact: nothing is left out of it.
    o += "loader events up to kernel entry: " + count(r.event_counts[event::cp0_write], "CP0 write", "CP0 writes") +
         ", " + count(r.event_counts[event::cache], "cache operation", "cache operations") + ", " +
         count(r.event_counts[event::sync], "sync", "syncs") + ", " +
         count(r.event_counts[event::ehb], "barrier (ehb)", "barriers (ehb)") + "\n";
    for (int op = 0; op < 32; ++op) {
        const cache_op_count& c = r.cache_ops[op];
        char name[8];
        std::snprintf(name, sizeof name, "0x%02x", op);
        if (c.count)
            o += std::string("  cache op ") + name + ": " + count(c.count, "operation", "operations") + ", first at " +
                 hex(c.first) + ", last at " + hex(c.last) + "\n";
    }
    o += "console, whole run: " + count(r.console_bytes, "byte", "bytes") + "\n";
    o += "UART, whole run: " + count(r.uart_stores, "store", "stores") + ", " +
         count(r.uart_reads, "status read", "status reads") + "\n";
    auto dump = [&](const char* title, const uint32_t (&regs)[32]) {
        o += title;
        for (int i = 0; i < 32; ++i) {
            char b[32];
            std::snprintf(b, sizeof b, "%s%4s %08x", i % 4 ? "  " : "\n  ", reg_names[i], regs[i]);
            o += b;
        }
        o += "\n";
    };
    if (r.kernel_was_entered) dump("registers at kernel entry:", r.kernel_entry_regs);
    if (r.reason != stop_reason::kernel_entered) dump("registers at the stop:", r.regs);
    return o;
}

}  // namespace dunmere::sim
