// Running dunmere-image from the tests, and crafted payload streams.
#pragma once
#include <stdint.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_tool.h"  // snapshot
#include "tests/support/temp_dir.h"

namespace dunmere::testing {

struct tool_run {
    int status;
    std::string output;  // stdout and stderr
};

tool_run run_image_tool(const std::vector<std::string>& args);

// dunmere-image started without waiting for it: with extra NAME=VALUE
// environment entries, its memory capped as run_child caps it (0: no cap),
// a file-size limit in bytes (RLIMIT_FSIZE; 0: none), every stop signal
// and SIGXFSZ at its default action whatever this process inherited, and
// its stderr with its stdout or, with err, on /dev/full or closed.
struct started_tool {
    pid_t pid = -1;
    int output_fd = -1;  // its stdout and stderr
};
started_tool start_image_tool(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                              uint64_t as_limit = 0, uint64_t file_size_limit = 0,
                              stream_to err = stream_to::pipe);
// Reads its output to the end and reaps it; returns the raw wait status.
int finish_image_tool(started_tool& t, std::string& output);

std::vector<uint8_t> read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);

// An LZMA-alone header (properties, dictionary, 64-bit size) followed by
// filler up to `length` bytes: enough for layout tests, not decodable.
std::vector<uint8_t> crafted_stream(size_t length, uint64_t declared_size = 4096, uint8_t properties = 0x6D,
                                    uint32_t dict = 8u << 20);

}  // namespace dunmere::testing
