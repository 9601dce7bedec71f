/*
 * Checks how MergeBatch groups the members of one blob into byte ranges, and how it cuts a reply's
 * bytes back into those members. Members go into a MemberHeap with push, and take pulls one batch
 * at a time until the heap is empty. cut hands each chunk's bytes to members as slices and reports
 * the members whose last byte has arrived. Ranges are inclusive: from is the first offset and to
 * is the last.
 */
#include "launcher/update/tasks/merge_batch.h"

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace zu {
namespace {

constexpr int64_t MiB = 1024 * 1024;

// Builds a non-empty "merge" member at the given offset and size; every member here names the same
// url.
FileInfo member(const std::string& name, int64_t offset, int64_t size) {
    FileInfo f;
    f.file = name;
    f.fileType = "merge";
    f.offset = offset;
    f.fileSize = size;
    f.url = "blob.bin";
    return f;
}

using Ranges = std::vector<std::pair<int64_t, int64_t>>;

// Pushes the members in the order given, then takes batches until the heap is empty, recording
// each batch's inclusive range in the order take returns them.
Ranges batchRanges(const std::vector<FileInfo>& members) {
    MergeBatch::MemberHeap heap;
    for (const FileInfo& m : members)
        MergeBatch::push(heap, m);
    Ranges ranges;
    while (!heap.empty()) {
        const MergeBatch batch = MergeBatch::take(heap);
        ranges.emplace_back(batch.from(), batch.to());
    }
    return ranges;
}

TEST(MergeBatch, BatchesFollowTheGapAndSpanRule) {
    struct Case {
        const char* name;
        std::vector<FileInfo> members;
        Ranges expected;
    };
    // In the first case b ends at 2 MiB and c starts at 12 MiB, a gap of exactly 10 MiB, so c
    // opens a second batch. In the fourth the gap is one byte shorter, and the single range ends
    // at 10 + 10 MiB - 1 + 10 - 1 = 10 MiB + 18. In the last case c starts at 8 MiB, inside a
    // range already closed at an 11 MiB span, and still gets a batch of its own.
    const Case cases[] = {
        {"a gap of 10 MiB starts a new batch",
         {member("a", 0, MiB), member("b", MiB, MiB), member("c", 12 * MiB, MiB)},
         {{0, 2 * MiB - 1}, {12 * MiB, 13 * MiB - 1}}},
        {"a span of exactly 10 MiB closes the batch",
         {member("a", 0, 10 * MiB), member("b", 10 * MiB, 1)},
         {{0, 10 * MiB - 1}, {10 * MiB, 10 * MiB}}},
        {"the member that reaches the span stays in the batch",
         {member("a", 0, 4 * MiB), member("b", 4 * MiB, 12 * MiB), member("c", 16 * MiB, 1)},
         {{0, 16 * MiB - 1}, {16 * MiB, 16 * MiB}}},
        {"a gap just under 10 MiB is bridged",
         {member("a", 0, 10), member("b", 10 + 10 * MiB - 1, 10)},
         {{0, 10 * MiB + 18}}},
        {"a single large member is a batch of its own",
         {member("big", 5, 30 * MiB), member("next", 30 * MiB + 5, 7)},
         {{5, 30 * MiB + 4}, {30 * MiB + 5, 30 * MiB + 11}}},
        {"members come out by offset whatever the order added",
         {member("c", 300, 50), member("a", 100, 50), member("b", 200, 50)},
         {{100, 349}}},
        {"a member inside another does not shorten the range",
         {member("outer", 0, 1000), member("inner", 10, 20), member("after", 1500, 10)},
         {{0, 1509}}},
        {"members overlapping the span limit",
         {member("a", 0, 6 * MiB), member("b", 5 * MiB, 6 * MiB), member("c", 8 * MiB, 1)},
         {{0, 11 * MiB - 1}, {8 * MiB, 8 * MiB}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(batchRanges(c.members), c.expected) << c.name;
    }
}

// Feeds `blob` to the batch in pieces of the given sizes and returns what each member got.
std::map<std::string, std::string> cutAll(MergeBatch& batch, const std::string& blob,
                                          const std::vector<size_t>& pieces,
                                          std::map<std::string, int>& completions) {
    std::map<std::string, std::string> received;
    size_t at = 0;
    for (size_t piece : pieces) {
        const std::string chunk = blob.substr(at, piece);
        at += piece;
        const MergeBatch::Cut cut = batch.cut(chunk.size());
        for (const MergeBatch::Slice& s : cut.slices) {
            const FileInfo& m = batch.members()[s.member];
            EXPECT_LE(s.begin + s.length, chunk.size());
            // completions is read before this chunk's completed list is applied, so a member's
            // last slice in the chunk that completes it still passes; only a slice in a later
            // chunk fails.
            EXPECT_EQ(completions[m.file], 0) << m.file << " got bytes after it was complete";
            received[m.file] += chunk.substr(s.begin, s.length);
        }
        for (size_t index : cut.completed)
            ++completions[batch.members()[index].file];
    }
    return received;
}

TEST(MergeBatch, MembersAreCutExactlyWhateverTheChunkSizes) {
    std::string blob(4000, '\0');
    std::mt19937 random(7);
    for (char& c : blob)
        c = static_cast<char>(random());
    // Gaps, members back to back, one inside another, an exact duplicate span and one that
    // overlaps the end of its neighbour.
    const std::vector<FileInfo> members = {
        member("a", 100, 400),     member("b", 500, 1),    member("c", 501, 999),
        member("inner", 600, 50),  member("dup", 600, 50), member("over", 1400, 300),
        member("gap", 2500, 1200),
    };
    // The batch runs from a's start at 100 to the end of gap at 2500 + 1200 = 3700. The widest
    // gap, 1700 to 2500, is far under 10 MiB, so all seven members fall in one batch.
    const int64_t from = 100;
    const int64_t end = 3700;

    std::vector<std::vector<size_t>> splits = {
        {static_cast<size_t>(end - from)},  // one chunk
        {400, 1, 999, 2200},                // every chunk ends exactly at a member's end
        {},
    };
    // The pieces always add up to end - from = 3600 bytes, with the last one cut down to what is
    // left; the fixed seed gives the same split on every run.
    for (int64_t left = end - from; left > 0;) {  // random pieces of 1..97 bytes
        const size_t piece = std::min<int64_t>(left, 1 + random() % 97);
        splits.back().push_back(piece);
        left -= piece;
    }
    for (const std::vector<size_t>& pieces : splits) {
        MergeBatch::MemberHeap heap;
        for (const FileInfo& m : members)
            MergeBatch::push(heap, m);
        MergeBatch batch = MergeBatch::take(heap);
        ASSERT_TRUE(heap.empty());
        ASSERT_EQ(batch.from(), from);
        ASSERT_EQ(batch.to(), end - 1);

        std::map<std::string, int> completions;
        const auto received = cutAll(batch, blob.substr(from), pieces, completions);

        EXPECT_TRUE(batch.complete());
        for (const FileInfo& m : members) {
            EXPECT_EQ(completions[m.file], 1) << m.file;
            EXPECT_TRUE(received.at(m.file) == blob.substr(m.offset, m.fileSize)) << m.file;
        }
    }
}

TEST(MergeBatch, ShortReplyLeavesLaterMembersIncompleteAndExtraBytesBelongToNone) {
    MergeBatch::MemberHeap heap;
    MergeBatch::push(heap, member("a", 0, 10));
    MergeBatch::push(heap, member("b", 20, 10));
    MergeBatch batch = MergeBatch::take(heap);

    // Bytes 0 to 14 hold all of a (0 to 9) and none of b (20 to 29), so only index 0 completes,
    // and position, the next blob offset expected, is 15.
    MergeBatch::Cut first = batch.cut(15);
    EXPECT_EQ(first.completed, std::vector<size_t>{0});
    EXPECT_FALSE(batch.complete());
    EXPECT_EQ(batch.position(), 15);

    // These 40 bytes cover offsets 15 to 54: b's ten bytes start 5 bytes into the chunk, and
    // offsets 30 to 54 lie past to and get no slice. Once the batch is complete, any further cut
    // yields nothing.
    MergeBatch::Cut rest = batch.cut(40);  // ten bytes of b, then bytes past the range
    ASSERT_EQ(rest.slices.size(), 1u);
    EXPECT_EQ(rest.slices[0].begin, 5u);
    EXPECT_EQ(rest.slices[0].length, 10u);
    EXPECT_EQ(rest.completed, std::vector<size_t>{1});
    EXPECT_TRUE(batch.complete());
    EXPECT_TRUE(batch.cut(5).slices.empty());
}

}  // namespace
}  // namespace zu
