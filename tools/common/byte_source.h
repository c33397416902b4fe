// The bytes of an outside file or of a buffer, read only after the range has
// been checked against the size: the parsers of this library read through
// it, so a file is never read past its end nor read whole when only its
// headers and segments matter.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace dunmere::common {

class byte_source {
public:
    explicit byte_source(std::string name) : name_(std::move(name)) {}
    virtual ~byte_source() = default;
    byte_source(const byte_source&) = delete;
    byte_source& operator=(const byte_source&) = delete;

    const std::string& name() const { return name_; }  // the file, in every message
    virtual uint64_t size() const = 0;
    bool holds(uint64_t offset, uint64_t n) const { return offset <= size() && n <= size() - offset; }

    // Throw refused naming the source when offset + n lies past the end.
    void read(uint64_t offset, void* to, size_t n) const;
    std::vector<uint8_t> bytes(uint64_t offset, size_t n) const;

protected:
    virtual void fetch(uint64_t offset, void* to, size_t n) const = 0;

private:
    std::string name_;
};

// A buffer the caller keeps alive.
class memory_source final : public byte_source {
public:
    memory_source(const uint8_t* data, size_t size, std::string name)
        : byte_source(std::move(name)), data_(data), size_(size) {}
    memory_source(const std::vector<uint8_t>& bytes, std::string name)
        : memory_source(bytes.data(), bytes.size(), std::move(name)) {}
    uint64_t size() const override { return size_; }

private:
    void fetch(uint64_t offset, void* to, size_t n) const override;
    const uint8_t* data_;
    size_t size_;
};

// "a regular file", "a directory", "a fifo", ...: what a file's mode says it is.
std::string file_kind(mode_t mode);

// A regular file, open while the object lives, so that its checks and its
// reads see the same file. Throws refused naming the path when it cannot be
// opened or is not a regular file (a directory, a FIFO, a device); opening
// never blocks.
class file_source final : public byte_source {
public:
    explicit file_source(const std::string& path);
    ~file_source() override;
    uint64_t size() const override { return size_; }

private:
    void fetch(uint64_t offset, void* to, size_t n) const override;
    int fd_ = -1;
    uint64_t size_ = 0;
};

}  // namespace dunmere::common
