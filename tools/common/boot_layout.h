// Inside a Dunmere boot image: the raw loader image (code, messages, then
// the payload) and where its LZMA-alone payload starts.
//
// payload_start is taken either from the linked loader's symbols or from
// the message table; either way it is checked to lie after the code, on a
// payload_align boundary, with the 13-byte stream header before payload_end,
// before a payload byte is read.
#pragma once
#include <stdint.h>
#include <optional>
#include <string>
#include <vector>

namespace dunmere::common {

constexpr uint32_t stream_header_size = 13;
constexpr uint32_t max_properties = 225;  // properties bytes below this are valid
constexpr uint64_t size_not_stated = UINT64_MAX;

struct stream_header {
    uint8_t properties = 0;
    uint32_t lc = 0, lp = 0, pb = 0;  // valid only when properties < max_properties
    uint32_t dict_size = 0;
    uint64_t declared_size = 0;
    bool properties_valid() const { return properties < max_properties; }
};

// Reads the 13-byte header at the start of bytes; the caller checks length.
stream_header read_stream_header(const uint8_t* bytes);

// The boot sequence's last message; the payload follows it at the next
// payload_align boundary.
constexpr char start_message[] = "Starting kernel at %08x...\n\n";

// payload_start as the message table implies it: after the first start
// message (with its terminator) in the raw image; none without one.
std::optional<uint64_t> payload_start_after_messages(const std::vector<uint8_t>& raw);

struct payload {
    uint32_t start, end;  // link addresses; end = link_base + raw size
    stream_header header;
};

// The payload of the raw image at payload_start; throws refused naming
// `source` (where payload_start came from), the value and the limits when it
// lies outside the image.
payload locate_payload(const std::vector<uint8_t>& raw, uint64_t payload_start, const std::string& source);

}  // namespace dunmere::common
