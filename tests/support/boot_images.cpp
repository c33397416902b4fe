/*
 * Runs the image tool as a child process on a kernel or a ready-made stream, then gathers its
 * results: the output paths, the raw loader bytes and the symbols of the debug ELF. Inputs and
 * outputs share one folder that lasts until the process ends, so the paths in a built_image stay
 * usable for as long as tests run. A failed input write or a non-zero exit throws instead of
 * returning a half-filled result.
 */
#include "tests/support/boot_images.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/elf_symbols.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace dunmere::testing {

namespace {

// One private folder per process, removed when the process ends.
const std::filesystem::path& work_dir() {
    // Made on the first call; its destructor runs at normal process exit.
    static const temp_dir dir;
    return dir.path;
}

void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& data) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::vector<uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace

uint32_t built_image::sym(const std::string& name) const {
    auto it = symbols.find(name);
    if (it == symbols.end()) throw std::runtime_error("no symbol " + name + " in " + debug.string());
    return it->second;
}

built_image build_image(const std::string& name, const std::vector<uint8_t>& input, bool stream,
                        const std::vector<std::string>& extra) {
    // Paths depend on the name alone, so two builds under one name share their files, while
    // symbols and raw are copies held in memory.
    const auto in = work_dir() / (name + (stream ? ".lzma" : ".kernel"));
    write_file(in, input);
    built_image img;
    img.elf = work_dir() / (name + ".elf");
    // Only the .elf path goes to the tool; the .bin and .debug.elf are looked for beside it under
    // the same stem.
    img.bin = work_dir() / (name + ".bin");
    img.debug = work_dir() / (name + ".debug.elf");
    std::vector<std::string> args{DUNMERE_IMAGE_TOOL, "build"};
    if (stream) args.push_back("--stream");
    args.push_back(in.string());
    args.push_back("-o");
    args.push_back(img.elf.string());
    args.insert(args.end(), extra.begin(), extra.end());
    const child_run r = run_child(args);
    if (r.status != 0)
        throw std::runtime_error("dunmere-image failed for " + name + " with status " + std::to_string(r.status) +
                                 ":\n" + r.err);
    img.symbols = read_elf_symbols(img.debug.string());
    img.raw = read_file(img.bin);
    return img;
}

std::map<int, uint32_t> sentinel_registers() {
    std::map<int, uint32_t> regs;
    // The low byte is the register number, so s0 holds 0x5A000010 and s7 0x5A000017, and a swapped
    // pair shows.
    for (int r = 16; r <= 23; ++r) regs[r] = 0x5A000000u + uint32_t(r);  // s0..s7
    regs[28] = 0x6B6B6B6Bu;                                               // gp
    regs[30] = 0x7C7C7C7Cu;                                               // fp
    regs[26] = 0x1111AAAAu;                                               // k0
    regs[27] = 0x2222BBBBu;                                               // k1
    return regs;
}

}  // namespace dunmere::testing
