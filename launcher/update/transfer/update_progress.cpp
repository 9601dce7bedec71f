/*
 * Maps byte counts onto a 0..1000 progress scale. Download takes 0..900 and copying takes
 * 900..1000. The file also provides percent milestones and a mebibyte label.
 */
#include "launcher/update/transfer/update_progress.h"

#include <algorithm>

namespace zu {

int downloadPerMille(int64_t completedBytes, int64_t totalBytes) {
    if (totalBytes <= 0)
        return 0;
    const double share = static_cast<double>(completedBytes) / static_cast<double>(totalBytes);
    // Example: 23 of 45 is 0.5111, times 900 is 459.9, truncated to 459.
    return static_cast<int>(std::clamp(share, 0.0, 1.0) * 900.0);
}

int wholePerMille(int64_t completedBytes, int64_t totalBytes) {
    if (totalBytes <= 0)
        return 0;
    // The multiplication by 1000 is done in 64 bits before the division, so no fraction is lost to
    // an earlier division.
    return static_cast<int>(completedBytes * 1000 / totalBytes);
}

int copyPerMille(int copyTaskPerMille) {
    return copyTaskPerMille / 10 + 900;
}

int64_t downloadPercent(int64_t completedBytes, int64_t totalBytes) {
    if (totalBytes <= 0)
        return 0;
    return completedBytes * 100 / totalBytes;
}

std::optional<int> nextMilestone(int64_t percent, const std::set<int>& reported) {
    static constexpr int kMilestones[] = {1, 5, 10, 20, 30, 50, 75, 100};
    for (int m : kMilestones) {
        if (percent >= m && reported.count(m) == 0)
            return m;
    }
    return std::nullopt;
}

QString mebibytesText(int64_t bytes) {
    return QString::asprintf("%.2f", static_cast<double>(bytes) / 1048576.0);
}

}  // namespace zu
