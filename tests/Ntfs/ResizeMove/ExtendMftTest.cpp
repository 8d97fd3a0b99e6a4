#include <gmock/gmock.h>

#include "Ntfs/NtfsDisk.h"
#include "Ntfs/Records/FileRecord.h"
#include "Ntfs/Records/MftFile.h"
#include "Ntfs/ResizeMove/Records/ExtendMft.h"
#include "support/Command.h"
#include "support/MachineTest.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

using test::NtfsDisk;
using test::NtfsGeometry;
using testing::ElementsAreArray;

// What ntfs-3g has in a record, as attribute copies.
std::vector<Bytes> AttributesOf(const CNtfsFileRecord& record) {
    std::vector<Bytes> attributes;
    for (const CNtfsAttribute& attribute : record.Attributes())
        attributes.emplace_back(attribute.Bytes().begin(), attribute.Bytes().end());
    return attributes;
}

std::vector<Bytes> Ntfs3gAttributes(const std::string& volume, uint64_t number) {
    CNtfsFileRecord record;
    EXPECT_TRUE(record.Parse(test::ntfs3g::ReadRecord(volume, number))) << number;
    return AttributesOf(record);
}

class ExtendMftTest : public test::MachineTest, public testing::WithParamInterface<NtfsGeometry> {
protected:
    NtfsVolumeInfo Info() {
        NtfsVolumeInfo info;
        EXPECT_TRUE(ReadNtfsVolumeInfo(info, 0, ntfs.start));
        return info;
    }

    const NtfsDisk ntfs{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Geometries, ExtendMftTest,
                         testing::Values(NtfsGeometry{512, 4096}, NtfsGeometry{512, 512},
                                         NtfsGeometry{4096, 4096}));

TEST_P(ExtendMftTest, ReadsRecordsAsNtfs3gDoesThroughOneWindow) {
    sim::Drive& drive = Attach(ntfs.disk, GetParam().sectorSize);
    const NtfsVolumeInfo info = Info();
    EXPECT_EQ(info.startSector, ntfs.start);
    EXPECT_EQ(info.dbr.bytesPerSector, GetParam().sectorSize);

    CExtendMFT2 mft;
    ASSERT_TRUE(mft.Open(info));
    const auto runs = test::ntfs3g::ReadRuns(ntfs.volume.Path(), 0, AttributeType::kData);
    EXPECT_EQ(mft.Runs().Runs(), runs);
    const uint32_t recordSize = info.dbr.fileRecordSize;
    const uint64_t bytes = (runs.back().vcn + runs.back().count) * GetParam().clusterSize;
    EXPECT_EQ(mft.RecordCount(), static_cast<int64_t>(bytes / recordSize));

    CNtfsFileRecord record;
    ASSERT_TRUE(mft.ReadFileRecord(0, record));
    const uint64_t reads = drive.reads;
    for (int64_t number = 0; number < 12; ++number) {
        ASSERT_TRUE(mft.ReadFileRecord(number, record)) << number;
        EXPECT_EQ(AttributesOf(record), Ntfs3gAttributes(ntfs.volume.Path(), number)) << number;
    }
    EXPECT_EQ(drive.reads, reads) << "consecutive records come from one window";

    EXPECT_FALSE(mft.ReadFileRecord(mft.RecordCount(), record));
    EXPECT_FALSE(mft.ReadFileRecord(-1, record));
}

TEST_P(ExtendMftTest, WritesRecordsThatNtfs3gReadsAndNtfsfixAccepts) {
    const uint64_t file = test::ntfs3g::WriteFile(ntfs.volume.Path(), "small", Bytes(300, 0x42));
    ntfs.Refresh();
    Attach(ntfs.disk, GetParam().sectorSize);
    CExtendMFT2 mft;
    ASSERT_TRUE(mft.Open(Info()));

    CNtfsFileRecord record;
    ASSERT_TRUE(mft.ReadFileRecord(static_cast<int64_t>(file), record));
    for (CNtfsAttribute& attribute : record.Attributes()) {
        if (attribute.Type() == AttributeType::kData) {
            ASSERT_TRUE(attribute.WriteResidentValue(Bytes(70, 0x61)));
        }
    }
    ASSERT_TRUE(mft.WriteFileRecord(file, record));
    const uint64_t last = static_cast<uint64_t>(mft.RecordCount() - 1);
    ASSERT_TRUE(mft.ZeroFileRecord(last));
    EXPECT_FALSE(mft.WriteFileRecord(last + 1, record)) << "a record that the runs do not cover";
    EXPECT_FALSE(mft.ZeroFileRecord(last + 1));

    CNtfsFileRecord again;
    ASSERT_TRUE(mft.ReadFileRecord(static_cast<int64_t>(file), again));
    EXPECT_NE(AttributesOf(again), AttributesOf(record)) << "the window still has what was read";
    mft.EmptyWindow();
    ASSERT_TRUE(mft.ReadFileRecord(static_cast<int64_t>(file), again));
    EXPECT_EQ(AttributesOf(again), AttributesOf(record));
    EXPECT_FALSE(mft.ReadFileRecord(static_cast<int64_t>(last), again)) << "zeros are no record";

    const test::Image volume = ntfs.disk.Extract(kMiB, ntfs.volume.Size());
    EXPECT_EQ(test::ntfs3g::ReadData(volume.Path(), file), Bytes(70, 0x61));
    test::MustRun({"ntfsfix", "-n", volume.Path()});
}

TEST_P(ExtendMftTest, OpensFromTheMirrorAndRefusesAnMftLargerThanItsRuns) {
    Attach(ntfs.disk, GetParam().sectorSize);
    const NtfsVolumeInfo info = Info();
    const uint32_t recordSize = info.dbr.fileRecordSize;
    const uint64_t first = ntfs.Byte(info.dbr.mftCluster * info.dbr.sectorsPerCluster);
    const Bytes zero = ntfs.disk.Read(first, recordSize);

    ntfs.disk.Zero(first, recordSize);
    CExtendMFT2 mft;
    ASSERT_TRUE(mft.Open(info)) << "from $MFTMirr";
    EXPECT_EQ(mft.Runs().Runs(), test::ntfs3g::ReadRuns(ntfs.volume.Path(), 0, AttributeType::kData));

    // Record 0 claims 4 records more than its runs hold.
    Bytes grown = test::ntfs3g::ReadRecord(ntfs.volume.Path(), 0);
    const ByteView data = FindFirstOfType(grown, AttributeType::kData);
    const uint64_t at =
        static_cast<uint64_t>(data.data() - grown.data()) + AttributeHeader::kAllocatedSize.offset;
    const uint64_t allocated = data.Get(AttributeHeader::kAllocatedSize);
    for (const uint64_t extra : {3, 4}) {
        MutableByteView(grown).Set(Field<uint64_t>{at}, allocated + extra * recordSize);
        Bytes image = grown;
        ASSERT_TRUE(CMftFile::Fixup(image));
        ntfs.disk.Write(first, image);
        EXPECT_EQ(mft.Open(info), extra == 3) << extra;
    }

    ntfs.disk.Write(first, zero);
    NtfsVolumeInfo lost = info;
    lost.dbr.mftMirrCluster = UINT64_MAX;
    ntfs.disk.Zero(first, recordSize);
    EXPECT_FALSE(mft.Open(lost)) << "neither copy";
    EXPECT_FALSE(mft.ReadFileRecord(0, *std::make_unique<CNtfsFileRecord>()));
}

TEST_P(ExtendMftTest, TakesGivenRunsForANewMft) {
    Attach(ntfs.disk, GetParam().sectorSize);
    CExtendMFT2 old;
    ASSERT_TRUE(old.Open(Info()));
    NtfsVolumeInfo moved = MakeMovedVolumeInfo(Info(), 7, 8, ntfs.start, Info().dbr.totalSectors - 100);
    EXPECT_EQ(uint64_t{moved.dbr.mftCluster}, 7u);
    EXPECT_EQ(uint64_t{moved.dbr.mftMirrCluster}, 8u);
    EXPECT_EQ(uint64_t{moved.dbr.totalSectors}, Info().dbr.totalSectors - 100);
    moved.dbr.mftCluster = Info().dbr.mftCluster;

    CExtendMFT2 mft;
    ASSERT_TRUE(mft.OpenWithRuns(moved, old.Runs()));
    EXPECT_EQ(mft.RecordCount(), old.RecordCount());
    EXPECT_EQ(mft.MftDataSize(), old.Runs().Runs().back().vcn * GetParam().clusterSize +
                                     old.Runs().Runs().back().count * GetParam().clusterSize);
    CNtfsFileRecord record;
    ASSERT_TRUE(mft.ReadFileRecord(5, record));
    EXPECT_EQ(AttributesOf(record), Ntfs3gAttributes(ntfs.volume.Path(), 5));
}

using ExtendMftListTest = test::MachineTest;

// An $MFT whose data lies in so many pieces that record 0 has an attribute list: a fragmented file
// holding a copy of the $MFT's data takes the place of record 0, and its later pieces are found
// through the runs read before them.
TEST_F(ExtendMftListTest, AppendsTheRunsOfEveryExtensionOnce) {
    const NtfsDisk ntfs({512, 512});
    const uint64_t file = test::ntfs3g::WriteFragmentedFile(ntfs.volume.Path(), "mft", 600);
    test::ntfs3g::CopyData(ntfs.volume.Path(), 0, file);
    const auto runs = test::ntfs3g::ReadRuns(ntfs.volume.Path(), file, AttributeType::kData);
    const auto mftRuns = test::ntfs3g::ReadRuns(ntfs.volume.Path(), 0, AttributeType::kData);
    ntfs.Refresh();
    const uint64_t first = ntfs.Byte(static_cast<uint64_t>(mftRuns.front().lcn));
    ntfs.disk.Write(first, ntfs.disk.Read(first + file * 1024, 1024));
    Attach(ntfs.disk);

    NtfsVolumeInfo info;
    ASSERT_TRUE(ReadNtfsVolumeInfo(info, 0, ntfs.start));
    CExtendMFT2 mft;
    ASSERT_TRUE(mft.Open(info));
    EXPECT_THAT(mft.Runs().Runs(), ElementsAreArray(runs));
    CNtfsFileRecord record;
    for (const int64_t number : {1, 2, 4, 5, 6, 7}) {
        ASSERT_TRUE(mft.ReadFileRecord(number, record)) << number;
        EXPECT_EQ(AttributesOf(record), Ntfs3gAttributes(ntfs.volume.Path(), number)) << number;
    }
}

}  // namespace
}  // namespace lostpart::NTFSRESIZEMOVE
