#include "tests/support/lzma_stream.h"

#include <elf.h>
#include <lzma.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace dunmere::testing {

std::vector<uint8_t> make_stream(const std::vector<uint8_t>& data, const stream_params& p) {
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, 6)) throw std::runtime_error("lzma preset");
    opt.lc = p.lc;
    opt.lp = p.lp;
    opt.pb = p.pb;
    opt.dict_size = p.dict;
    opt.ext_flags = 0;
    opt.ext_size_low = static_cast<uint32_t>(data.size());
    opt.ext_size_high = static_cast<uint32_t>(uint64_t(data.size()) >> 32);
    // Plain LZMA1 closes with an end-of-stream marker; LZMA1EXT of a known
    // size does not.
    const lzma_vli filter = p.end_marker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT;
    // The LZMA_VLI_UNKNOWN entry ends the filter chain.
    lzma_filter filters[2] = {{filter, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};

    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&strm, filters) != LZMA_OK) throw std::runtime_error("lzma_raw_encoder");
    // Room for the header plus one and a half times the input; the 4096 covers tiny or empty
    // input.
    std::vector<uint8_t> out(13 + data.size() + data.size() / 2 + 4096);
    strm.next_in = data.data();
    strm.avail_in = data.size();
    strm.next_out = out.data() + 13;
    strm.avail_out = out.size() - 13;
    // All input and output space is given at once, so one call must reach the end; a full buffer
    // counts as failure too.
    lzma_ret r = lzma_code(&strm, LZMA_FINISH);
    lzma_end(&strm);
    if (r != LZMA_STREAM_END) throw std::runtime_error("lzma_code");
    out.resize(out.size() - strm.avail_out);

    // The defaults lc 1, lp 2, pb 2 give (2 * 5 + 2) * 9 + 1 = 109.
    out[0] = static_cast<uint8_t>((p.pb * 5 + p.lp) * 9 + p.lc);
    // Least significant byte first: the default 8 MiB dictionary is stored as 00 00 80 00.
    for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<uint8_t>(p.dict >> (8 * i));
    const uint64_t size = data.size();
    for (int i = 0; i < 8; ++i) out[5 + i] = static_cast<uint8_t>(size >> (8 * i));
    return out;
}

std::vector<uint8_t> mips_code(size_t size) {
    // By name, not in directory order, so every machine tests the same bytes.
    std::vector<std::filesystem::path> libs;
    for (const auto& e : std::filesystem::directory_iterator("/usr/mips-linux-gnu/lib"))
        if (e.is_regular_file() && e.path().filename().string().find(".so") != std::string::npos)
            libs.push_back(e.path());
    std::sort(libs.begin(), libs.end());
    std::vector<uint8_t> pool;
    for (const auto& lib : libs) {
        std::ifstream f(lib, std::ios::binary);
        pool.insert(pool.end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        if (pool.size() >= size) break;
    }
    // A raw kernel never begins with the ELF magic (dunmere-image refuses
    // one that does): the bytes start past the first library's ELF header.
    pool.erase(pool.begin(), pool.begin() + std::ptrdiff_t(std::min(pool.size(), sizeof(Elf32_Ehdr))));
    if (pool.empty()) throw std::runtime_error("no MIPS libraries under /usr/mips-linux-gnu/lib");
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) out[i] = pool[i % pool.size()];
    return out;
}

}  // namespace dunmere::testing
