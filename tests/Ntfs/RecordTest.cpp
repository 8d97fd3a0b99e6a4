/*
 * Tests the parsers for boot sectors, file records and mapping pairs, first on bytes built by hand
 * and then on volumes made by mkntfs, with ntfs-3g's reading as the reference. File records appear
 * in two forms: as on the disk, where the last two bytes of every 512-byte stride hold the update
 * sequence number, and restored, where they hold the record's own data. Several tests turn one
 * form into the other, or mix the two to imitate a torn write.
 */
#include "Ntfs/Records/DataRunList.h"
#include "Ntfs/Records/MftFile.h"
#include "Ntfs/Records/NtfsDbr.h"
#include "NtfsDisk.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// Fields not set here stay 0, and the sector still passes IsValidDBR. The tests can therefore
// change one field and put the verdict down to that field alone.
Bytes ValidBootSector() {
    Bytes sector(512, 0);
    const MutableByteView view(sector);
    view.SetText(NtfsBootSector::kOemId, "NTFS    ");
    view.Set(NtfsBootSector::kBytesPerSector, 512);
    view.Set(NtfsBootSector::kSectorsPerCluster, 8);
    view.Set(NtfsBootSector::kSignature, 0xAA55);
    return sector;
}

// A valid boot sector with one field changed.
template <typename T>
Bytes BootSectorWith(Field<T> field, T value) {
    Bytes sector = ValidBootSector();
    MutableByteView(sector).Set(field, value);
    return sector;
}

// Powers of two up to 128 are accepted as sectors per cluster, and so are the high values 240 and
// 255, while 0, 3, 6 and 129 are refused.
TEST(NtfsBootRecordTest, JudgesTheBootSectorsFields) {
    CNtfsDBR parser;
    for (const uint8_t spc : std::initializer_list<uint8_t>{1, 2, 4, 8, 16, 32, 64, 128, 240, 255}) {
        EXPECT_TRUE(parser.IsValidDBR(BootSectorWith(NtfsBootSector::kSectorsPerCluster, spc).data()))
            << +spc;
    }
    for (const uint8_t spc : std::initializer_list<uint8_t>{0, 3, 6, 129}) {
        EXPECT_FALSE(parser.IsValidDBR(BootSectorWith(NtfsBootSector::kSectorsPerCluster, spc).data()))
            << +spc;
    }
    EXPECT_TRUE(parser.IsValidDBR(BootSectorWith<uint16_t>(NtfsBootSector::kBytesPerSector, 0).data()))
        << "0 is a multiple of 512";
    EXPECT_FALSE(parser.IsValidDBR(BootSectorWith<uint16_t>(NtfsBootSector::kBytesPerSector, 520).data()));
    EXPECT_FALSE(parser.IsValidDBR(BootSectorWith<uint16_t>(NtfsBootSector::kReservedSectors, 1).data()));
    // The signature is little-endian, so 0xAA55 lies on the disk as 55 AA. This value has the two
    // bytes swapped.
    EXPECT_FALSE(parser.IsValidDBR(BootSectorWith<uint16_t>(NtfsBootSector::kSignature, 0x55AA).data()));
    // Offset 10 is the last of the OEM id's eight bytes, which start at 3, so the trailing spaces
    // are compared as well.
    EXPECT_FALSE(parser.IsValidDBR(BootSectorWith<uint8_t>({10}, 'X').data())) << "the OEM id";
    EXPECT_FALSE(parser.IsValidDBR(nullptr));
}

// A negative size byte is a power of two in bytes: -10 gives 2^10 = 1024. A positive one counts
// clusters: 1 cluster of 8 sectors of 512 bytes gives 4096. A byte of 0 falls back to 1024 for
// file records and 4096 for index records, and 244 sectors per cluster yields 0 for both.
TEST(NtfsBootRecordTest, DerivesRecordSizesFromTheirSizeBytes) {
    struct Case {
        int8_t sizeByte;
        uint8_t spc;
        uint32_t fileRecord;
        uint32_t indexRecord;
    };
    for (const Case c : {Case{-10, 8, 1024, 1024}, Case{-12, 8, 4096, 4096}, Case{1, 8, 4096, 4096},
                         Case{0, 8, 1024, 4096}, Case{2, 1, 1024, 1024}, Case{1, 244, 0, 0}}) {
        Bytes sector = ValidBootSector();
        MutableByteView(sector).Set(NtfsBootSector::kClustersPerFileRecord, c.sizeByte);
        MutableByteView(sector).Set(NtfsBootSector::kClustersPerIndexRecord, c.sizeByte);
        MutableByteView(sector).Set(NtfsBootSector::kSectorsPerCluster, c.spc);
        const NtfsDbrInfo info = CNtfsDBR::Parse(sector);
        EXPECT_EQ(uint32_t{info.fileRecordSize}, c.fileRecord) << int{c.sizeByte};
        EXPECT_EQ(uint32_t{info.indexRecordSize}, c.indexRecord) << int{c.sizeByte};
    }
}

class NtfsVolumeTest : public MachineTest, public testing::WithParamInterface<NtfsGeometry> {
protected:
    // Record n of the volume as it lies on the disk.
    Bytes RawRecord(uint64_t record) const {
        // The address is computed as if the table were in one piece from its first cluster on.
        // That serves the low record numbers used here but not a record in a later run.
        const uint64_t mft =
            ntfs.disk.Get(NtfsBootSector::kMftCluster, ntfs.Byte(0)) * GetParam().clusterSize;
        // The bytes are returned with the update sequence still applied, so callers must undo it
        // before comparing them with what ntfs-3g reads.
        return ntfs.disk.Read(ntfs.Byte(0) + mft + record * recordSize, recordSize);
    }

    const NtfsDisk ntfs{GetParam()};
    // A record is never smaller than a sector, hence 4096 bytes on disks with 4096-byte sectors.
    const uint32_t recordSize = GetParam().sectorSize == 4096 ? 4096 : 1024;
    sim::Drive& drive = Attach(ntfs.disk, GetParam().sectorSize);
};

INSTANTIATE_TEST_SUITE_P(Geometries, NtfsVolumeTest, testing::ValuesIn(kNtfsGeometries));

TEST_P(NtfsVolumeTest, ParsesTheBootSectorAsMkntfsWroteIt) {
    const NtfsDbrInfo info = CNtfsDBR::Parse(ntfs.BootSector());
    EXPECT_EQ(uint32_t{info.bytesPerSector}, GetParam().sectorSize);
    EXPECT_EQ(SectorsPerCluster(info) * info.bytesPerSector, GetParam().clusterSize);
    EXPECT_EQ(uint64_t{info.totalSectors}, ntfs.VolumeSectors() - 1);
    EXPECT_EQ(uint32_t{info.fileRecordSize}, recordSize);
    // The size falls back to 1024 when the disk or the boot sector is not found. Only the
    // geometries with 4096-byte records can tell a size that was read from that fallback.
    EXPECT_EQ(GetNtfsFileRecordSize(0, ntfs.start, INVALID_HANDLE_VALUE), recordSize);
    EXPECT_EQ(GetNtfsFileRecordSize(1, ntfs.start, INVALID_HANDLE_VALUE), 1024U) << "no such disk";
    EXPECT_EQ(GetNtfsFileRecordSize(0, ntfs.start + 1, INVALID_HANDLE_VALUE), 1024U) << "no boot sector";
}

// Records as ntfs-3g reads them, with their update sequence undone, and back as they lie on the disk.
TEST_P(NtfsVolumeTest, UndoesAndAppliesTheUpdateSequenceAsNtfs3gDoes) {
    // Counts the records that were really compared. Without the check after the loop, a validity
    // test that refused everything would let this test pass.
    int compared = 0;
    for (uint64_t number = 0; number < 16; ++number) {
        const Bytes raw = RawRecord(number);
        if (!CMftFile::IsValidRecord(raw)) continue;  // mkntfs leaves some reserved records empty
        ++compared;
        CMftFile record;
        ASSERT_TRUE(record.Init(raw, number));
        EXPECT_EQ(Bytes(record.GetBuffer().begin(), record.GetBuffer().end()),
                  ntfs3g::ReadRecord(ntfs.volume.Path(), number))
            << number;
        EXPECT_TRUE(record.IsValid()) << "a restored record is still valid";
        Bytes fixedUp(recordSize);
        ASSERT_TRUE(record.GetFixedupRecord(fixedUp));
        EXPECT_EQ(fixedUp, raw) << "the sequence number is not advanced";
        // A 512-byte target is smaller than any record here, and the call must refuse it.
        EXPECT_FALSE(record.GetFixedupRecord(MutableByteView(fixedUp).Sub(0, 512)));
    }
    EXPECT_GE(compared, 12);
}

// A record is whole when every stride ends in the sequence number, as on the disk, or every one in
// its array entry, as in memory. Anything between was torn while it was written.
TEST_P(NtfsVolumeTest, RefusesARecordTornInAnyStride) {
    const Bytes raw = RawRecord(0);
    Bytes restored = raw;
    // Unfixup works in place, so it gets a copy and the raw bytes stay available for the mixtures
    // below.
    ASSERT_TRUE(CMftFile::Unfixup(restored));
    ASSERT_NE(restored, raw);
    EXPECT_TRUE(CMftFile::Unfixup(restored)) << "an undone record stays as it is";
    EXPECT_EQ(restored, ntfs3g::ReadRecord(ntfs.volume.Path(), 0));

    // Strides are 512 bytes even on disks with 4096-byte sectors, so a record has 2 or 8 of them.
    const uint32_t strides = recordSize / 512;
    for (uint32_t stride = 0; stride < strides; ++stride) {
        // Offset of the stride's last two bytes: 510 for stride 0 and 1022 for stride 1.
        const uint64_t end = (stride + 1) * 512 - 2;
        Bytes torn = raw;  // protected, but one stride as if already restored
        std::copy_n(restored.begin() + end, 2, torn.begin() + end);
        EXPECT_FALSE(CMftFile::IsValidRecord(torn)) << stride;
        EXPECT_FALSE(CMftFile::Unfixup(torn)) << stride;
        EXPECT_EQ(torn[end], restored[end]) << "a refused record is left alone";
        torn = restored;  // restored, but one stride as on the disk
        std::copy_n(raw.begin() + end, 2, torn.begin() + end);
        EXPECT_FALSE(CMftFile::IsValidRecord(torn)) << stride;
    }
}

using ConvertRecordTest = MachineTest;

TEST_F(ConvertRecordTest, RebuildsARecordForALargerSize) {
    const NtfsDisk ntfs({512, 4096});
    const uint64_t mft = ntfs.disk.Get(NtfsBootSector::kMftCluster, ntfs.Byte(0)) * 4096;
    const Bytes raw = ntfs.disk.Read(ntfs.Byte(0) + mft, 1024);
    // The target is not zeroed, so the conversion cannot rely on finding zeros there.
    Bytes converted(4096, 0xEE);
    ASSERT_TRUE(ConvertFileRecord(converted, raw, 4096));
    CMftFile record;
    ASSERT_TRUE(record.Init(converted));
    const ByteView view = record.GetBuffer();
    // 4096 bytes are 8 strides, and the sequence number itself makes 9 entries. These 18 bytes
    // start at 0x30 and end at 0x42, and rounding up to 8 puts the first attribute at 0x48.
    EXPECT_EQ(view.Get(FileRecordHeader::kUpdateSequenceCount), 9);
    EXPECT_EQ(view.Get(FileRecordHeader::kFirstAttribute), 0x30 + 24);
    const Bytes original = ntfs3g::ReadRecord(ntfs.volume.Path(), 0);
    const ByteView old(original);
    // The attributes move up by as much as the longer array needs, and the bytes in use grow by
    // the same amount. If the old attributes started at 0x38, both change by 16.
    const uint32_t shift = 0x48 - old.Get(FileRecordHeader::kFirstAttribute);
    EXPECT_EQ(view.Get(FileRecordHeader::kBytesInUse), old.Get(FileRecordHeader::kBytesInUse) + shift);
    EXPECT_TRUE(std::equal(original.begin() + old.Get(FileRecordHeader::kFirstAttribute),
                           original.begin() + old.Get(FileRecordHeader::kBytesInUse), view.begin() + 0x48));

    // A requested size below the record's own leaves the record as it is, with its update sequence
    // still applied.
    Bytes same(1024);
    ASSERT_TRUE(ConvertFileRecord(same, raw, 512));
    EXPECT_EQ(same, raw);
}

// Puts the pairs behind a minimal non-resident header and decodes them. A failed decode is
// returned as one run with LCN -2, which keeps it apart from an empty list. On success it also
// checks that the indexes just outside the list give null.
std::vector<DataRun> Decode(Bytes pairs) {
    Bytes attribute(AttributeHeader::kNonResidentSize, 0);
    MutableByteView(attribute).Set(AttributeHeader::kNonResident, 1);
    MutableByteView(attribute).Set(AttributeHeader::kMappingPairsOffset, 0x40);
    attribute.insert(attribute.end(), pairs.begin(), pairs.end());
    CDataRunList runs;
    EXPECT_TRUE(runs.Init(attribute));
    if (!runs.Decode()) return {{-2, 0, 0}};
    EXPECT_EQ(runs.GetRun(-1), nullptr);
    EXPECT_EQ(runs.GetRun(runs.GetRunCount()), nullptr);
    return runs.Runs();
}

// The low half of a header byte is the size of the length and the high half the size of the
// offset. 0x11 0x30 0x20 is thus 0x30 clusters at LCN 0x20. In the second list the offset 0xFF00
// is -256, counted from the previous run's LCN.
TEST(DataRunTest, DecodesMappingPairs) {
    EXPECT_THAT(Decode({0x11, 0x30, 0x20, 0x00}), ElementsAre(DataRun{0x20, 0, 0x30}));
    EXPECT_THAT(Decode({0x11, 0x30, 0x20, 0x21, 0x10, 0x00, 0xFF, 0x00}),
                ElementsAre(DataRun{0x20, 0, 0x30}, DataRun{0x20 - 256, 0x30, 0x10}));
    // A run without an offset is sparse and does not move the base: the third run is at 0x40 +
    // 0x10 = 0x50. It does advance the VCN, which becomes 4 + 8 = 12.
    EXPECT_THAT(Decode({0x11, 0x04, 0x40, 0x01, 0x08, 0x11, 0x02, 0x10, 0x00}),
                ElementsAre(DataRun{0x40, 0, 4}, DataRun{kSparseLcn, 4, 8}, DataRun{0x50, 12, 2}));
    EXPECT_THAT(Decode({0x08, 1, 2, 3, 4, 5, 6, 7, 0x08, 0x00}),
                ElementsAre(DataRun{kSparseLcn, 0, 0x0807060504030201}));
    // A length of nine bytes does not fit 64 bits. It is skipped and counts as 0, so the next run
    // still starts at VCN 0.
    EXPECT_THAT(Decode({0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x11, 1, 5, 0x00}),
                ElementsAre(DataRun{kSparseLcn, 0, 0}, DataRun{5, 0, 1}));
    EXPECT_THAT(Decode({0x00, 0x11, 0x30}), ElementsAre());
    EXPECT_THAT(Decode({0x31, 0x05, 0x00, 0x00, 0x80, 0x00}), ElementsAre(DataRun{-0x800000, 0, 5}))
        << "the offset is signed";
    // The second header announces five bytes and one is left. The whole decode fails, and the good
    // first run is not returned.
    EXPECT_THAT(Decode({0x11, 0x30, 0x20, 0x32, 0x01}), ElementsAre(DataRun{-2, 0, 0}))
        << "pairs that run past the attribute";

    Bytes resident(AttributeHeader::kResidentSize, 0);
    CDataRunList none;
    EXPECT_TRUE(none.Init(resident));
    EXPECT_EQ(none.GetRunCount(), 0U);
}

TEST_P(NtfsVolumeTest, DecodesTheRunsThatNtfs3gMaps) {
    for (const uint64_t number : {0, 6}) {  // $MFT and $Bitmap
        CMftFile record;
        ASSERT_TRUE(record.Init(RawRecord(number), number));
        record.SetSingleRecord();
        CDataRunList runs;
        ASSERT_TRUE(runs.Init(record.FindAttribute(AttributeType::kData)));
        // Without this, two empty lists would compare equal below.
        ASSERT_GT(runs.GetRunCount(), 0U);
        EXPECT_THAT(runs.Runs(), ElementsAreArray(ntfs3g::ReadRuns(ntfs.volume.Path(), number, 0x80)));
    }
}

}  // namespace
}  // namespace lostpart::test
