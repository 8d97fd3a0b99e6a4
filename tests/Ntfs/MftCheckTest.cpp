#include "Ntfs/NtfsStd.h"
#include "Ntfs/Records/FileRecord.h"
#include "Ntfs/Records/NtfsDbr.h"
#include "NtfsDisk.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

class MftCheckTest : public MachineTest, public testing::WithParamInterface<NtfsGeometry> {
protected:
    int Check(uint64_t sector, const Bytes* candidate = nullptr) {
        return GetNtfsStd()->CheckMftRecord(0, sector, candidate ? candidate->data() : nullptr);
    }

    const NtfsDisk ntfs{GetParam()};
    sim::Drive& drive = Attach(ntfs.disk, GetParam().sectorSize);
    const uint64_t digest = ntfs.disk.Digest();
};

INSTANTIATE_TEST_SUITE_P(Geometries, MftCheckTest, testing::ValuesIn(kNtfsGeometries));

TEST_P(MftCheckTest, ConfirmsAVolumeByItsBootSectorOrByACandidate) {
    EXPECT_EQ(Check(ntfs.start), 1);
    EXPECT_EQ(Check(ntfs.start + 1), 0);
    EXPECT_EQ(Check(ntfs.start + ntfs.VolumeSectors() - 1), 0) << "the backup sector is no volume start";

    const Bytes backup = ntfs.BackupBootSector();
    ntfs.disk.Zero(ntfs.Byte(0), ntfs.sectorSize);
    EXPECT_EQ(Check(ntfs.start), 0);
    EXPECT_EQ(Check(ntfs.start, &backup), 1);
    const Bytes zeros(ntfs.sectorSize, 0);
    EXPECT_EQ(Check(ntfs.start, &zeros), 0);
    EXPECT_EQ(drive.writes, 0U);
}

// The search checks a backup copy at its primary place without writing it there, so the candidate
// must count even where the disk holds another NTFS boot sector.
TEST_P(MftCheckTest, AValidCandidateStandsOverTheDisksBootSector) {
    const Bytes original = ntfs.BootSector();
    ntfs.disk.Set(NtfsBootSector::kMftCluster, 3, ntfs.Byte(0));
    EXPECT_EQ(Check(ntfs.start), 0);
    EXPECT_EQ(Check(ntfs.start, &original), 1);

    ntfs.disk.Write(ntfs.Byte(0), original);
    const Bytes zeros(ntfs.sectorSize, 0);
    EXPECT_EQ(Check(ntfs.start, &zeros), 1) << "an invalid candidate leaves the disk's own";
    EXPECT_EQ(ntfs.disk.Digest(), digest);
}

TEST_P(MftCheckTest, NeedsNoDiskAccessDriver) {
    machine.driverLoaded = false;
    EXPECT_EQ(Check(ntfs.start), 1);
    machine.driverLoaded = true;
    machine.nt.objects.Remove(R"(\Device\Harddisk0\DR0)");
    EXPECT_EQ(Check(ntfs.start), 1);
    EXPECT_EQ(ntfs.disk.Digest(), digest);
}

TEST_P(MftCheckTest, AnUnreadableOrMissingDiskIsNoVolume) {
    drive.faults.unreadable = {{ntfs.start, 1}};
    EXPECT_EQ(Check(ntfs.start), 0);
    EXPECT_EQ(GetNtfsStd()->CheckMftRecord(1, ntfs.start, nullptr), 0);
    EXPECT_EQ(Check(UINT64_MAX / 512), 0);
}

// Boot sectors and first records that must be refused without reading outside what was read.
struct Damage {
    const char* name;
    void (*apply)(const NtfsDisk& ntfs, uint64_t record);
};
std::ostream& operator<<(std::ostream& out, const Damage& d) { return out << d.name; }

template <typename T>
void SetBoot(const NtfsDisk& ntfs, Field<T> field, T value) {
    ntfs.disk.Set(field, value, ntfs.Byte(0));
}

template <typename T>
void SetRecord(const NtfsDisk& ntfs, uint64_t record, uint64_t offset, T value) {
    ntfs.disk.Set(Field<T>{offset}, value, record);
}

// The first attribute of record 0 on the disk.
uint64_t FirstAttribute(const NtfsDisk& ntfs, uint64_t record) {
    return record + ntfs.disk.Get(FileRecordHeader::kFirstAttribute, record);
}

const Damage kDamages[] = {
    {"record size of 64 KiB",
     [](auto& n, auto) { SetBoot<int8_t>(n, NtfsBootSector::kClustersPerFileRecord, -16); }},
    {"record size of 32 KiB",
     [](auto& n, auto) { SetBoot<int8_t>(n, NtfsBootSector::kClustersPerFileRecord, -15); }},
    {"record size of 512 bytes",
     [](auto& n, auto) { SetBoot<int8_t>(n, NtfsBootSector::kClustersPerFileRecord, -9); }},
    {"record size of 127 clusters",
     [](auto& n, auto) { SetBoot<int8_t>(n, NtfsBootSector::kClustersPerFileRecord, 127); }},
    {"$MFT beyond any disk",
     [](auto& n, auto) { SetBoot<uint64_t>(n, NtfsBootSector::kMftCluster, UINT64_MAX / 3); }},
    {"cluster byte of 244",
     [](auto& n, auto) { SetBoot<uint8_t>(n, NtfsBootSector::kSectorsPerCluster, 244); }},
    {"update sequence of 65535 entries",
     [](auto& n, auto r) {
         SetRecord<uint16_t>(n, r, FileRecordHeader::kUpdateSequenceCount.offset, 0xFFFF);
     }},
    {"update sequence at the stride end",
     [](auto& n, auto r) { SetRecord<uint16_t>(n, r, FileRecordHeader::kUpdateSequenceOffset.offset, 508); }},
    {"bytes in use beyond the record",
     [](auto& n, auto r) { SetRecord<uint32_t>(n, r, FileRecordHeader::kBytesInUse.offset, 0x10000); }},
    {"torn in the second stride", [](auto& n, auto r) { SetRecord<uint16_t>(n, r, 1022, 0x1234); }},
    {"first attribute of 4 GiB",
     [](auto& n, auto r) { n.disk.Set(AttributeHeader::kLength, 0xFFFFFFF0, FirstAttribute(n, r)); }},
    {"first attribute beyond the bytes in use",
     [](auto& n, auto r) { SetRecord<uint16_t>(n, r, FileRecordHeader::kFirstAttribute.offset, 0x3F8); }},
};

class MftCheckDamageTest : public MachineTest, public testing::WithParamInterface<Damage> {};

INSTANTIATE_TEST_SUITE_P(Damages, MftCheckDamageTest, testing::ValuesIn(kDamages));

TEST_P(MftCheckDamageTest, RefusesWhatLeadsOutOfTheRecord) {
    for (const NtfsGeometry geometry : {NtfsGeometry{512, 4096}, NtfsGeometry{4096, 4096}}) {
        const NtfsDisk ntfs(geometry);
        const uint64_t record0 =
            ntfs.Byte(0) + ntfs.disk.Get(NtfsBootSector::kMftCluster, ntfs.Byte(0)) * geometry.clusterSize;
        GetParam().apply(ntfs, record0);
        Attach(ntfs.disk, geometry.sectorSize);
        EXPECT_EQ(GetNtfsStd()->CheckMftRecord(static_cast<uint32_t>(machine.drives.size() - 1), ntfs.start,
                                               nullptr),
                  0)
            << geometry;
    }
}

using MftCheckNameTest = MachineTest;

// A name that does not fit its attribute is no name.
TEST_F(MftCheckNameTest, ReadsNoNameBeyondItsAttribute) {
    const NtfsDisk ntfs({512, 4096});
    const uint64_t record0 = ntfs.Byte(0) + ntfs.disk.Get(NtfsBootSector::kMftCluster, ntfs.Byte(0)) * 4096;
    Attach(ntfs.disk);
    EXPECT_EQ(GetNtfsStd()->CheckMftRecord(0, ntfs.start, nullptr), 1);
    for (uint64_t at = FirstAttribute(ntfs, record0);; at += ntfs.disk.Get(AttributeHeader::kLength, at)) {
        if (ntfs.disk.Get(AttributeHeader::kType, at) != AttributeType::kFileName) continue;
        const uint64_t value = at + ntfs.disk.Get(AttributeHeader::kValueOffset, at);
        ntfs.disk.Set(FileNameValue::kNameLength, 255, value);
        break;
    }
    EXPECT_EQ(GetNtfsStd()->CheckMftRecord(0, ntfs.start, nullptr), 0);
}

}  // namespace
}  // namespace lostpart::test
