/*
 * Checks reading and writing attribute values by record number, type and name through an opened
 * MFT, on volumes of several geometries. Files are written through ntfs-3g into the volume image
 * before Open(), which refreshes and attaches the disk and opens the MFT. Reads are compared with
 * what ntfs-3g gives for the same record; writes land on the attached disk, from which Volume()
 * cuts the volume out again so that ntfs-3g and ntfsfix can judge it. The drive's counters of
 * reads and writes show when a call did without the disk.
 */
#include <random>

#include <gmock/gmock.h>

#include "Ntfs/NtfsDisk.h"
#include "Ntfs/Records/FileRecord.h"
#include "Ntfs/ResizeMove/Records/RecordAttributeRW.h"
#include "support/Command.h"
#include "support/MachineTest.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

using test::NtfsGeometry;
using testing::ElementsAreArray;

// MFT record 5 is the root directory of an NTFS volume; its index root is named $I30, which makes
// it a resident attribute with a name to test on.
constexpr uint32_t kRoot = 5;
constexpr uint32_t kIndexRoot = 0x90;

class RecordAttributeRWTest : public test::MachineTest, public testing::WithParamInterface<NtfsGeometry> {
protected:
    void Open() {
        ntfs.Refresh();
        drive = &Attach(ntfs.disk, GetParam().sectorSize);
        NtfsVolumeInfo info;
        ASSERT_TRUE(ReadNtfsVolumeInfo(info, 0, ntfs.start));
        ASSERT_TRUE(mft.Open(info));
    }
    // The volume as it is now on the disk, for ntfs-3g and ntfsfix.
    test::Image Volume() const { return ntfs.disk.Extract(kMiB, ntfs.volume.Size()); }

    const test::NtfsDisk ntfs{GetParam()};
    sim::Drive* drive = nullptr;
    CExtendMFT2 mft;
};

// Clusters of eight sectors, of two and of one. Sectors of 4096 bytes also bring larger file
// records, which changes how many records a fragmented file needs.
INSTANTIATE_TEST_SUITE_P(Geometries, RecordAttributeRWTest,
                         testing::Values(NtfsGeometry{512, 4096}, NtfsGeometry{512, 1024},
                                         NtfsGeometry{4096, 4096}));

TEST_P(RecordAttributeRWTest, ReadsAnyRangeOfAValueAsNtfs3gHasIt) {
    const std::string path = ntfs.volume.Path();
    const uint32_t small = static_cast<uint32_t>(test::ntfs3g::WriteFile(path, "small", Bytes(300, 0x42)));
    const auto sparse = static_cast<uint32_t>(
        test::ntfs3g::WriteFile(path, "sparse", test::RandomBytes(9000, 3), 200 * kKiB));
    const auto fragmented = static_cast<uint32_t>(test::ntfs3g::WriteFragmentedFile(path, "fragmented", 40));
    const auto listed = static_cast<uint32_t>(test::ntfs3g::WriteFragmentedFile(path, "listed", 600));
    Open();
    const auto reader = NewRecordAttributeReader2(mft);
    ASSERT_NE(reader, nullptr);

    std::mt19937_64 random(5);
    // The four files cover a resident value, a hole before the data, many runs in one record, and
    // runs so many that they may spread over extension records.
    for (const uint32_t number : {small, sparse, fragmented, listed}) {
        const Bytes content = test::ntfs3g::ReadData(path, number);
        int64_t size = 0;
        ASSERT_TRUE(reader->GetAttributeSize(number, AttributeType::kData, nullptr, size)) << number;
        ASSERT_EQ(size, static_cast<int64_t>(content.size())) << number;
        Bytes whole(content.size());
        ASSERT_TRUE(reader->ReadAttribute(number, AttributeType::kData, nullptr, whole, 0)) << number;
        EXPECT_EQ(whole, content) << number;
        // A resident value can be read from offset 0 only, as checked below, so random offsets are
        // not for the small file; the listed one is compared as a whole.
        if (number == small || number == listed) continue;
        for (int probe = 0; probe < 20; ++probe) {
            // The length is at least 1 and at most what is left after the offset, so no probe
            // passes the end. With 1000 bytes and an offset of 990, it is 1 to 10.
            const uint64_t offset = random() % content.size();
            Bytes part(1 + random() % (content.size() - offset));
            ASSERT_TRUE(reader->ReadAttribute(number, AttributeType::kData, nullptr, part, offset)) << number;
            EXPECT_THAT(part, ElementsAreArray(ByteView(content).Sub(offset, part.size()))) << offset;
        }
        // Two bytes from the last one on end one byte past the value; the read fails as a whole
        // and is not shortened.
        Bytes past(2);
        EXPECT_FALSE(reader->ReadAttribute(number, AttributeType::kData, nullptr, past, content.size() - 1));
    }
    Bytes part(10);
    EXPECT_FALSE(reader->ReadAttribute(small, AttributeType::kData, nullptr, part, 1))
        << "resident, not at 0";

    // An extension record opens as the whole file of its base. Records of 4096 bytes hold all 600
    // pieces in one.
    if (GetParam().sectorSize == 4096) return;
    CNtfsMultiFileRecord2 file;
    ASSERT_TRUE(file.Load(mft, listed));
    ASSERT_FALSE(file.Extensions().empty());
    int64_t size = 0;
    ASSERT_TRUE(
        reader->GetAttributeSize(file.Extensions().back().number, AttributeType::kData, nullptr, size));
    // Each of the 600 pieces is one cluster, so the size is 2,457,600 bytes with clusters of 4096.
    // A size counted from the extension's own extent alone would be smaller.
    EXPECT_EQ(size, 600 * GetParam().clusterSize);
}

TEST_P(RecordAttributeRWTest, MatchesNamesWholeAndKeepsWhatItLastUsed) {
    Open();
    const auto reader = NewRecordAttributeReader2(mft);
    int64_t size = 0;
    ASSERT_TRUE(reader->GetAttributeSize(kRoot, kIndexRoot, u"$I30", size));
    EXPECT_GT(size, 0);
    // The reader keeps the record it last opened: asking again, or for another attribute of that
    // record, must not raise the drive's count of reads.
    const uint64_t reads = drive->reads;
    ASSERT_TRUE(reader->GetAttributeSize(kRoot, kIndexRoot, u"$I30", size));
    ASSERT_TRUE(reader->GetAttributeSize(kRoot, 0x10, nullptr, size))
        << "another attribute of the same record";
    EXPECT_EQ(drive->reads, reads);

    EXPECT_FALSE(reader->GetAttributeSize(kRoot, kIndexRoot, nullptr, size)) << "unnamed";
    // A name one character shorter and one longer both fail, so neither a common beginning nor a
    // prefix counts as a match.
    EXPECT_FALSE(reader->GetAttributeSize(kRoot, kIndexRoot, u"$I3", size));
    EXPECT_FALSE(reader->GetAttributeSize(kRoot, kIndexRoot, u"$I30x", size));
    EXPECT_FALSE(reader->GetAttributeSize(kRoot, 0x80, nullptr, size)) << "no such attribute";
    EXPECT_FALSE(reader->GetAttributeSize(static_cast<uint32_t>(mft.RecordCount()), 0x80, nullptr, size));
}

TEST_P(RecordAttributeRWTest, WritesValuesThatNtfs3gReadsBackAndNtfsfixAccepts) {
    const std::string path = ntfs.volume.Path();
    const auto small = static_cast<uint32_t>(test::ntfs3g::WriteFile(path, "small", Bytes(300, 0x42)));
    const auto sparse = static_cast<uint32_t>(
        test::ntfs3g::WriteFile(path, "sparse", test::RandomBytes(9000, 3), 200 * kKiB));
    const auto fragmented = static_cast<uint32_t>(test::ntfs3g::WriteFragmentedFile(path, "fragmented", 40));
    Bytes fragmentedContent = test::ntfs3g::ReadData(path, fragmented);
    Bytes sparseContent = test::ntfs3g::ReadData(path, sparse);
    Open();
    const auto writer = NewRecordAttributeWriter2(mft);
    ASSERT_NE(writer, nullptr);

    // Across pieces that lie apart on the disk, beginning and ending inside sectors.
    const uint64_t offset = 3 * GetParam().clusterSize - 700;
    const Bytes bytes = test::RandomBytes(2 * GetParam().clusterSize + 1500, 9);
    ASSERT_TRUE(writer->WriteAttribute(fragmented, AttributeType::kData, nullptr, bytes, offset));
    MutableByteView(fragmentedContent).Put(offset, bytes);

    // A hole has no clusters to hold the data, and the writer does not allocate any. Zeros are
    // accepted because the hole reads as zeros already, so the expected sparse content stays as it
    // was.
    EXPECT_FALSE(writer->WriteAttribute(sparse, AttributeType::kData, nullptr, Bytes(10, 1), 1000))
        << "data in a hole";
    const uint64_t writes = drive->writes;
    ASSERT_TRUE(writer->WriteAttribute(sparse, AttributeType::kData, nullptr, Bytes(10, 0), 1000));
    EXPECT_EQ(drive->writes, writes) << "zeros in a hole touch nothing";

    // A shorter resident value replaces the old one whole and the size drops from 300 to 70. The
    // next call is measured against the new size, so 71 bytes no longer fit.
    ASSERT_TRUE(writer->WriteAttribute(small, AttributeType::kData, nullptr, Bytes(70, 0x61), 0));
    EXPECT_FALSE(writer->WriteAttribute(small, AttributeType::kData, nullptr, Bytes(71, 0x61), 0))
        << "longer than the value";

    // Taken only after the last write, as it is a copy of the disk at this moment.
    const test::Image volume = Volume();
    EXPECT_EQ(test::ntfs3g::ReadData(volume.Path(), fragmented), fragmentedContent);
    EXPECT_EQ(test::ntfs3g::ReadData(volume.Path(), sparse), sparseContent);
    EXPECT_EQ(test::ntfs3g::ReadData(volume.Path(), small), Bytes(70, 0x61));
    test::MustRun({"ntfsfix", "-n", volume.Path()});
}

}  // namespace
}  // namespace lostpart::NTFSRESIZEMOVE
