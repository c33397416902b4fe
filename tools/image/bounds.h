// Placement of the regions above the image and the bounds that every boot
// image must meet; the loader tests none of them while it runs.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

#include "tools/image/stream.h"

namespace dunmere::image {

constexpr uint64_t default_ram = 32u << 20;

// Where everything lies for a payload of stream_len bytes at payload_start.
// 64-bit, so that an oversized image is still described correctly.
struct placement {
    uint64_t payload_start = 0, payload_end = 0, image_size = 0;
    uint64_t state_start = 0, stack_top = 0;
    uint64_t copy_length = 0;          // the relocation copy: image size aligned up to 32
    uint64_t workspace_words = 0;      // 0 when the properties byte is invalid
    uint64_t workspace_end = 0;        // link address just past prob_workspace
    uint64_t ram_needed = 0;           // physical end of prob_workspace
};

placement place(uint64_t payload_start, uint64_t stream_len, const stream_header& h);

// Every bound the image breaks, each as a message naming the input, the
// value and the limit; empty when the image is valid. A stream shorter than
// the header has no header to check.
std::vector<std::string> check_bounds(const std::string& input, uint64_t stream_len, const stream_header& h,
                                      const placement& p, uint64_t ram);

}  // namespace dunmere::image
