/*
 * Checks the queue's overflow, batch taking, and the order and count of records put back in front,
 * using numbered records r1, r2, ... so positions can be read off directly.
 */
#include "analytics/record_queue.h"

#include <gtest/gtest.h>

namespace zu::analytics {
namespace {

std::vector<std::string> numbered(int from, int to) {
    std::vector<std::string> out;
    // The range is inclusive; from greater than to yields nothing, as in fill(queue, 1000, 999)
    // for zero records.
    for (int i = from; i <= to; ++i)
        out.push_back("r" + std::to_string(i));
    return out;
}

void fill(RecordQueue& queue, int from, int to) {
    for (auto& record : numbered(from, to))
        queue.push(std::move(record));
}

TEST(RecordQueue, AppendingBeyondTheMaximumDropsTheOldest) {
    RecordQueue queue(200);
    fill(queue, 1, 200);
    EXPECT_TRUE(queue.snapshot().size() == 200);
    // The 201st push returns true because r1 was dropped.
    EXPECT_TRUE(queue.push("r201"));
    const auto records = queue.snapshot();
    ASSERT_EQ(records.size(), 200u);
    EXPECT_EQ(records.front(), "r2");
    EXPECT_EQ(records.back(), "r201");
}

TEST(RecordQueue, TakesOldestFirst) {
    RecordQueue queue(200);
    fill(queue, 1, 31);
    // 31 records in batches of 30: one full batch, then the single remainder, then nothing.
    EXPECT_EQ(queue.takeOldest(30), numbered(1, 30));
    EXPECT_EQ(queue.takeOldest(30), numbered(31, 31));
    EXPECT_TRUE(queue.takeOldest(30).empty());
}

TEST(RecordQueue, PutBackKeepsTheNewestThatFit) {
    const struct {
        int queuedMeanwhile;  // records appended while the batch was on the wire
        size_t restored;
    } cases[] = {{0, 30}, {170, 30}, {171, 29}, {185, 15}, {199, 1}, {200, 0}};
    for (const auto& c : cases) {
        RecordQueue queue(200);
        fill(queue, 1, 30);
        auto batch = queue.takeOldest(30);
        fill(queue, 1000, 999 + c.queuedMeanwhile);
        EXPECT_EQ(queue.putBack(std::move(batch)), c.restored) << c.queuedMeanwhile;
        const auto records = queue.snapshot();
        ASSERT_EQ(records.size(), c.restored + c.queuedMeanwhile);
        // The restored part is the batch's tail, in order, in front of the newer records.
        const auto expected = numbered(31 - static_cast<int>(c.restored), 30);
        EXPECT_EQ(std::vector<std::string>(records.begin(), records.begin() + c.restored), expected);
    }
}

TEST(RecordQueue, LoadFrontSeesFreePlacesAndKeepsOrder) {
    RecordQueue queue(5);
    fill(queue, 1, 2);
    size_t offered = 0;
    queue.loadFront([&](size_t freePlaces) {
        offered = freePlaces;
        return std::vector<std::string>{"s1", "s2", "s3"};
    });
    // Five places with two used: the reader is offered three, and its records precede r1 and r2.
    EXPECT_EQ(offered, 3u);
    EXPECT_EQ(queue.snapshot(), (std::vector<std::string>{"s1", "s2", "s3", "r1", "r2"}));
}

}  // namespace
}  // namespace zu::analytics
