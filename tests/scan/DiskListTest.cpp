/*
 * Builds disk lists from simulated drives and checks which devices appear, in what order, and with
 * what size, geometry and texts. The tests set up the machine's drives, volumes and faults first
 * and construct Disks afterwards, so that the list sees them. Expected values follow from the
 * image sizes, with 255 heads and 63 sectors per track as the usual geometry. The last test covers
 * the exported functions' answers to a null disk or list.
 */
#include "support/HostLists.h"
#include "support/MachineTest.h"

// Has C linkage, and must count the same two disks as the C++ side does.
extern "C" int CountDisksInC();

namespace lostpart::test {
namespace {

using DiskListTest = MachineTest;

TEST_F(DiskListTest, ListsTheImagesOfADriveList) {
    EXPECT_EQ(InitDiskList(0), nullptr);
    const Image small(100 * kMiB);
    const Image large(3 * kTiB);
    // The list is separated by colons, and @4096 sets the sector size. The two entries in the
    // middle yield no disk but still use up numbers, so the large image becomes PhysicalDrive3.
    machine.AddDrives(small.Path() + ":missing.img:/dev/null:" + large.Path() + "@4096");

    const Disks disks;
    ASSERT_EQ(disks.Count(), 2U);
    EXPECT_EQ(CountDisksInC(), 2);
    // A cylinder has 255 * 63 * 512 = 8225280 bytes, and 104857600 / 8225280 gives 12 whole ones.
    EXPECT_STREQ(disks[0]->Describe(disks[0]),
                 R"(Disk \\.\PhysicalDrive0 - 104 MB / 100 MiB - CHS 12 255 63)");
    EXPECT_STREQ(disks[1]->DescribeShort(disks[1]),
                 R"(Disk \\.\PhysicalDrive3 - 3298 GB / 3072 GiB - Image Disk 3)");
    EXPECT_EQ(disks[0]->sectorSize, 512U);
    EXPECT_EQ(disks[1]->sectorSize, 4096U);
    EXPECT_EQ(disks[1]->size, 3 * kTiB);
    EXPECT_NE(Disks(true)[0]->scheme, disks[0]->scheme);
}

TEST_F(DiskListTest, FallsBackForSizeAndGeometry) {
    constexpr DWORD kLength = IOCTL_DISK_GET_LENGTH_INFO;
    constexpr DWORD kPlain = IOCTL_DISK_GET_DRIVE_GEOMETRY;
    constexpr DWORD kExtended = IOCTL_DISK_GET_DRIVE_GEOMETRY_EX;
    constexpr uint64_t kSize = 5 * kGiB;
    const Image image(kSize);

    for (const uint32_t sectorSize : {512, 4096}) {
        const uint64_t cylinder = uint64_t{255} * 63 * sectorSize;
        // Each case refuses some ways of asking for the size, so that the named one has to answer.
        // With plain geometry alone the size shrinks to whole cylinders: for 512-byte sectors 652
        // * 8225280 = 5362882560 bytes instead of 5 GiB. With no geometry at all, one head is
        // assumed and the cylinders equal the sectors.
        const struct {
            const char* source;
            std::set<DWORD> refused;
            bool answersFileSize, failsSeek;
            uint64_t size, cylinders, heads;
        } cases[] = {
            {"plain geometry", {kExtended}, false, true, kSize, kSize / cylinder, 255},
            {"file size", {kLength, kExtended}, true, true, kSize, kSize / cylinder, 255},
            {"extended geometry", {kLength, kPlain}, false, true, kSize, kSize / cylinder, 255},
            {"seek and test reads", {kLength, kPlain, kExtended}, false, false, kSize, kSize / sectorSize, 1},
            {"cylinders",
             {kLength, kExtended},
             false,
             true,
             RoundDown(kSize, cylinder),
             kSize / cylinder,
             255},
        };
        // Makes the newly attached drive disks[0] again for the second sector size.
        machine.drives.clear();
        sim::Drive& drive = Attach(image, sectorSize);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.source);
            drive.faults.refusedControls = c.refused;
            drive.faults.failsSeek = c.failsSeek;
            drive.answersFileSize = c.answersFileSize;
            const Disks disks;
            EXPECT_EQ(disks[0]->sectorSize, sectorSize);
            EXPECT_EQ(disks[0]->size, c.size);
            EXPECT_EQ(disks[0]->cylinders, c.cylinders);
            EXPECT_EQ(disks[0]->heads, c.heads);
        }
        // The last case left seeking broken and the file size unanswered, so refusing all three
        // controls closes every source.
        drive.faults.refusedControls = {kLength, kPlain, kExtended};
        EXPECT_EQ(Disks().Count(), 0U) << "a device without any size";
    }
}

TEST_F(DiskListTest, HidesOnlyVolumesWithSmallSectorsOnAListedDrive) {
    const Image image(16 * kMiB);
    Attach(image);
    Attach(image, 4096).faults.refusedControls = {IOCTL_DISK_GET_LENGTH_INFO};
    Attach(image).storageDescriptor.clear();
    machine.AddVolume(0, 2048, 2048, 'C');
    machine.AddVolume(1, 256, 512, 'D');
    machine.AddVolume(2, 2048, 16, 'E');
    machine.AddVolume(2, 0, 32768, 'F');

    const Disks disks;
    ASSERT_EQ(disks.Count(), 5U);
    // 512 sectors of 4096 bytes are 2048 KiB. That is less than one cylinder, yet the count is
    // given as 1 and not 0.
    EXPECT_STREQ(disks[3]->Describe(disks[3]), "Drive D: - 2097 KB / 2048 KiB - CHS 1 255 63");
    EXPECT_STREQ(disks[4]->DescribeShort(disks[4]), "Drive E: - 8192 B");
}

TEST_F(DiskListTest, TrimsTheDescriptorsTextsAndIgnoresWildOffsets) {
    const Image image(kMiB);
    Attach(image).storageDescriptor = sim::MakeStorageDescriptor(" Acme  ", " Disk 9  ", "\t2.1 ", "   ");
    Bytes& wild = Attach(image).storageDescriptor;
    // Both offsets point far beyond the descriptor. The vendor is then left out of the model, and
    // the revision stays null.
    MutableByteView(wild).Set(Field<uint32_t>{offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset)}, 20000);
    MutableByteView(wild).Set(Field<uint32_t>{offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductRevisionOffset)},
                              ~0U);
    // The serial must still be read whole from a descriptor that is one byte short.
    wild.pop_back();

    const Disks disks;
    EXPECT_STREQ(disks[0]->model, " Acme  Disk 9");
    EXPECT_STREQ(disks[0]->revision, "2.1");
    EXPECT_EQ(disks[0]->serial, nullptr);
    EXPECT_STREQ(disks[1]->model, "Disk 1");
    EXPECT_EQ(disks[1]->revision, nullptr);
    EXPECT_STREQ(disks[1]->serial, "SN1");
}

TEST_F(DiskListTest, ExportsRefuseANullDisk) {
    EXPECT_EQ(GetDiskCurPartList(nullptr), nullptr);
    EXPECT_EQ(SearchLosePartition(nullptr, 0, 0, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(PartStructure(nullptr, nullptr), nullptr);
    // A refusal is 1 here, but 0 from WriteMBR, which returns 1 for success.
    EXPECT_EQ(TestStructure(nullptr, nullptr), 1);
    EXPECT_EQ(WriteMBR(nullptr, nullptr), 0);
    EXPECT_EQ(DeleteDiskList(nullptr), 0U);
}

}  // namespace
}  // namespace lostpart::test
