#pragma once
// Random-access reads of an executable image, from a file or from memory, so the image
// readers never need the whole file in memory and tests can feed them damaged bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zu::platform {

class ImageSource {
public:
    virtual ~ImageSource() = default;
    // Total size in bytes. No I/O after construction; any thread.
    virtual std::uint64_t size() const = 0;
    // Copies exactly `length` bytes at `offset` into `out`; false when the range is not wholly
    // inside the image or the read fails. May do I/O; one thread at a time per object.
    virtual bool read(std::uint64_t offset, void* out, std::size_t length) const = 0;

    // The bytes of [offset, offset + length), or nothing when the range leaves the image.
    std::optional<std::vector<std::uint8_t>> readBytes(std::uint64_t offset, std::size_t length) const;
    // Little- or big-endian unsigned integers of 2, 4 and 8 bytes at `offset`.
    std::optional<std::uint16_t> readU16(std::uint64_t offset, bool bigEndian = false) const;
    std::optional<std::uint32_t> readU32(std::uint64_t offset, bool bigEndian = false) const;
    std::optional<std::uint64_t> readU64(std::uint64_t offset, bool bigEndian = false) const;

protected:
    // True when [offset, offset + length) lies inside [0, size()) without overflow.
    bool contains(std::uint64_t offset, std::uint64_t length) const;
};

// Bytes held by the caller; the span must outlive the source.
class MemoryImageSource final : public ImageSource {
public:
    MemoryImageSource(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint64_t size() const override { return m_size; }
    bool read(std::uint64_t offset, void* out, std::size_t length) const override;

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

// An open, read-only file descriptor; closed by the destructor.
class FileImageSource final : public ImageSource {
public:
    // Opens the file (UTF-8 path). Does I/O; any thread. Nothing when it cannot be opened or is
    // not a regular file; `errorNumber` then receives the errno value (EISDIR for a folder,
    // EACCES for any other file that is not a regular one).
    static std::optional<FileImageSource> open(const std::string& utf8Path, int* errorNumber = nullptr);
    FileImageSource(FileImageSource&& other) noexcept;
    FileImageSource& operator=(FileImageSource&& other) noexcept;
    FileImageSource(const FileImageSource&) = delete;
    FileImageSource& operator=(const FileImageSource&) = delete;
    ~FileImageSource() override;

    std::uint64_t size() const override { return m_size; }
    bool read(std::uint64_t offset, void* out, std::size_t length) const override;

private:
    FileImageSource(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}
    int m_fd = -1;
    std::uint64_t m_size = 0;
};

}  // namespace zu::platform
