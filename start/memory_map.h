// The loader's memory map: every fixed address and size lives here and only
// here. The linker script, the entry routine, the loader, the image builder
// and the simulator all include this header. Payload-dependent addresses
// (payload_start, payload_end, loader_state, stack_top) come from the linker
// script, which derives them with the rules below.
#pragma once

#define DUNMERE_LOAD_BASE 0x80060000   // boot monitor loads the image here; kernel is unpacked and entered here
#define DUNMERE_LINK_BASE 0x81800000   // the loader runs here after relocating itself
#define DUNMERE_STATE_SIZE 32          // loader_state: eight 32-bit words
#define DUNMERE_STATE_ALIGN 32         // loader_state starts at payload_end aligned up to this
#define DUNMERE_STACK_SIZE 0x2000      // 8 KiB loader stack right above loader_state
#define DUNMERE_STACK_RESERVE 16       // sp starts this far below stack_top
#define DUNMERE_CACHE_LINE 32          // cache line size assumed by every cache pass
#define DUNMERE_PAYLOAD_ALIGN 4        // payload starts on this boundary after the messages
#define DUNMERE_MESSAGE_ALIGN 4        // each message starts on this boundary

#define DUNMERE_UART_BASE 0xB8020000   // SoC UART through KSEG1 (uncached)
#define DUNMERE_UART_THR 0x00          // transmit holding register offset
#define DUNMERE_UART_LSR 0x14          // line status register offset
#define DUNMERE_UART_LSR_THRE 0x20     // LSR bit: transmit holding register empty

// LZMA probability workspace: base words plus 768 per literal context.
#define DUNMERE_WORKSPACE_BASE_WORDS 1846
#define DUNMERE_WORKSPACE_LITERAL_WORDS 768

#if !defined(__ASSEMBLER__) && !defined(DUNMERE_LINKER_SCRIPT)
#include <stdint.h>

namespace dunmere {

constexpr uint32_t load_base = DUNMERE_LOAD_BASE;
constexpr uint32_t link_base = DUNMERE_LINK_BASE;
constexpr uint32_t state_size = DUNMERE_STATE_SIZE;
constexpr uint32_t state_align = DUNMERE_STATE_ALIGN;
constexpr uint32_t stack_size = DUNMERE_STACK_SIZE;
constexpr uint32_t stack_reserve = DUNMERE_STACK_RESERVE;
constexpr uint32_t cache_line = DUNMERE_CACHE_LINE;
constexpr uint32_t payload_align = DUNMERE_PAYLOAD_ALIGN;
constexpr uint32_t message_align = DUNMERE_MESSAGE_ALIGN;

constexpr uint32_t uart_base = DUNMERE_UART_BASE;
constexpr uint32_t uart_thr = DUNMERE_UART_BASE + DUNMERE_UART_THR;
constexpr uint32_t uart_lsr = DUNMERE_UART_BASE + DUNMERE_UART_LSR;
constexpr uint32_t uart_lsr_thre = DUNMERE_UART_LSR_THRE;

// Largest kernel (and largest relocation copy): the room between the bases.
constexpr uint32_t max_kernel_size = link_base - load_base;

// MIPS KSEG0/KSEG1 map to physical memory by dropping the top three bits.
constexpr uint32_t physical(uint32_t kseg_addr) { return kseg_addr & 0x1FFFFFFFu; }

constexpr uint32_t align_up(uint32_t value, uint32_t align) {
    return (value + align - 1) & ~(align - 1);
}

// Placement rules shared by the linker script (which states them again in
// its own language, derived from the same macros) and the host tools.
constexpr uint32_t state_start_for(uint32_t payload_end) { return align_up(payload_end, state_align); }
constexpr uint32_t stack_top_for(uint32_t state_start) { return state_start + state_size + stack_size; }

// Words of the probability workspace for the stream's lc and lp; 64-bit so
// that host tools can evaluate it for any properties byte without overflow.
constexpr uint64_t workspace_words(uint32_t lc, uint32_t lp) {
    return DUNMERE_WORKSPACE_BASE_WORDS + (uint64_t(DUNMERE_WORKSPACE_LITERAL_WORDS) << (lc + lp));
}

}  // namespace dunmere
#endif
