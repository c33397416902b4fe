/*
 * Compresses a kernel held in memory into a single LZMA-alone stream. The raw encoder emits only
 * coded data, so space for the header is left at the front of the buffer and filled in by hand
 * once encoding is done.
 */
#include "tools/image/stream.h"

#include <lzma.h>

#include <string>

#include "tools/image/errors.h"

namespace dunmere::image {

std::vector<uint8_t> compress_kernel(const std::vector<uint8_t>& kernel, const compress_options& o) {
    lzma_options_lzma opt;
    // Fills the whole struct, so it must precede the settings below.
    if (lzma_lzma_preset(&opt, 9 | LZMA_PRESET_EXTREME)) throw refused("liblzma: preset 9e not supported");
    opt.lc = o.lc;
    opt.lp = o.lp;
    opt.pb = o.pb;
    opt.dict_size = o.dict_size;
    // A known size and no end marker: the loader stops at the declared size.
    opt.ext_flags = 0;
    opt.ext_size_low = uint32_t(kernel.size());
    opt.ext_size_high = uint32_t(uint64_t(kernel.size()) >> 32);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};

    lzma_stream strm = LZMA_STREAM_INIT;
    lzma_ret r = lzma_raw_encoder(&strm, filters);
    if (r != LZMA_OK) throw refused("liblzma: cannot set up the encoder (error " + std::to_string(int(r)) + ")");

    std::vector<uint8_t> out(stream_header_size + kernel.size() / 2 + 65536);
    size_t used = stream_header_size;
    strm.next_in = kernel.data();
    strm.avail_in = kernel.size();
    for (;;) {
        if (used == out.size()) out.resize(out.size() * 2);
        // Set again each round, since resize may have moved the buffer; only the offset in used
        // survives.
        strm.next_out = out.data() + used;
        strm.avail_out = out.size() - used;
        r = lzma_code(&strm, LZMA_FINISH);
        used = out.size() - strm.avail_out;
        if (r == LZMA_STREAM_END) break;
        if (r != LZMA_OK) {
            lzma_end(&strm);
            throw refused("liblzma: compression failed (error " + std::to_string(int(r)) + ")");
        }
    }
    lzma_end(&strm);
    out.resize(used);

    // Packs three parameters into one byte: lc 1, lp 2, pb 2 give (2 * 5 + 2) * 9 + 1 = 109.
    out[0] = uint8_t((o.pb * 5 + o.lp) * 9 + o.lc);
    for (int i = 0; i < 4; ++i) out[1 + i] = uint8_t(o.dict_size >> (8 * i));
    const uint64_t size = kernel.size();
    for (int i = 0; i < 8; ++i) out[5 + i] = uint8_t(size >> (8 * i));
    return out;
}

}  // namespace dunmere::image
