#include "Include/DiskIO.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

using testing::HasSubstr;

class DiskIOTest : public MachineTest {
protected:
    DiskIOTest() { image.FillWithPattern(); }

    const Image image{kMiB};
    sim::Drive& drive = Attach(image, 4096);
    CDiskIO disk;
    Bytes twoSectors = Bytes(8192, 7);
};

TEST_F(DiskIOTest, OnlyReadingAheadToleratesTheDisksEnd) {
    ASSERT_TRUE(disk.Open(0, 250));
    EXPECT_TRUE(disk.Write(twoSectors, 4));
    EXPECT_EQ(image.Read(254 * 4096, 8192), twoSectors);
    EXPECT_FALSE(disk.Write(twoSectors, 5));
    EXPECT_FALSE(WriteSector(disk.Handle(), twoSectors.data(), 256, 1));
    EXPECT_FALSE(disk.Read(twoSectors, 5));

    twoSectors.assign(8192, 9);
    EXPECT_TRUE(ReadSector(disk.Handle(), twoSectors.data(), 255, 2));
    EXPECT_EQ(twoSectors[4095], 7);
    EXPECT_TRUE(ByteView(twoSectors).From(4096).IsZero());

    // A drive that refuses a transfer past its end leaves nothing to read ahead.
    drive.faults.failsPastEnd = true;
    EXPECT_FALSE(ReadSector(disk.Handle(), twoSectors.data(), 255, 2));
    EXPECT_TRUE(ReadSector(disk.Handle(), twoSectors.data(), 254, 2));
}

TEST_F(DiskIOTest, KnowsWhetherARangeLiesOnTheDisk) {
    ASSERT_TRUE(disk.Open(0, 56));
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(disk.Holds(0, 200));
        EXPECT_FALSE(disk.Holds(0, 201));
        EXPECT_FALSE(disk.Holds(10, UINT64_MAX - 5));
        // The base and the sector wrap to absolute sector 35, which lies on the disk.
        EXPECT_FALSE(disk.Holds(UINT64_MAX - 20, 10));
        drive.faults.refusedControls = {IOCTL_DISK_GET_LENGTH_INFO};
    }

    const Bytes before = image.Read(0, kMiB);
    EXPECT_FALSE(disk.Write(twoSectors, UINT64_MAX - 20));
    EXPECT_FALSE(disk.Read(twoSectors, UINT64_MAX - 20));
    EXPECT_EQ(drive.writes, 0U);
    EXPECT_EQ(image.Read(0, kMiB), before);
}

TEST_F(DiskIOTest, NeedsTheDriverForWritingFromWindows6On) {
    machine.driverLoaded = false;
    EXPECT_FALSE(disk.Open(0, 0));
    ASSERT_TRUE(disk.OpenForReading(0, 0));
    EXPECT_TRUE(disk.Read(twoSectors, 0));
    EXPECT_FALSE(disk.Write(twoSectors, 0));

    machine.version = {5, 1, 2600};
    ASSERT_TRUE(disk.Open(0, 0));
    EXPECT_TRUE(disk.Write(twoSectors, 0));
    EXPECT_EQ(GetDiskSectorSize(0), 4096U);
    EXPECT_EQ(GetDiskSectorSize(1), 512U);
}

TEST_F(DiskIOTest, OpensTheDriversDeviceOfTheDisksDrObject) {
    const Image second(kMiB);
    sim::Drive& disk1 = Attach(second);
    machine.nt.drNumbers[1] = 3;
    ASSERT_TRUE(disk.Open(1, 0));
    EXPECT_TRUE(disk.Write(Bytes(512, 1), 0));
    EXPECT_EQ(disk1.writes, 1U);
    disk.Close();

    // Without a DR object there is no way to write, and the physical drive is not tried.
    machine.nt.objects.Remove(R"(\Device\Harddisk1\Partition0)");
    machine.nt.objects.Remove(R"(\Device\Harddisk1\DR3)");
    EXPECT_EQ(OpenDisk(1), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(disk.Open(1, 0));
    EXPECT_FALSE(disk.IsOpen());
    EXPECT_TRUE(disk.OpenForReading(1, 0));
}

TEST_F(DiskIOTest, ASectorNumberThatWrapsIsAFailedSeek) {
    const UniqueHandle handle(OpenDisk(0));
    EXPECT_FALSE(SetSectorPos(handle.Get(), uint64_t{1} << 52));
    EXPECT_FALSE(WriteSector(handle.Get(), twoSectors.data(), uint64_t{1} << 52, 1));
    EXPECT_EQ(drive.writes, 0U);
    EXPECT_THAT(LogText(), testing::StartsWith("[2024-03-09 14:05:06] DiskIO.h("));
    EXPECT_THAT(LogText(), HasSubstr("): Failed to SetSectorPos in WriteSector.\r\n"));
}

}  // namespace
}  // namespace lostpart::test
