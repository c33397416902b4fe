// Host decode throughput: the loader's decoder against liblzma's on the same
// stream (MIPS code, lc 1, lp 2, pb 2, 8 MiB dictionary). Not a test.
//
//   bench-decoder [--stream FILE] [--mib N] [--only ours|liblzma] [--rounds N]
//
// With --stream the stream is read from FILE if it exists, else made and
// written there (so that callgrind runs skip the encoder). --only runs one
// decoder once, for instruction counting.
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/window.h"
#include "lzma/decoder.h"
#include "lzma/stream_header.h"
#include "tests/support/lzma_stream.h"

using namespace dunmere;

namespace {

uint32_t declared_size(const std::vector<uint8_t>& s) {
    return s[5] | s[6] << 8 | s[7] << 16 | uint32_t(s[8]) << 24;
}

// The loader's path: header, then the one-call decoder into the window.
bool run_ours(const std::vector<uint8_t>&) {
    host::prepare_state_for_header();
    if (read_stream_header() != lzma_ok) return false;
    return decode_lzma_stream() == lzma_ok;
}

bool run_liblzma(const std::vector<uint8_t>& s, std::vector<uint8_t>& out) {
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK) return false;
    strm.next_in = s.data();
    strm.avail_in = s.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    const lzma_ret r = lzma_code(&strm, LZMA_FINISH);
    lzma_end(&strm);
    return (r == LZMA_STREAM_END || r == LZMA_OK) && strm.avail_out == 0;
}

double seconds(bool ok, std::chrono::steady_clock::time_point t0) {
    if (!ok) {
        std::fprintf(stderr, "decode failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::string stream_file, only;
    size_t mib = 6;
    int rounds = 9;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--stream" && i + 1 < argc) stream_file = argv[++i];
        else if (a == "--mib" && i + 1 < argc) mib = std::strtoul(argv[++i], nullptr, 0);
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s [--stream FILE] [--mib N] [--only ours|liblzma] [--rounds N]\n", argv[0]);
            return 2;
        }
    }

    std::vector<uint8_t> s;
    if (!stream_file.empty()) {
        std::ifstream f(stream_file, std::ios::binary);
        s.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    std::vector<uint8_t> data;
    if (s.empty()) {
        data = testing::mips_code(mib << 20);
        s = testing::make_stream(data);  // lc 1, lp 2, pb 2, 8 MiB dictionary
        if (!stream_file.empty()) {
            std::ofstream f(stream_file, std::ios::binary);
            f.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size()));
        }
    }
    const uint32_t size = declared_size(s);
    std::vector<uint8_t> out(size);

    host::reset_window();
    host::place_payload(s);

    if (only == "ours") return run_ours(s) ? 0 : 1;
    if (only == "liblzma") return run_liblzma(s, out) ? 0 : 1;

    // Both must give the same bytes before any figure is worth printing.
    if (!run_ours(s) || !run_liblzma(s, out) || std::memcmp(host::at(load_base), out.data(), size) != 0) {
        std::fprintf(stderr, "decoders disagree\n");
        return 1;
    }
    if (!data.empty() && !std::equal(data.begin(), data.end(), out.begin())) {
        std::fprintf(stderr, "liblzma output differs from the input\n");
        return 1;
    }

    // Alternate the two so that load on the machine hits both alike; keep
    // the best round of each.
    double t_ours = 1e9, t_lib = 1e9;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        t_ours = std::min(t_ours, seconds(run_ours(s), t0));
        t0 = std::chrono::steady_clock::now();
        t_lib = std::min(t_lib, seconds(run_liblzma(s, out), t0));
    }
    const double mb = size / 1e6;
    std::printf("stream: %u bytes -> %u bytes (lc 1, lp 2, pb 2), best of %d\n", unsigned(s.size()), size, rounds);
    std::printf("ours:    %8.1f MB/s\n", mb / t_ours);
    std::printf("liblzma: %8.1f MB/s\n", mb / t_lib);
    std::printf("ratio ours/liblzma: %.2f\n", t_lib / t_ours);
    return 0;
}
