/*
 * Checks reading and writing of GPT tables against external partitioning tools, which either
 * create the table or list what the library wrote. Records go through PartStructure or get their
 * slot and type GUID by hand, and WriteMBR then writes them under the scheme chosen by
 * Disks(true). Refusals must leave the drive's write count at 0. Further tests cover odd sector
 * sizes, the identity and attributes that survive a rewrite, and the MBR written beside the GPT.
 */
#include "Base/Format.h"
#include "scan/Guid.h"
#include "scan/PartList.h"
#include "scan/TableTools.h"
#include "support/Command.h"
#include "support/HostLists.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// The first three fields are printed as numbers and the last eight bytes in stored order. Upper
// case matters, because the result is compared as text with the tool's listing.
std::string GuidText(const PartGuid& g) {
    return FormatText("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.data1, g.data2, g.data3,
                      g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                      g.data4[7]);
}

constexpr const char* kLinuxData = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";
constexpr const char* kBasicData = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

class GptTableTest : public MachineTest, public testing::WithParamInterface<uint32_t> {
protected:
    uint32_t SectorSize() const { return GetParam(); }
    // Converts MiB to sectors: MiB(1) is 2048 for 512-byte sectors and 256 for 4096-byte ones.
    uint64_t MiB(uint64_t count) const { return count * kMiB / SectorSize(); }
    std::string At(uint64_t mib) const { return std::to_string(MiB(mib)); }

    const Image image{256 * kMiB};
    sim::Drive& drive = Attach(image, GetParam());
};

TEST_P(GptTableTest, ReadsWhatTheToolWrote) {
    MakeTable(image, SectorSize(),
              "label: gpt\n"
              "start=" +
                  At(1) + ", size=" + At(64) + ", type=" + kBasicData +
                  ", name=\"data\"\n"
                  "start=" +
                  At(80) + ", size=" + At(16) + ", type=" + kLinuxData +
                  ", name=\"\xCE\xA9mega \xC3\xA9t\xC3\xA9\"\n");
    const Image volume(64 * kMiB);
    MustRun({"mkfs.fat", "-F", "16", "-S", std::to_string(SectorSize()), "-n", "INSIDE", volume.Path()});
    // The first partition starts at 1 MiB, so the FAT16 volume lands exactly in it and its label
    // can be read through the table.
    image.Insert(kMiB, volume);

    const Disks disks(true);
    const OwnedPartList list(GetDiskCurPartList(disks[0]));
    const std::vector<ListedPartition> listed = ListTable(image, SectorSize());
    const std::vector<Partition*> records = Records(list.get());
    // Has to stop the test on a mismatch, since the loop uses one index for both lists.
    ASSERT_EQ(records.size(), listed.size());
    for (size_t index = 0; index < records.size(); ++index) {
        const Partition& p = *records[index];
        EXPECT_EQ(p.offset, listed[index].start * SectorSize());
        EXPECT_EQ(p.size, listed[index].size * SectorSize());
        EXPECT_EQ(p.slotNumber, listed[index].number);
        EXPECT_EQ(GuidText(p.typeGuid), listed[index].type);
        EXPECT_EQ(GuidText(p.uniqueGuid), listed[index].uuid);
        EXPECT_EQ(p.status, kPartPrimary);
    }
    EXPECT_STREQ(records[0]->gptName, "data");
    EXPECT_STREQ(records[1]->gptName, "?mega \xE9t\xE9") << "units above 0xFF become '?'";
    EXPECT_EQ(records[0]->fsKind, uint32_t{kFsFat16});
    EXPECT_STREQ(records[0]->volumeLabel, "INSIDE");

    // Only the primary header counts: a damaged one, or a damaged array, gives nothing.
    const uint64_t s = SectorSize();
    const Bytes header = image.Read(s, s);
    // The header is in sector 1, and its checksum covers byte 40, so one changed byte makes it
    // invalid. The backup at the end of the disk is still whole but is not used.
    image.Write(s + 40, Bytes{0x99});
    EXPECT_EQ(GetDiskCurPartList(disks[0]), nullptr);
    // Puts the header back first, so that the next failure can come only from the array, whose own
    // checksum covers the byte changed below.
    image.Write(s, header);
    image.Write(2 * s + 200, Bytes{0x99});
    EXPECT_EQ(GetDiskCurPartList(disks[0]), nullptr);
}

TEST_P(GptTableTest, WritesATableThatTheToolAccepts) {
    MakeTable(image, SectorSize(),
              "label: gpt\nstart=" + At(1) + ", size=" + At(8) + ", type=" + kLinuxData + "\n");
    const Disks disks(true);
    Disk* disk = disks[0];
    const auto found = [&](uint64_t start, uint64_t size, const PartGuid& type) {
        Partition* p = NewRecord(*disk, MiB(start), MiB(size), 0x07);
        p->typeGuid = type;
        return p;
    };
    PartList* list = MakeList({found(1, 64, TypeGuid::kBasicData), found(70, 16, TypeGuid::kBasicData),
                               found(90, 16, TypeGuid::kLinuxSwap), found(120, 8, TypeGuid::kBasicData)});
    const PartGuid ext = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Only this partition has a unique GUID beforehand, and it must keep it. The others have to
    // receive new ones that differ from each other and are not zero.
    list->next->next->partition->uniqueGuid = ext;
    CopyText(list->partition->gptName, "first");
    const OwnedPartList table(PartStructure(disk, list));
    ASSERT_TRUE(table);
    // Marked after PartStructure has placed all four, so that it is WriteMBR that leaves the
    // partition out.
    table->next->next->next->partition->status = kPartDeleted;
    ASSERT_EQ(WriteMBR(disk, table.get()), 1);

    ExpectSoundTable(image, SectorSize());
    const std::vector<ListedPartition> listed = ListTable(image, SectorSize());
    ASSERT_EQ(listed.size(), 3U) << "a deleted partition is not written";
    EXPECT_EQ(listed[0].start, MiB(1));
    EXPECT_EQ(listed[0].size, MiB(64));
    EXPECT_EQ(listed[0].name, "first");
    EXPECT_EQ(listed[1].type, kBasicData);
    EXPECT_EQ(listed[2].uuid, GuidText(ext));
    EXPECT_NE(listed[0].uuid, listed[1].uuid);
    EXPECT_NE(listed[0].uuid, GuidText(PartGuid{}));
}

TEST_P(GptTableTest, RefusesPartitionsOutsideTheUsableSpace) {
    const Disks disks(true);
    Disk* disk = disks[0];
    const uint64_t sectors = image.Size() / SectorSize();
    // The first range starts at sector 2, where the partition array lies. The second runs through
    // the disk's last sector, which belongs to the backup header.
    const std::pair<uint64_t, uint64_t> outside[] = {{2, MiB(1)}, {MiB(200), sectors - MiB(200)}};
    for (const auto& [start, size] : outside) {
        Partition* p = NewRecord(*disk, start, size, 0x07, kPartPrimary);
        p->typeGuid = TypeGuid::kBasicData;
        p->slotNumber = 1;
        const OwnedPartList list(MakeList({p}));
        EXPECT_EQ(WriteMBR(disk, list.get()), 0);
    }
    EXPECT_EQ(drive.writes, 0U);
}

TEST_P(GptTableTest, RefusesPartitionsThatTheArrayCannotHold) {
    const Disks disks(true);
    Disk* disk = disks[0];
    // A volume found without a type GUID gets no place in the array from PartStructure.
    Partition* found = NewRecord(*disk, MiB(1), MiB(16), 0x83, kPartDeleted, kFsExt4);
    const OwnedPartList structured(PartStructure(disk, MakeList({found})));
    ASSERT_TRUE(structured);
    EXPECT_EQ(WriteMBR(disk, structured.get()), 0);

    // The array has slots 1 to 128, so 0, 129 and 255 have no place in it. The last pair has a
    // valid slot, but an entry with a zero type GUID counts as unused.
    const std::pair<uint32_t, PartGuid> unheld[] = {
        {0, TypeGuid::kBasicData}, {129, TypeGuid::kBasicData}, {255, TypeGuid::kBasicData}, {1, PartGuid{}}};
    for (const auto& [slot, type] : unheld) {
        SCOPED_TRACE(slot);
        Partition* p = NewRecord(*disk, MiB(1), MiB(16), 0x07, kPartPrimary);
        p->typeGuid = type;
        p->slotNumber = slot;
        const OwnedPartList list(MakeList({p}));
        // The scheme's function reports failure as 1, the exported WriteMBR as 0.
        EXPECT_EQ(disk->scheme->WritePartTable(disk, list.get(), 0), 1);
        EXPECT_EQ(WriteMBR(disk, list.get()), 0);
    }
    EXPECT_EQ(drive.writes, 0U);
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, GptTableTest, testing::Values(512, 4096));

// Sectors that one table or the other cannot be laid out on.
struct OddSectors {
    uint32_t sectorSize;
    bool gpt;
    bool fits;
};
std::ostream& operator<<(std::ostream& out, const OddSectors& o) {
    return out << (o.gpt ? "Gpt" : "Mbr") << o.sectorSize;
}

class OddSectorTest : public MachineTest, public testing::WithParamInterface<OddSectors> {
protected:
    const Image image{64 * kMiB};
    sim::Drive& drive = Attach(image, GetParam().sectorSize);
};

TEST_P(OddSectorTest, WritesATableOnlyWhereItsLayoutFits) {
    const OddSectors& param = GetParam();
    const Disks disks(param.gpt);
    Disk* disk = disks[0];
    // The divisions round down where the sector size does not divide a MiB: with 520 bytes the
    // start is sector 2016. The test therefore compares with the record's own offset and size.
    Partition* p = NewRecord(*disk, kMiB / param.sectorSize, 8 * kMiB / param.sectorSize, 0x07, kPartPrimary);
    p->typeGuid = TypeGuid::kBasicData;
    p->slotNumber = 1;
    const OwnedPartList list(MakeList({p}));
    if (!param.fits) {
        EXPECT_EQ(WriteMBR(disk, list.get()), 0);
        if (!param.gpt) {
            // Boot code and erasing touch the same sector 0, so they must refuse as well, with 1
            // for failure.
            EXPECT_EQ(disk->scheme->WriteBootCode(disk), 1);
            EXPECT_EQ(disk->scheme->EraseTable(disk), 1);
        }
        EXPECT_EQ(drive.writes, 0U);
        return;
    }
    ASSERT_EQ(WriteMBR(disk, list.get()), 1);
    const OwnedPartList read(GetDiskCurPartList(disk));
    ASSERT_TRUE(read && !read->next);
    EXPECT_EQ(read->partition->offset, p->offset);
    EXPECT_EQ(read->partition->size, p->size);
}

INSTANTIATE_TEST_SUITE_P(Tables, OddSectorTest,
                         testing::Values(OddSectors{256, true, false}, OddSectors{520, true, false},
                                         OddSectors{32768, true, false}, OddSectors{16384, true, true},
                                         OddSectors{256, false, false}, OddSectors{520, false, true}),
                         [](const auto& test) {
                             // Names each test through the operator above, as in Gpt520 or Mbr256.
                             std::ostringstream name;
                             name << test.param;
                             return name.str();
                         });

class GptKeepingTest : public MachineTest {
protected:
    const Image image{256 * kMiB};
    sim::Drive& drive = Attach(image);
};

TEST_F(GptKeepingTest, KeepsTheDisksIdentityAndThePartitionsAttributes) {
    // Sets attribute bits 0 and 2 on the first partition only, which sgdisk later shows as 1 + 4 =
    // 5. The second must stay at 0, so attributes may not move between entries.
    MustRun({"sgdisk", "-U", "11111111-2222-3333-4444-555555555555", "-n", "1:1M:+16M", "-t", "1:8300", "-A",
             "1:set:0", "-A", "1:set:2", "-n", "2:20M:+16M", "-t", "2:0700", image.Path()});
    const Disks disks(true);
    const OwnedPartList list(GetDiskCurPartList(disks[0]));
    // Writes the list back just as it was read, so any difference comes from the writing.
    ASSERT_EQ(WriteMBR(disks[0], list.get()), 1);
    const std::string disk = MustRun({"sgdisk", "-p", image.Path()});
    EXPECT_THAT(disk, HasSubstr("11111111-2222-3333-4444-555555555555"));
    EXPECT_THAT(MustRun({"sgdisk", "-i", "1", image.Path()}), HasSubstr("Attribute flags: 0000000000000005"));
    EXPECT_THAT(MustRun({"sgdisk", "-i", "2", image.Path()}), HasSubstr("Attribute flags: 0000000000000000"));
    ExpectSoundTable(image, 512);
}

TEST_F(GptKeepingTest, GivesANewTableAnIdentityOfItsOwn) {
    const Disks disks(true);
    // A null list is accepted here and gives a valid table without partitions.
    ASSERT_EQ(WriteMBR(disks[0], nullptr), 1);
    ExpectSoundTable(image, 512);
    const std::string disk = MustRun({"sgdisk", "-p", image.Path()});
    EXPECT_THAT(disk, HasSubstr("Disk identifier (GUID): "));
    EXPECT_THAT(disk, testing::Not(HasSubstr("00000000-0000-0000-0000-000000000000")));
    EXPECT_TRUE(ListTable(image, 512).empty());
}

TEST_F(GptKeepingTest, WritesAHybridMbrForHfsBesideNtfs) {
    const Disks gpt(true);
    Partition* ntfs = NewRecord(*gpt[0], 100 * 2048, 16 * 2048, 0x07, kPartPrimary);
    Partition* hfs = NewRecord(*gpt[0], 200 * 2048, 16 * 2048, 0xAF, kPartPrimary);
    // Both get the same type GUID, so only mbrType tells NTFS from HFS.
    ntfs->typeGuid = hfs->typeGuid = TypeGuid::kBasicData;
    ntfs->slotNumber = 1;
    hfs->slotNumber = 2;
    const OwnedPartList list(MakeList({ntfs, hfs}));
    ASSERT_EQ(WriteMBR(gpt[0], list.get()), 1);
    ExpectSoundTable(image, 512);

    // Lists the same image under the MBR scheme, to see what was put into sector 0.
    const Disks mbr;
    const OwnedPartList sector0(GetDiskCurPartList(mbr[0]));
    std::vector<std::tuple<uint32_t, uint64_t, uint64_t, uint32_t>> entries;
    for (const Partition* p : Records(sector0.get()))
        entries.emplace_back(p->slotNumber, p->offset / 512, p->size / 512, p->mbrType);
    // The protective entry ends where NTFS begins: sectors 1 to 204799, which makes 100 * 2048 -
    // 1. NTFS moves from slot 1 to slot 4, while HFS keeps slot 2.
    EXPECT_THAT(entries, ElementsAre(std::tuple{1U, 1U, 100U * 2048 - 1, 0xEEU},
                                     std::tuple{4U, 100U * 2048, 16U * 2048, 0x07U},
                                     std::tuple{2U, 200U * 2048, 16U * 2048, 0xAFU}));

    // Without a Linux or NTFS partition, one protective partition covers the disk after sector 0.
    ntfs->mbrType = 0x0C;
    ASSERT_EQ(WriteMBR(gpt[0], list.get()), 1);
    const OwnedPartList plain(GetDiskCurPartList(mbr[0]));
    ASSERT_TRUE(plain && !plain->next);
    EXPECT_EQ(plain->partition->size, image.Size() - 512);
}

}  // namespace
}  // namespace lostpart::test
