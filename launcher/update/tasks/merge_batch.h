#pragma once
// One ranged request's worth of the members of a packed blob, and the cutting of the reply's
// byte stream into those members.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "launcher/update/transfer/file_info.h"

namespace zu {

class MergeBatch {
public:
    // A batch stops growing once it spans this much, or before a gap this wide.
    static constexpr int64_t kSpan = 10485760;

    // Members not yet requested, as a binary heap with the smallest offset on top.
    using MemberHeap = std::vector<FileInfo>;

    // Adds a member (of non-zero size) to the heap. No I/O; any thread.
    static void push(MemberHeap& heap, FileInfo member);

    // Takes the next batch off a non-empty heap: members in ascending offset order while the
    // gap before the next one is under kSpan, ending with the member that makes the span reach
    // kSpan. No I/O; any thread.
    static MergeBatch take(MemberHeap& heap);

    // Returns the first and last blob offsets of the batch (an inclusive range). No I/O.
    int64_t from() const { return m_from; }
    int64_t to() const { return m_to; }
    // Returns the members, in ascending offset order. No I/O.
    const std::vector<FileInfo>& members() const { return m_members; }
    // Returns the blob offset of the next byte the reply should deliver. No I/O.
    int64_t position() const { return m_position; }
    // Returns whether every byte of the range has been cut. No I/O.
    bool complete() const { return m_position > m_to; }

    // Bytes [begin, begin + length) of a chunk belong to members()[member] and follow what
    // that member received so far.
    struct Slice {
        size_t member;
        size_t begin;
        size_t length;
    };
    struct Cut {
        std::vector<Slice> slices;      // in member order
        std::vector<size_t> completed;  // members whose last byte was in the chunk, in member order
    };

    // Returns how the next `size` bytes of the reply divide among the members, each member
    // taking every byte of its own span (overlapping members each get their copy; bytes in
    // gaps and past the range belong to none), and moves position() on. No I/O.
    Cut cut(size_t size);

private:
    MergeBatch() = default;

    std::vector<FileInfo> m_members;
    int64_t m_from = 0;
    int64_t m_to = -1;
    int64_t m_position = 0;
    size_t m_nextToOpen = 0;     // first member no byte has reached yet
    std::vector<size_t> m_open;  // members started but not complete, in member order
};

}  // namespace zu
