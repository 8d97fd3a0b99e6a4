/*
 * Drives a PhaseMeter against a recording host and a clock moved by Sleep, checking the percents,
 * cancel status and log text that come out, and checks the size texts of FormatSize separately.
 */
#include "Engine/FormatSize.h"
#include "Engine/PhaseMeter.h"
#include "support/MachineTest.h"
#include "support/RecordingProgress.h"

namespace lostpart::test {
namespace {

using testing::ElementsAre;

class PhaseMeterTest : public MachineTest {
protected:
    RecordingProgress host;
    PhaseMeter meter{host};
};

TEST_F(PhaseMeterTest, PhasesAddUpAndNeverGoBack) {
    meter.BeginPhase(0.25);
    // In a phase worth a quarter, 50 gives 12.5, reported as 12; 10 would go back and is not
    // reported; 400 counts as 100 and gives 25. Half of the next phase then gives 25 + 37.5,
    // reported as 62.
    for (const int percent : {50, 10, 400}) meter.Advance(percent);
    meter.BeginPhase(0.75);
    meter.Advance(PercentOf(1, 2));
    meter.EndPhase();
    EXPECT_THAT(host.percents, ElementsAre(12, 25, 62, 100));
}

TEST_F(PhaseMeterTest, ActsOnACancelOnlyWhileCancelable) {
    host.cancelAtPoll = 1;
    meter.SetCancelable(false);
    EXPECT_FALSE(meter.Cancelled());
    meter.SetCancelable(true);
    EXPECT_TRUE(meter.Cancelled());
    EXPECT_THAT(host.statuses, ElementsAre(kStatusCancelled));
    EXPECT_THAT(LogText(), testing::HasSubstr("): User cancel operations."));
}

TEST_F(PhaseMeterTest, TextsAreDueOnceASecond) {
    Sleep(999);
    EXPECT_FALSE(meter.TextsDue());
    Sleep(1);
    // A true answer starts the next second, so asking again at once gives false.
    EXPECT_TRUE(meter.TextsDue());
    EXPECT_FALSE(meter.TextsDue());
}

TEST(FormatSizeTest, GivesHundredthsOfTheLargestUnit) {
    // The unit is chosen before rounding, so one byte less than a GiB shows as 1024.00MB.
    const std::pair<uint64_t, const char*> cases[] = {{0, "0KB"},
                                                      {512, ".50KB"},
                                                      {10 * kMiB, "10.00MB"},
                                                      {kGiB - 1, "1024.00MB"},
                                                      {1'610'612'736, "1.50GB"},
                                                      {kTiB, "1.00TB"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(Narrow(FormatSize(bytes)), text);
}

}  // namespace
}  // namespace lostpart::test
