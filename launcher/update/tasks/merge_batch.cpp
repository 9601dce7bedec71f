/*
 * Groups the members of one packed blob into ranged requests and splits each reply among them.
 * push keeps members not yet requested in a heap ordered by offset. take pops members in offset
 * order into a batch whose range runs from the first offset to the furthest member end. cut then
 * walks that range chunk by chunk, opening members as the stream reaches them and giving each one
 * its overlapping bytes.
 */
#include "launcher/update/tasks/merge_batch.h"

#include <algorithm>

namespace zu {

namespace {

// Orders the heap with the smallest offset on top; among equal offsets the shorter first.
bool laterInBlob(const FileInfo& a, const FileInfo& b) {
    if (a.offset != b.offset)
        return a.offset > b.offset;
    return a.fileSize > b.fileSize;
}

int64_t endOf(const FileInfo& f) {
    return f.offset + f.fileSize;
}

}  // namespace

void MergeBatch::push(MemberHeap& heap, FileInfo member) {
    heap.push_back(std::move(member));
    std::push_heap(heap.begin(), heap.end(), laterInBlob);
}

MergeBatch MergeBatch::take(MemberHeap& heap) {
    MergeBatch batch;
    if (heap.empty())
        return batch;
    const int64_t first = heap.front().offset;
    // The furthest end so far: a member inside an earlier one must not shorten the range.
    int64_t coveredEnd = first;
    // At least one member is always taken, since the first gap is 0. Members at 7 (size 100) and
    // 107 (size 200) give one batch covering 7..306.
    while (!heap.empty() && heap.front().offset - coveredEnd < kSpan) {
        std::pop_heap(heap.begin(), heap.end(), laterInBlob);
        batch.m_members.push_back(std::move(heap.back()));
        heap.pop_back();
        coveredEnd = std::max(coveredEnd, endOf(batch.m_members.back()));
        if (coveredEnd - first >= kSpan)
            break;
    }
    batch.m_from = first;
    batch.m_to = coveredEnd - 1;
    batch.m_position = first;
    return batch;
}

MergeBatch::Cut MergeBatch::cut(size_t size) {
    Cut cut;
    const int64_t chunkStart = m_position;
    const int64_t chunkEnd = chunkStart + static_cast<int64_t>(size);
    // Example: at position 7, cut(150) opens both members; member 0 gets {0,0,100} and completes,
    // and member 1 gets {1,100,50} and stays open.
    while (m_nextToOpen < m_members.size() && m_members[m_nextToOpen].offset < chunkEnd) {
        m_open.push_back(m_nextToOpen++);
    }
    std::vector<size_t> stillOpen;
    for (size_t index : m_open) {
        const FileInfo& m = m_members[index];
        const int64_t begin = std::max(m.offset, chunkStart);
        const int64_t end = std::min(endOf(m), chunkEnd);
        if (end > begin) {
            cut.slices.push_back(
                {index, static_cast<size_t>(begin - chunkStart), static_cast<size_t>(end - begin)});
        }
        if (endOf(m) <= chunkEnd) {
            cut.completed.push_back(index);
        } else {
            stillOpen.push_back(index);
        }
    }
    m_open.swap(stillOpen);
    m_position = chunkEnd;
    return cut;
}

}  // namespace zu
