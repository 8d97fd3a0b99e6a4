/*
 * Checks that volumes are recognised both through a partition table and from a bare boot sector,
 * as a search meets them. In the parameterised test a formatting tool makes the volume, which is
 * copied into a disk image behind a DOS table; GetDiskCurPartList reads it there, and then
 * ProbeBootSector or CheckExtAtSector gets the same bytes with a blank record. The two report a
 * match differently, the first as 1 and the second as 0. The edge tests patch or build sectors by
 * hand, for backup copies, impossible field values and md members in either byte order.
 */
#include "Base/Format.h"
#include "scan/Guid.h"
#include "scan/PartList.h"
#include "scan/Recognisers/Recognisers.h"
#include "scan/Schemes.h"
#include "scan/TableTools.h"
#include "support/Command.h"
#include "support/HostLists.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

constexpr uint64_t kStart = kMiB;

struct VolumeCase {
    const char* name;
    uint32_t sectorSize;
    uint32_t mbrType;
    uint64_t size;
    std::vector<std::string> command;  // the volume's path follows
    FsKind kind;
    std::string label;
    std::string info;
    bool searchable;             // the search recognises it at its first sector
    // Must be 11 bytes long when it is set, because MakeVolume copies exactly that many; the cases
    // pad it with blanks. When empty, the tool's own boot sector stays as it is.
    std::string bootLabel = "";  // written over the label of the FAT boot sector
    PartGuid type = TypeGuid::kBasicData;
    uint64_t bootLabelAt = 43;  // FAT32 has it at 71
};

std::ostream& operator<<(std::ostream& out, const VolumeCase& c) { return out << c.name; }

Image MakeVolume(const VolumeCase& c) {
    Image volume(c.size);
    std::vector<std::string> words = c.command;
    words.push_back(volume.Path());
    if (words[0] == "cryptsetup") {
        const std::string key = volume.Path() + ".key";
        MustRun({"sh", "-c", "printf secret > " + key});
        // The key file goes in before the last word, so the volume's path remains the final
        // argument. printf writes the key without a line break, which would otherwise become part
        // of it.
        words.insert(words.end() - 1, {"--key-file", key});
    }
    MustRun(words);
    if (!c.bootLabel.empty())
        volume.Write(c.bootLabelAt, ByteView(reinterpret_cast<const uint8_t*>(c.bootLabel.data()), 11));
    return volume;
}

class RecogniserTest : public MachineTest, public testing::WithParamInterface<VolumeCase> {};

TEST_P(RecogniserTest, KnowsWhatTheToolMade) {
    const VolumeCase& c = GetParam();
    const Image volume = MakeVolume(c);
    // The spare 1 MiB behind the volume makes the disk larger than the partition, so a size taken
    // from the disk's end would be noticed.
    const Image image(kStart + c.size + kMiB);
    MakeTable(image, c.sectorSize,
              FormatText("label: dos\nstart=%u, size=%u, type=%x\n", kStart / c.sectorSize,
                         c.size / c.sectorSize, c.mbrType));
    image.Insert(kStart, volume);
    Attach(image, c.sectorSize);
    const Disks disks;

    const OwnedPartList list(GetDiskCurPartList(disks[0]));
    ASSERT_TRUE(list && !list->next);
    const Partition& read = *list->partition;
    EXPECT_EQ(read.fsKind, uint32_t(c.kind));
    EXPECT_STREQ(read.volumeLabel, c.label.c_str());
    EXPECT_THAT(read.infoText, testing::StartsWith(c.info));
    EXPECT_EQ(read.size, c.size) << "the table's, untouched";
    if (!c.searchable) return;

    Bytes bytes = image.Read(kStart, 8 * kKiB);
    // The record starts blank except for its offset, so the type and size checked below can only
    // come from the volume's own bytes.
    Partition found = BlankPartition(&partition_i386);
    found.offset = kStart;
    if (c.kind == kFsExt2 || c.kind == kFsExt3 || c.kind == kFsExt4) {
        // The superblock of an ext volume begins 1024 bytes into it, and CheckExtAtSector wants
        // the bytes from there, not from the boot sector.
        ASSERT_EQ(CheckExtAtSector(ByteView(bytes).From(1024), found), 0);
    } else {
        ASSERT_EQ(ProbeBootSector(bytes, *disks[0], found), 1);
    }
    EXPECT_EQ(found.fsKind, uint32_t(c.kind));
    EXPECT_EQ(found.offset, kStart);
    EXPECT_EQ(found.mbrType, c.mbrType);
    EXPECT_EQ(found.size, c.size) << "the volume's own";
    EXPECT_EQ(found.backupOffset, 0U);
    EXPECT_TRUE(found.typeGuid == c.type);
}

std::vector<std::string> Mkfs(const std::string& type, uint32_t sectorSize, const std::string& label) {
    // One sector per cluster gives a small volume enough clusters for FAT32, which needs at least
    // 65525: 64 MiB of 512-byte sectors and 512 MiB of 4096-byte sectors both hold 131072 sectors.
    return {"mkfs.fat", "-F", type, "-S", std::to_string(sectorSize), "-s", "1", "-n", label};
}

// The FAT rows fix the rules for labels: the root directory's entry wins over the boot sector, a
// forbidden character such as * voids the label, and a null byte ends it, with trailing blanks
// dropped. On FAT32 the label "EFI" alone selects the EFI system type, as "EFIX" shows. The NTFS
// label keeps é as the single byte E9 and stops at the euro sign, which has no such byte. The
// label given to mkfs.exfat or mkswap is not reported.
const VolumeCase kVolumes[] = {
    {"Fat12",
     512,
     0x01,
     4 * kMiB,
     {"mkfs.fat", "-F", "12", "-s", "4", "-n", "SMALL"},
     kFsFat12,
     "SMALL",
     "FAT12",
     true},
    {"Fat16",
     512,
     0x06,
     64 * kMiB,
     {"mkfs.fat", "-F", "16", "-n", "DATA  16"},
     kFsFat16,
     "DATA  16",
     "FAT16",
     true},
    {"Fat32", 512, 0x0B, 64 * kMiB, Mkfs("32", 512, "MY FAT32"), kFsFat32, "MY FAT32", "FAT32", true},
    {"Fat32RootEntryFirst", 512, 0x0B, 64 * kMiB, Mkfs("32", 512, "IN ROOT"), kFsFat32, "IN ROOT", "FAT32",
     true, "IN BOOT    ", TypeGuid::kBasicData, 71},
    {"Fat32Efi", 512, 0x0B, 64 * kMiB, Mkfs("32", 512, "EFI"), kFsFat32, "EFI", "FAT32", true, "",
     TypeGuid::kEfiSystem},
    {"Fat32EfiAndMore", 512, 0x0B, 64 * kMiB, Mkfs("32", 512, "EFIX"), kFsFat32, "EFIX", "FAT32", true},
    {"Fat32Sectors4096", 4096, 0x0B, 512 * kMiB, Mkfs("32", 4096, "BIG"), kFsFat32, "BIG", "FAT32", true},
    {"Fat16Forbidden",
     512,
     0x06,
     64 * kMiB,
     {"mkfs.fat", "-F", "16"},
     kFsFat16,
     "",
     "FAT16",
     true,
     "A*B        "},
    {"Fat16CutAtNul",
     512,
     0x06,
     64 * kMiB,
     {"mkfs.fat", "-F", "16"},
     kFsFat16,
     "AB",
     "FAT16",
     true,
     std::string("AB  \0CD    ", 11)},
    {"ExFat", 512, 0x07, 64 * kMiB, {"mkfs.exfat", "-L", "XLABEL"}, kFsExFat, "", "exFAT", true},
    {"Ntfs",
     512,
     0x07,
     64 * kMiB,
     {"mkntfs", "-FQq", "-s", "512", "-c", "4096", "-p", "0", "-H", "255", "-S", "63", "-L", "Café€uro"},
     kFsNtfs,
     "Caf\xE9",
     "NTFS",
     true},
    {"NtfsSectors4096",
     4096,
     0x07,
     64 * kMiB,
     {"mkntfs", "-FQq", "-s", "4096", "-c", "4096", "-p", "0", "-H", "255", "-S", "63", "-L", "Wide"},
     kFsNtfs,
     "Wide",
     "NTFS",
     true},
    {"Ext2",
     512,
     0x83,
     32 * kMiB,
     {"mke2fs", "-qF", "-t", "ext2", "-L", "two"},
     kFsExt2,
     "two",
     "EXT2",
     true},
    {"Ext3",
     4096,
     0x83,
     32 * kMiB,
     {"mke2fs", "-qF", "-t", "ext3", "-L", "three"},
     kFsExt3,
     "three",
     "EXT3",
     true},
    {"Ext4",
     512,
     0x83,
     32 * kMiB,
     {"mke2fs", "-qF", "-t", "ext4", "-L", "four"},
     kFsExt4,
     "four",
     "EXT4",
     true},
    {"Jfs", 512, 0x83, 32 * kMiB, {"mkfs.jfs", "-q", "-L", "jfs"}, kFsJfs, "jfs", "JFS 1", false},
    {"Swap",
     512,
     0x82,
     16 * kMiB,
     {"mkswap", "-L", "swap"},
     kFsSwap2,
     "",
     "SWAP2 version 1",
     true,
     "",
     TypeGuid::kLinuxSwap},
    {"SwapSectors4096",
     4096,
     0x82,
     16 * kMiB,
     {"mkswap"},
     kFsSwap2,
     "",
     "SWAP2 version 1",
     true,
     "",
     TypeGuid::kLinuxSwap},
    {"Luks",
     512,
     0x83,
     8 * kMiB,
     {"cryptsetup", "luksFormat", "-q", "--type", "luks1", "--pbkdf-force-iterations", "1000"},
     kFsLuks,
     "",
     "LUKS 1 (Data size unknown)",
     false},
};
// The name of a case becomes part of the test's name, so it must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Volumes, RecogniserTest, testing::ValuesIn(kVolumes),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace lostpart::test

namespace lostpart::test {
namespace {

class RecogniserEdgeTest : public MachineTest {
protected:
    // A boot sector of the volume, as the search holds it.
    Partition Found(uint64_t offset) const {
        Partition found = BlankPartition(&partition_i386);
        found.offset = offset;
        return found;
    }
};

TEST_F(RecogniserEdgeTest, TellsTheExfatBackupRegionWhetherOrNotTheVolumeKnowsItsStart) {
    const Image volume(64 * kMiB);
    MustRun({"mkfs.exfat", volume.Path()});
    const Image image(kStart + volume.Size());
    image.Insert(kStart, volume);
    Attach(image);
    const Disks disks;
    // An exFAT boot region is 12 sectors long and its backup follows directly, so the second copy
    // of the boot sector lies 6144 bytes into the volume.
    constexpr uint64_t kRegion = 12 * 512;
    constexpr Field<uint64_t> kPartitionOffset{64};

    // With 2048 recorded, the sector's own position tells which copy it is: 2048 is the main one
    // and 2060 the backup. With 0 recorded, that comparison is impossible.
    for (const uint64_t recordedStart : {uint64_t{0}, kStart / 512}) {
        SCOPED_TRACE(recordedStart);
        Bytes main = image.Read(kStart, 512);
        Bytes backup = image.Read(kStart + kRegion, 512);
        // Only the copies in memory are patched; the disk handed to the probe keeps what
        // mkfs.exfat wrote.
        MutableByteView(main).Set(kPartitionOffset, recordedStart);
        MutableByteView(backup).Set(kPartitionOffset, recordedStart);

        Partition found = Found(kStart);
        ASSERT_EQ(ProbeBootSector(main, *disks[0], found), 1);
        EXPECT_EQ(found.backupOffset, 0U);
        EXPECT_EQ(found.status, recordedStart ? kPartPrimary : kPartDeleted) << "by the start it records";
        EXPECT_STREQ(found.infoText, "exFAT");

        found = Found(kStart + kRegion);
        ASSERT_EQ(ProbeBootSector(backup, *disks[0], found), 1);
        // The probe moves the record from the backup to the start of the volume, sector 2060 - 12
        // = 2048, and keeps the distance in backupOffset.
        EXPECT_EQ(found.offset, kStart);
        EXPECT_EQ(found.backupOffset, kRegion);
        EXPECT_EQ(found.size, volume.Size());
        EXPECT_STREQ(found.infoText, "exFAT found using backup sector!");
    }
    // A recorded start that names neither place, as an image restored elsewhere keeps, leaves it to
    // the FAT.
    Bytes main = image.Read(kStart, 512);
    Bytes backup = image.Read(kStart + kRegion, 512);
    // Sector 7 is neither the volume's start at 2048 nor its backup at 2060, so the recorded value
    // must not decide the matter.
    MutableByteView(main).Set(kPartitionOffset, 7);
    MutableByteView(backup).Set(kPartitionOffset, 7);
    Partition found = Found(kStart);
    ASSERT_EQ(ProbeBootSector(main, *disks[0], found), 1);
    EXPECT_EQ(found.backupOffset, 0U);
    found = Found(kStart + kRegion);
    ASSERT_EQ(ProbeBootSector(backup, *disks[0], found), 1);
    EXPECT_EQ(found.offset, kStart);
    EXPECT_EQ(found.backupOffset, kRegion);
}

TEST_F(RecogniserEdgeTest, RefusesOrCutsWhatHostileFieldsWouldBreak) {
    const Image ntfs(16 * kMiB), fat(64 * kMiB), exfat(16 * kMiB);
    MustRun({"mkntfs", "-FQq", "-s", "512", "-c", "4096", "-p", "0", "-H", "255", "-S", "63", "-L", "Label",
             ntfs.Path()});
    MustRun({"mkfs.fat", "-F", "32", "-s", "1", fat.Path()});
    MustRun({"mkfs.exfat", exfat.Path()});
    // Only the NTFS image becomes a disk. The FAT and exFAT sectors are probed against it as well,
    // so their rows rest on the bytes passed in.
    Attach(ntfs);
    const Disks disks;
    Disk& disk = *disks[0];

    struct Damage {
        const char* what;
        const Image* volume;
        uint64_t at;
        std::vector<uint8_t> bytes;
        bool recognised;
    };
    // Byte 64 of NTFS is signed: 0x9C is -100 and means records of 2^100 bytes, a shift that no
    // integer here can hold, while 0x7F means 127 clusters. Both still leave a recognisable
    // volume. A sector size of 0 would be a divisor, and the sizes that wrap do so when sectors
    // are turned into bytes: 2^63 sectors of 512 bytes come to 0 in 64 bits.
    const Damage damages[] = {
        {"intact NTFS", &ntfs, 0, {}, true},
        {"NTFS records of 2^100 bytes", &ntfs, 64, {0x9C}, true},
        {"NTFS records of 127 clusters", &ntfs, 64, {0x7F}, true},
        {"NTFS sectors of 0 bytes", &ntfs, 11, {0, 0}, false},
        {"NTFS size that wraps", &ntfs, 40, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false},
        {"intact FAT32", &fat, 0, {}, true},
        // 32 reserved sectors in a volume of 30, with a FAT of one sector: the cluster count that
        // wraps below zero would need a FAT whose size wraps to less than that sector.
        {"FAT metadata beyond the volume", &fat, 32, {30, 0, 0, 0, 1, 0, 0, 0}, false},
        {"exFAT sectors of 2^40 bytes", &exfat, 108, {40}, false},
        {"exFAT size that wraps", &exfat, 72, {0, 0, 0, 0, 0, 0, 0, 0x80}, false},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        Bytes sector = d.volume->Read(0, 4096);
        // The damage goes into a fresh copy for each row, so the rows do not affect each other or
        // the images.
        MutableByteView(sector).Put(d.at, d.bytes);
        Partition found = Found(0);
        EXPECT_EQ(ProbeBootSector(sector, disk, found), d.recognised);
        if (d.volume == &ntfs && d.recognised) {
            // The label is stored in a file record. With an impossible record size the volume is
            // still recognised, but the label stays empty.
            EXPECT_STREQ(found.volumeLabel, d.bytes.empty() ? "Label" : "");
        }
    }
}

// A member of an md array of version 1.2, as mdadm keeps it 4 KiB into the partition.
Bytes Md12Superblock(uint64_t partitionSectors) {
    Bytes superblock(4096);
    const MutableByteView view(superblock);
    view.Set(Field<uint32_t>{0}, 0xA92B4EFC);
    view.Set(Field<uint32_t>{4}, 1);
    view.Put(16, RandomBytes(16, 1));
    view.SetText({32, 32}, "host:array");
    view.Set(Field<uint32_t>{72}, 1);                         // level
    // The data begins 2048 sectors into the partition, so that much is missing from both sizes:
    // 32768 - 2048 = 30720 for 16 MiB.
    view.Set(Field<uint64_t>{80}, partitionSectors - 2048);   // array size
    view.Set(Field<uint32_t>{92}, 3);                         // raid disks
    view.Set(Field<uint64_t>{128}, 2048);                     // data offset
    view.Set(Field<uint64_t>{136}, partitionSectors - 2048);  // data size
    view.Set(Field<uint64_t>{144}, 8);                        // own sector
    view.Set(Field<uint32_t>{160}, 1);                        // device number
    view.Put(168, RandomBytes(16, 2));
    view.Set(Field<uint64_t>{200}, 1);  // events
    view.Set(Field<uint32_t>{220}, 4);  // roles
    // One role for each device number: 0 and 1 are active places, 0xFFFE is a failed device and
    // 0xFFFF a spare. The text expected below shows the failed one and leaves out the spare.
    const uint16_t roles[] = {0, 1, 0xFFFE, 0xFFFF};
    for (uint64_t device = 0; device < 4; ++device)
        view.Set(Field<uint16_t>{256 + 2 * device}, roles[device]);
    // Must stay the last step, as a field changed later would make the checksum wrong. It adds up
    // the 32-bit words of the 264 bytes in use, its own field still being zero, and folds the
    // carries into the low half.
    uint64_t sum = 0;
    for (uint64_t at = 0; at < 256 + 2 * 4; at += 4) sum += view.Get(Field<uint32_t>{at});
    view.Set(Field<uint32_t>{216}, static_cast<uint32_t>((sum & 0xFFFFFFFF) + (sum >> 32)));
    return superblock;
}

TEST_F(RecogniserEdgeTest, FindsMdMembersStoredEitherWay) {
    constexpr uint64_t kSize = 16 * kMiB;
    const Image volume(kSize);
    volume.Write(4096, Md12Superblock(kSize / 512));
    // mdadm must accept the handmade superblock first; otherwise the checks below would only
    // compare two readings of the same mistake.
    const std::string examined = MustRun({"mdadm", "--examine", volume.Path()});
    EXPECT_THAT(examined, testing::HasSubstr("host:array"));

    const Image image(kStart + kSize);
    MakeTable(image, 512, FormatText("label: dos\nstart=2048, size=%u, type=fd\n", kSize / 512));
    image.Insert(kStart, volume);
    Attach(image);
    const Disks disks;
    const auto probe = [&] {
        const OwnedPartList list(GetDiskCurPartList(disks[0]));
        // Returns a copy, because the list and its records end with the lambda. No list gives an
        // empty record, which fails the checks without a null access.
        return list ? *list->partition : Partition{};
    };
    Partition member = probe();
    EXPECT_EQ(member.fsKind, uint32_t{kFsMdRaid1});
    EXPECT_STREQ(member.volumeLabel, "host:array");
    EXPECT_STREQ(member.infoText, "md 1.x Raid 1 - Array Slot : 1 (0, 1, failed)");

    // The same fields stored big-endian.
    Bytes swapped = image.Read(kStart + 4096, 4096);
    // Swaps the 32-bit fields one by one, then the superblock's own sector number at 144 and the
    // four 16-bit roles. The name is text and has no byte order; the sizes and the checksum stay
    // as they were.
    for (const uint64_t at : {0, 4, 72, 160, 220}) {
        const uint32_t value = ByteView(swapped).Get(Field<uint32_t>{at});
        MutableByteView(swapped).Set(Field<uint32_t>{at}, __builtin_bswap32(value));
    }
    MutableByteView(swapped).Set(Field<uint64_t>{144}, __builtin_bswap64(8));
    for (uint64_t at = 256; at < 264; at += 2) {
        const uint16_t role = ByteView(swapped).Get(Field<uint16_t>{at});
        MutableByteView(swapped).Set(Field<uint16_t>{at}, __builtin_bswap16(role));
    }
    image.Write(kStart + 4096, swapped);
    EXPECT_STREQ(probe().infoText, "md 1.x Raid 1 - Array Slot : 1 (0, 1, failed)");

    // A member of many devices has its text cut to the record's field.
    Bytes many = Md12Superblock(kSize / 512);
    // 384 roles of 2 bytes fill the superblock up to byte 1024, and their text is far longer than
    // infoText. The checksum is not renewed, and the member is recognised all the same.
    MutableByteView(many).Set(Field<uint32_t>{220}, 384);
    for (uint64_t device = 0; device < 384; ++device)
        MutableByteView(many).Set(Field<uint16_t>{256 + 2 * device}, 0xFFFE);
    image.Write(kStart + 4096, many);
    member = probe();
    EXPECT_EQ(std::string_view(member.infoText).size(), 79U);
    EXPECT_THAT(member.infoText, testing::StartsWith("md 1.x Raid 1 - Array Slot : 1 (failed, failed"));

    // Version 0.90 at the last 64 KiB boundary but one.
    image.Zero(kStart + 4096, 4096);
    Bytes old(4096);
    const MutableByteView view(old);
    view.Set(Field<uint32_t>{0}, 0xA92B4EFC);
    view.Set(Field<uint32_t>{8}, 90);
    view.Set(Field<uint32_t>{28}, 5);
    view.Set(Field<uint32_t>{44}, 3);
    // Descriptors of 128 bytes start at 512, each with number, major and minor: device 0 is 8,1
    // and device 1 is 8,17.
    for (const uint64_t device : {0, 1}) {
        view.Set(Field<uint32_t>{512 + 128 * device}, static_cast<uint32_t>(device));
        view.Set(Field<uint32_t>{512 + 128 * device + 4}, 8);
        view.Set(Field<uint32_t>{512 + 128 * device + 8}, static_cast<uint32_t>(16 * device + 1));
    }
    // The descriptor at 3968 says which device this member is. It matches device 1, which
    // therefore gets the star in the text.
    view.Set(Field<uint32_t>{3968 + 4}, 8);
    view.Set(Field<uint32_t>{3968 + 8}, 17);
    // The partition is a whole multiple of 64 KiB, so the superblock begins exactly 64 KiB before
    // its end, at 16320 KiB.
    image.Write(kStart + kSize - 64 * kKiB, old);
    member = probe();
    EXPECT_EQ(member.fsKind, uint32_t{kFsMdRaid090});
    EXPECT_STREQ(member.volumeLabel, "md3");
    EXPECT_STREQ(member.infoText, "md 0.90.0 Raid 5: devices 0(8,1) 1(8,17)*");
}

}  // namespace
}  // namespace lostpart::test
