// How byte counts become the per-mille progress, percent milestones and sizes of the reports.
#include "launcher/update/transfer/update_progress.h"

#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace zu {
namespace {

TEST(UpdateProgress, DownloadPerMilleDividesBeforeItMultiplies) {
    struct Case {
        int64_t completed, total;
        int expected;
    } cases[] = {
        {23, 45, 459},  // 23 × 900 / 45 would give 460
        {0, 1000, 0},      {450000, 1000000, 405},
        {1000, 1000, 900}, {1, 3, 300},
        {2, 3, 600},       {5, 0, 0},  // no total: no division
        {0, 0, 0},         {int64_t(1) << 40, int64_t(1) << 41, 450},
        {1001, 1000, 900},  // more than the total never leaves the download phase
        {-1, 1000, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(downloadPerMille(c.completed, c.total), c.expected) << c.completed << "/" << c.total;
    }
}

TEST(UpdateProgress, CopyPerMilleStartsAt900) {
    const std::pair<int, int> cases[] = {{0, 900}, {500, 950}, {999, 999}, {1000, 1000}, {105, 910}};
    for (const auto& [p, expected] : cases)
        EXPECT_EQ(copyPerMille(p), expected) << p;
}

TEST(UpdateProgress, WholePerMilleIsIntegerDivisionAndZeroWithoutTotal) {
    const std::tuple<int64_t, int64_t, int> cases[] = {
        {0, 1000, 0},
        {999, 1000, 999},
        {1000, 1000, 1000},
        {2, 3, 666},
        {5, 0, 0},
        {5, -1, 0},
        {int64_t(1) << 50, int64_t(1) << 51, 500},
    };
    for (const auto& [completed, total, expected] : cases)
        EXPECT_EQ(wholePerMille(completed, total), expected) << completed << "/" << total;
}

TEST(UpdateProgress, PercentIsIntegerDivisionAndZeroWithoutTotal) {
    EXPECT_EQ(downloadPercent(599, 1000), 59);
    EXPECT_EQ(downloadPercent(1000, 1000), 100);
    EXPECT_EQ(downloadPercent(7, 0), 0);
    EXPECT_EQ(downloadPercent((int64_t(1) << 50), (int64_t(1) << 51)), 50);
}

TEST(UpdateProgress, OneMilestonePerReportLowestFirst) {
    // A jump from 0 to 60 % sends 1 now, then 5, 10, 20, 30 and 50 on the following reports.
    std::set<int> reported;
    std::vector<int> sent;
    for (int report = 0; report < 8; ++report) {
        if (auto m = nextMilestone(60, reported)) {
            reported.insert(*m);
            sent.push_back(*m);
        }
    }
    EXPECT_EQ(sent, (std::vector<int>{1, 5, 10, 20, 30, 50}));
    EXPECT_EQ(nextMilestone(74, reported), std::nullopt);
    EXPECT_EQ(nextMilestone(100, reported), 75);
    EXPECT_EQ(nextMilestone(0, {}), std::nullopt);
    EXPECT_EQ(nextMilestone(1, {}), 1);
    EXPECT_EQ(nextMilestone(100, {1, 5, 10, 20, 30, 50, 75, 100}), std::nullopt);
}

TEST(UpdateProgress, TotalSizeInMebibytesWithTwoDecimals) {
    EXPECT_EQ(mebibytesText(10 * 1048576), "10.00");
    EXPECT_EQ(mebibytesText(0), "0.00");
    EXPECT_EQ(mebibytesText(1572864), "1.50");
    EXPECT_EQ(mebibytesText(1000), "0.00");
}

}  // namespace
}  // namespace zu
