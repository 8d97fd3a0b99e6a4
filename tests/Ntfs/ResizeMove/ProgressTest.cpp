/*
 * Checks how progress is scaled, held back and cancelled, with a recording host in place of a real
 * one and a clock that the tests move by hand.
 */
#include <chrono>

#include <gmock/gmock.h>

#include "Ntfs/ResizeMove/Progress.h"
#include "support/MachineTest.h"
#include "support/RecordingProgress.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

using testing::ElementsAre;

class ProgressTest : public test::MachineTest {
protected:
    // Past the once-a-second limit of the reports.
    void Later() { machine.clock.Advance(std::chrono::milliseconds(1001)); }

    test::RecordingProgress host;
    CProgress progress{host};
};

TEST_F(ProgressTest, EachPhaseRunsFromThePreviousEndOnTheHostsScale) {
    struct Case {
        int scale;
        std::vector<int> percents;
    };
    // On a scale of 100 the first phase ends at 20, so 2 of 4 gives 10. The second runs from 20 to
    // 100, where 2 of 4 gives 20 + 40 = 60. A scale of 50 halves each value.
    for (const Case& c : {Case{100, {0, 10, 20, 60, 100}}, Case{50, {0, 5, 10, 30, 50}}}) {
        host.scale = c.scale;
        host.percents.clear();
        // A new object for each scale, since the end of the last phase is kept as the start of the
        // next.
        CProgress phases(host);
        phases.SetRange(20);
        phases.SetTotal(4);
        for (const int64_t done : {0, 2}) {
            Later();
            phases.Report(done);
        }
        phases.SetRange(100);
        for (const int64_t done : {0, 2, 4}) {
            Later();
            phases.Report(done);
        }
        EXPECT_EQ(host.percents, c.percents) << "scale " << c.scale;
    }
}

TEST_F(ProgressTest, ReportsAtMostOnceASecondAndNeverWithoutATotal) {
    progress.SetRange(100);
    Later();
    progress.Report(5);
    EXPECT_TRUE(host.percents.empty()) << "a total of 0";
    progress.SetTotal(10);
    // Passes without waiting: the report dropped for want of a total did not start a new second.
    progress.Report(5);
    progress.Report(6);
    // Exactly 1000 ms is still too soon; the next millisecond lets 8 of 10 through as 80.
    machine.clock.Advance(std::chrono::milliseconds(1000));
    progress.Report(7);
    machine.clock.Advance(std::chrono::milliseconds(1));
    progress.Report(8);
    EXPECT_THAT(host.percents, ElementsAre(50, 80));
}

TEST_F(ProgressTest, ACancelCountsOnlyWhileTheHostMayCancel) {
    // The host would cancel at its very first poll.
    host.cancelAtPoll = 1;
    progress.SetCancelable(0);
    EXPECT_FALSE(progress.CancelRequested());
    EXPECT_EQ(host.polls, 0U) << "not even asked";
    progress.SetCancelable(1);
    EXPECT_TRUE(progress.CancelRequested());
    EXPECT_THAT(host.cancelable, ElementsAre(0, 1));
}

}  // namespace
}  // namespace lostpart::NTFSRESIZEMOVE
