/*
 * Copies sectors from the first half of a simulated disk to the second with the engine's own
 * routine, once with 512-byte and once with 4096-byte sectors. The fixture sets engine fields by
 * hand, as there is no volume to take them from. The drive counts transfers and injects faults,
 * while the host behind the progress object asks for a cancel.
 */
#include <gmock/gmock.h>

#include "Ntfs/ResizeMove/NtfsResizeMove.h"
#include "support/MachineTest.h"
#include "support/RecordingProgress.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

// The engine's chunked copy on a disk of random bytes, without a volume.
class CopySectorsTest : public test::MachineTest, public testing::WithParamInterface<uint32_t> {
protected:
    CopySectorsTest() {
        image.Write(0, test::RandomBytes(image.Size(), 7));
        drive = &Attach(image, GetParam());
        EXPECT_TRUE(engine.disk.Open(0, 0));
        engine.oldInfo.dbr.bytesPerSector = GetParam();
        // Counted in sectors, so that one chunk fills the 8 MiB buffer at either sector size.
        engine.chunk = kCopyBufferBytes / GetParam();
        engine.clusterShift = 3;
        engine.copyBuffer.assign(kCopyBufferBytes, 0);
    }

    uint64_t Sectors(uint64_t bytes) const { return bytes / GetParam(); }

    const test::Image image{40 * kMiB};
    sim::Drive* drive = nullptr;
    // The order of these three matters: progress is built from host, and engine from progress.
    test::RecordingProgress host;
    CProgress progress{host};
    CNtfsResizeMove engine{progress};
};

INSTANTIATE_TEST_SUITE_P(SectorSizes, CopySectorsTest, testing::Values(512U, 4096U));

TEST_P(CopySectorsTest, CopiesAChunkAtATimeWithTheRemainderLast) {
    const Bytes source = image.Read(0, 20 * kMiB);
    struct Case {
        uint64_t bytes;
        uint64_t transfers;  // reads and writes each
    };
    // 20 MiB goes as 8 + 8 + 4, and a single sector still takes one transfer.
    for (const Case c : {Case{0, 0}, Case{8 * kMiB, 1}, Case{20 * kMiB, 3}, Case{GetParam(), 1}}) {
        const uint64_t reads = drive->reads;
        const uint64_t writes = drive->writes;
        ASSERT_EQ(engine.CopySectors(0, Sectors(20 * kMiB), Sectors(c.bytes)), kStatusSuccess) << c.bytes;
        EXPECT_EQ(drive->reads - reads, c.transfers) << c.bytes;
        EXPECT_EQ(drive->writes - writes, c.transfers) << c.bytes;
        EXPECT_EQ(image.Read(20 * kMiB, c.bytes),
                  Bytes(source.begin(), source.begin() + static_cast<ptrdiff_t>(c.bytes)))
            << c.bytes;
    }
    // The short last transfer must not stay behind as the chunk size.
    EXPECT_EQ(engine.chunk, GetParam() == 512 ? 16384U : 2048U);
}

TEST_P(CopySectorsTest, FailsOnAFailedTransferAndOnACancelOnlyWhenItMayBeCancelled) {
    // Counted from the reads so far, this fails the second read, after the first chunk was copied.
    drive->faults.failingRead = drive->reads + 2;
    EXPECT_EQ(engine.CopySectors(0, Sectors(20 * kMiB), Sectors(20 * kMiB)), kStatusReadFailed);
    drive->faults.failingWrite = drive->writes + 1;
    EXPECT_EQ(engine.CopySectors(0, Sectors(20 * kMiB), Sectors(20 * kMiB)), kStatusWriteFailed);

    host.cancelAtPoll = 1;
    // The host's cancel setting is the same for both runs; only this switch decides whether the
    // copy stops.
    progress.SetCancelable(0);
    EXPECT_EQ(engine.CopySectors(0, Sectors(20 * kMiB), Sectors(20 * kMiB)), kStatusSuccess);
    EXPECT_FALSE(engine.cancelled);
    progress.SetCancelable(1);
    EXPECT_EQ(engine.CopySectors(0, Sectors(20 * kMiB), Sectors(20 * kMiB)), kStatusCancelled);
    EXPECT_TRUE(engine.cancelled);
}

}  // namespace
}  // namespace lostpart::NTFSRESIZEMOVE
