/*
 * Computes the addresses above the image and collects the bounds they break. place turns the
 * payload position and the stream header into a placement; check_bounds takes that placement with
 * the same header and returns messages instead of throwing, so one run can report several broken
 * bounds. The workspace fields stay 0 when the properties byte is invalid, which is how
 * check_bounds knows to skip the RAM test.
 */
#include "tools/image/bounds.h"

#include "start/memory_map.h"
#include "tools/image/errors.h"

namespace dunmere::image {

namespace {
// Rounds up to a multiple of a, which must not be 0: with a = 32, 33 becomes 64 and 64 stays 64.
uint64_t align_up64(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }
}  // namespace

placement place(uint64_t payload_start, uint64_t stream_len, const stream_header& h) {
    placement p;
    p.payload_start = payload_start;
    p.payload_end = payload_start + stream_len;
    p.image_size = p.payload_end - link_base;
    p.state_start = align_up64(p.payload_end, state_align);
    p.stack_top = p.state_start + state_size + stack_size;
    p.copy_length = p.state_start - link_base;
    // lc and lp size the workspace, so they are used only once the properties byte they go with is
    // valid.
    if (h.properties_valid()) {
        p.workspace_words = workspace_words(h.lc, h.lp);
        p.workspace_end = p.stack_top + 4 * p.workspace_words;
        // Relative to link_base, so that an oversized image cannot wrap around.
        p.ram_needed = physical(link_base) + (p.workspace_end - link_base);
    }
    return p;
}

std::vector<std::string> check_bounds(const std::string& input, uint64_t stream_len, const stream_header& h,
                                      const placement& p, uint64_t ram) {
    std::vector<std::string> v;
    const std::string at = input + ": ";
    if (stream_len < stream_header_size) {
        v.push_back(at + "stream of " + std::to_string(stream_len) + " bytes is shorter than the " +
                    std::to_string(stream_header_size) + "-byte stream header");
    } else {
        if (!h.properties_valid())
            v.push_back(at + "properties byte " + std::to_string(h.properties) + " is not below " +
                        std::to_string(max_properties));
        // The all-ones marker must be tested first, or it would be reported as an ordinary size
        // above the limit.
        if (h.declared_size == size_not_stated)
            v.push_back(at + "uncompressed size is marked as not stated (0xffffffffffffffff); the limit is " +
                        hex_dec(max_kernel_size) + " bytes");
        else if (h.declared_size == 0)
            v.push_back(at + "declared kernel size 0 is below the least size of 1 byte");
        else if (h.declared_size > max_kernel_size)
            v.push_back(at + "declared kernel size " + hex_dec(h.declared_size) + " bytes is above the limit of " +
                        hex_dec(max_kernel_size) + " bytes");
    }
    if (p.copy_length > max_kernel_size)
        v.push_back(at + "image of " + hex_dec(p.image_size) + " bytes needs a relocation copy of " +
                    hex_dec(p.copy_length) + " bytes, above the limit of " + hex_dec(max_kernel_size) + " bytes");
    // A workspace that ends exactly at the end of RAM is accepted.
    if (p.workspace_words && p.ram_needed > ram)
        v.push_back(at + "workspace of lc=" + std::to_string(h.lc) + ", lp=" + std::to_string(h.lp) +
                    " ends at physical " + hex_dec(p.ram_needed) + ", beyond the RAM of " + hex_dec(ram) +
                    " bytes (--ram)");
    return v;
}

}  // namespace dunmere::image
