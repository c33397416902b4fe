#include "tools/image/stream.h"

#include <lzma.h>

#include <string>

#include "tools/common/out_of_memory.h"
#include "tools/image/errors.h"

namespace dunmere::image {

namespace {

// Why liblzma gave up, in this tool's words: memory is the usual cause (a
// large --dict under ulimit -v), and liblzma's own code means nothing to a
// user.
[[noreturn]] void compression_failed(const std::string& name, lzma_ret r, const lzma_filter* filters,
                                     const compress_options& o) {
    std::string why;
    if (r == LZMA_MEM_ERROR) {
        why = common::out_of_memory() + ": the encoder needs about " +
              std::to_string((lzma_raw_encoder_memusage(filters) + (1u << 20) - 1) >> 20) +
              " MiB for a dictionary of " + hex_dec(o.dict_size) + " bytes; give a smaller --dict or more memory";
    } else {
        why = "liblzma refused lc " + std::to_string(o.lc) + ", lp " + std::to_string(o.lp) + ", pb " +
              std::to_string(o.pb) + ", dictionary " + hex_dec(o.dict_size) + " bytes (liblzma status " +
              std::to_string(int(r)) + ")";
    }
    throw refused(name + ": cannot compress the kernel: " + why);
}

}  // namespace

std::vector<uint8_t> compress_kernel(const std::vector<uint8_t>& kernel, const compress_options& o,
                                     const std::string& name) {
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, 9 | LZMA_PRESET_EXTREME))
        throw refused(name + ": cannot compress the kernel: this liblzma has no preset 9e");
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
    if (r != LZMA_OK) compression_failed(name, r, filters, o);

    std::vector<uint8_t> out(stream_header_size + kernel.size() / 2 + 65536);
    size_t used = stream_header_size;
    strm.next_in = kernel.data();
    strm.avail_in = kernel.size();
    for (;;) {
        if (used == out.size()) out.resize(out.size() * 2);
        strm.next_out = out.data() + used;
        strm.avail_out = out.size() - used;
        r = lzma_code(&strm, LZMA_FINISH);
        used = out.size() - strm.avail_out;
        if (r == LZMA_STREAM_END) break;
        if (r != LZMA_OK) {
            lzma_end(&strm);
            compression_failed(name, r, filters, o);
        }
    }
    lzma_end(&strm);
    out.resize(used);

    out[0] = uint8_t((o.pb * 5 + o.lp) * 9 + o.lc);
    for (int i = 0; i < 4; ++i) out[1 + i] = uint8_t(o.dict_size >> (8 * i));
    const uint64_t size = kernel.size();
    for (int i = 0; i < 8; ++i) out[5 + i] = uint8_t(size >> (8 * i));
    return out;
}

}  // namespace dunmere::image
