// Running a built tool as a child process, with its stdout and stderr kept
// apart and, for the tests of memory bounds, a cap on what it may allocate.
#pragma once
#include <stdint.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace dunmere::testing {

// This build, and so the tools it runs, under AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool under_address_sanitizer = true;
#else
constexpr bool under_address_sanitizer = false;
#endif
#else
constexpr bool under_address_sanitizer = false;
#endif

struct child_run {
    int status = -1;  // exit status; -1 when it died by a signal
    std::string out, err;
};

// Where the child's stdout or stderr goes: a pipe read into child_run,
// /dev/full (every write fails with ENOSPC), or nowhere (closed).
enum class stream_to { pipe, dev_full, closed };

// With a cap, the child cannot map more than cap bytes (RLIMIT_AS); under
// AddressSanitizer, which maps terabytes of shadow, one allocation above cap
// or a resident size above it aborts the child instead.
child_run run_child(const std::vector<std::string>& argv, uint64_t memory_cap = 0, stream_to out = stream_to::pipe,
                    stream_to err = stream_to::pipe);

// The cap of run_child, for a forked child that is about to exec a tool.
void cap_child_memory(uint64_t memory_cap);

// Everything below dir, by relative path, symbolic links not followed: the
// type, and for regular files the inode, size, mode, times and contents.
// Taken before and after a run, it shows that the run changed no file.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir);

// Makes `path` a sparse file of `length` bytes that starts with `head`.
void write_sparse(const std::string& path, const std::vector<uint8_t>& head, uint64_t length);

}  // namespace dunmere::testing
