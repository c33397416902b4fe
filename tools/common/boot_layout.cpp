/*
 * Finds and decodes the compressed payload inside a raw loader image. A start address, either
 * supplied by the caller or derived from the position of the last boot message, goes to
 * locate_payload, which checks it against the image bounds and alignment before reading the stream
 * header there. Addresses are link addresses, so subtracting link_base gives an index into the raw
 * bytes.
 */
#include "tools/common/boot_layout.h"

#include <algorithm>

#include "start/memory_map.h"
#include "tools/common/errors.h"
#include "tools/common/numbers.h"

namespace dunmere::common {

stream_header read_stream_header(const uint8_t* b) {
    stream_header h;
    h.properties = b[0];
    if (h.properties_valid()) {
        // Undoes (pb * 5 + lp) * 9 + lc: 109 gives lc 1, lp 12 % 5 = 2 and pb 2. For an invalid
        // byte all three stay 0.
        h.lc = h.properties % 9;
        h.lp = (h.properties / 9) % 5;
        h.pb = h.properties / 45;
    }
    for (int i = 0; i < 4; ++i) h.dict_size |= uint32_t(b[1 + i]) << (8 * i);
    for (int i = 0; i < 8; ++i) h.declared_size |= uint64_t(b[5 + i]) << (8 * i);
    return h;
}

std::optional<uint64_t> payload_start_after_messages(const std::vector<uint8_t>& raw) {
    // sizeof counts the terminating zero, so it must match as well and the end computed below lies
    // after it.
    const auto it = std::search(raw.begin(), raw.end(), start_message, start_message + sizeof start_message);
    if (it == raw.end()) return std::nullopt;
    const uint64_t end = uint64_t(it - raw.begin()) + sizeof start_message;
    // Rounds up; an end already on a boundary stays put.
    return link_base + (end + payload_align - 1) / payload_align * payload_align;
}

payload locate_payload(const std::vector<uint8_t>& raw, uint64_t payload_start, const std::string& source) {
    // At least the entry routine's first instruction lies before the payload.
    const uint64_t lowest = uint64_t(link_base) + payload_align;
    const uint64_t end = uint64_t(link_base) + raw.size();
    // Keeps the conversions to uint32_t below lossless.
    if (end > UINT32_MAX)
        throw refused(source + ": a raw image of " + hex_dec(raw.size()) + " bytes reaches past the address space");
    // Zero marks an image too short for any payload; every start then fails the next test, and the
    // message says so.
    const uint64_t highest = end >= lowest + stream_header_size ? end - stream_header_size : 0;
    if (payload_start < lowest || payload_start > highest)
        throw refused(source + ": payload_start " + hex_dec(payload_start) +
                      (highest ? " lies outside " + hex_dec(lowest) + " to " + hex_dec(highest)
                               : " cannot lie anywhere in an image of " + hex_dec(raw.size()) + " bytes") +
                      ": after the code and at least " + std::to_string(stream_header_size) +
                      " bytes before payload_end " + hex_dec(end));
    if (payload_start % payload_align != 0)
        throw refused(source + ": payload_start " + hex_dec(payload_start) + " is not on a " +
                      std::to_string(payload_align) + "-byte boundary");
    payload p;
    p.start = uint32_t(payload_start);
    p.end = uint32_t(end);
    // The range check above guarantees that all 13 header bytes lie inside raw.
    p.header = read_stream_header(&raw[payload_start - link_base]);
    return p;
}

}  // namespace dunmere::common
