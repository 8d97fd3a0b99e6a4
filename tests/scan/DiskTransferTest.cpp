/*
 * Reads and writes a simulated drive of 4096-byte sectors through the disk's own functions, at
 * positions and lengths that need not match the sectors. Results are compared with the image
 * itself, and injected faults show what is reported when reading, writing, seeking or flushing
 * fails. DeleteDiskList ends the work and tells whether a write was issued.
 */
#include <random>

#include "support/HostLists.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

class DiskTransferTest : public MachineTest {
protected:
    DiskTransferTest() { image.FillWithPattern(); }

    const Image image{kMiB};
    sim::Drive& drive = Attach(image, 4096);
};

TEST_F(DiskTransferTest, MovesAnyBytesAndNoOthers) {
    const Disks disks;
    Disk* disk = disks[0];
    Bytes model = image.Read(0, kMiB);
    std::mt19937 random(1);
    // Every fourth round is aligned to whole sectors, the others to single bytes. Counts grow to
    // at most about 200 KB, so kMiB - count stays positive, and the fixed seed repeats the same
    // sequence in each run.
    for (int round = 0; round < 200; ++round) {
        const uint32_t unit = round % 4 == 0 ? 4096 : 1;
        const auto count = static_cast<uint32_t>(RoundUp(1 + random() % (1000 * (round + 1)), unit));
        const uint64_t position = RoundDown(random() % (kMiB - count), unit);
        Bytes bytes(count);
        ASSERT_EQ(disk->PreadBuffer(disk, bytes.data(), count, position), bytes.data());
        ASSERT_EQ(std::memcmp(bytes.data(), &model[position], count), 0);

        bytes = RandomBytes(count, round);
        ASSERT_EQ(disk->Pwrite(disk, bytes.data(), count, position), int32_t(count));
        MutableByteView(model).Put(position, bytes);
    }
    EXPECT_EQ(disk->Sync(disk), 0);
    EXPECT_TRUE(image.Read(0, kMiB) == model);
}

TEST_F(DiskTransferTest, CountsOnlyTheWantedBytesOfAShortRead) {
    const Disks disks;
    Bytes bytes(300, 0xEE);
    // Only 100 bytes are left before the end. Pread returns that count and zeroes the other 200,
    // while PreadBuffer below gives null unless it gets everything.
    EXPECT_EQ(disks[0]->Pread(disks[0], bytes.data(), 300, kMiB - 100), 100);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 100), image.Read(kMiB - 100, 100));
    EXPECT_TRUE(ByteView(bytes).From(100).IsZero());
    EXPECT_EQ(disks[0]->PreadBuffer(disks[0], bytes.data(), 300, kMiB - 100), nullptr);
}

TEST_F(DiskTransferTest, DoesNotPatchASectorThatItCannotRead) {
    DiskList* list = InitDiskList(0);
    const Bytes bytes(512, 1);
    drive.faults.unreadable = {{0, 1}};
    // 512 bytes are part of a 4096-byte sector, so the rest must be read before it can be written
    // back. When that read fails, nothing may be written.
    EXPECT_EQ(list->disk->Pwrite(list->disk, bytes.data(), 512, 0), 0);
    EXPECT_EQ(drive.writes, 0U);
    EXPECT_EQ(DeleteDiskList(list), 0U);
}

TEST_F(DiskTransferTest, ReportsFailuresAndRemembersAnIssuedWrite) {
    DiskList* list = InitDiskList(0);
    Disk* disk = list->disk;
    Bytes bytes(512, 1);
    drive.faults.unwritable = {{0, 1}};
    EXPECT_EQ(disk->Pwrite(disk, bytes.data(), 512, 0), 0);
    drive.faults.failsFlush = drive.faults.failsSeek = true;
    EXPECT_EQ(disk->Sync(disk), -1);
    EXPECT_EQ(disk->Pread(disk, bytes.data(), 512, 0), -1);
    disk->Close(disk);
    // The write failed, but it was issued, so the answer is 1; the test above issued none and gets
    // 0.
    EXPECT_EQ(DeleteDiskList(list), 1U);
}

}  // namespace
}  // namespace lostpart::test
