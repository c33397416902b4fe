// The report file of --report: opened before the run, so that a bad path
// fails before it; an existing file is only truncated when the report is
// written, and a file created here is removed again when no report comes
// of the run, a stop signal included.
#pragma once
#include <optional>
#include <stdexcept>
#include <string>

#include "tools/common/stop_signals.h"

namespace dunmere::sim {

// The report could not be written: the run's outcome is lost with it.
struct output_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class report_file {
public:
    // Throws common::refused naming the path when it cannot be opened for
    // writing, or is the boot image itself.
    report_file(const std::string& path, const std::string& image);
    ~report_file() { discard(); }
    report_file(const report_file&) = delete;
    report_file& operator=(const report_file&) = delete;

    // The whole report, in place of what the file held; throws output_error.
    void write(const std::string& text);
    // No report from this run: an existing file stays as it was.
    void discard() noexcept;

private:
    [[noreturn]] void fail();
    std::string path_;
    int fd_ = -1;
    bool created_ = false, regular_ = false;
    std::optional<common::on_stop> removal_;
};

}  // namespace dunmere::sim
