#pragma once
// MD5 of files, as the manifests state them: 32 lower-case hex digits.
#include <cstddef>
#include <functional>
#include <string>

namespace zu {

class Md5Checker {
public:
    // Reads up to `size` bytes of an open descriptor into `buffer`: the byte count, 0 at the
    // end, or a negative value on error (as read(2)).
    using ReadBlock = std::function<long(int fd, char* buffer, std::size_t size)>;

    // An empty `readBlock` reads with read(2); tests pass one that fails part way.
    explicit Md5Checker(ReadBlock readBlock = {});

    // Returns true and the file's MD5 text in `out`; false (out untouched) when the file cannot
    // be opened or any read fails, so a partly read file never yields a digest. Does I/O; any
    // thread.
    bool fileMd5(const std::wstring& path, std::string& out) const;

    // Returns true when the file's MD5 equals `expected`, ignoring case; false on any read
    // failure or length mismatch. Does I/O; any thread.
    bool checkByMd5(const std::wstring& path, const std::string& expected) const;

private:
    ReadBlock m_readBlock;
};

}  // namespace zu
