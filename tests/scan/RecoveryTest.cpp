// Whole disks made by the outside tools lose their tables, and boot sectors too; the search, the
// structure and the writer bring them back, and the tools judge every volume and read its file.
#include <map>

#include "Base/Format.h"
#include "scan/PartList.h"
#include "scan/TableTools.h"
#include "support/Command.h"
#include "support/HostLists.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

// Builds a disk image with real volumes, destroys its partition table and some boot sectors, and
// checks that the recovery code restores a table the outside tools accept. Each Layout drives one
// run. The fixture's constructor makes, digests and inserts the volumes, lists the table, wipes
// it, and only then attaches the image as a drive. The test passes the search's list to
// PartStructure and the resulting table to WriteMBR, then judges the image again with the tools.
// Volumes are matched throughout by their first sector, which is also the key of the stored
// digests.
constexpr const char* kLabels[] = {"LOSTFAT", "LOSTNTFS", "LOSTEXT", "LOSTSWAP"};

struct Volume {
    FsKind kind;
    uint64_t start;  // sectors
    uint64_t sectors;
    bool logical = false;
    // Set only for FAT32 and NTFS here, the kinds for which the test knows where the backup lies.
    bool wipeBoot = false;  // found through its backup boot sector

    // Used for DOS tables only. NTFS and exFAT share 0x07, so the type alone cannot tell them
    // apart.
    uint32_t MbrType() const {
        switch (kind) {
            case kFsFat12: return 0x01;
            case kFsFat16: return 0x06;
            case kFsFat32: return 0x0C;
            case kFsExFat:
            case kFsNtfs: return 0x07;
            case kFsSwap2: return 0x82;
            default: return 0x83;
        }
    }
    bool IsFat() const { return kind == kFsFat12 || kind == kFsFat16 || kind == kFsFat32; }
    bool IsExt() const { return kind == kFsExt2 || kind == kFsExt3 || kind == kFsExt4; }
    // This is the label the search is expected to report, not always the one on the volume: exFAT
    // and swap are formatted with a label, yet the expected text for them is empty.
    const char* Label() const {
        return IsFat() ? kLabels[0] : kind == kFsNtfs ? kLabels[1] : IsExt() ? kLabels[2] : "";
    }
};

// Volumes must be listed by ascending start, because the test compares the i-th record found with
// the i-th volume. A logical volume needs 63 free sectors in front of it for its boot record.
struct Layout {
    const char* name;
    uint32_t sectorSize;
    bool gpt;
    uint64_t diskSectors;
    std::vector<Volume> volumes;
    // No export loads the disk-access driver, so a host usually runs without it.
    bool driverLoaded = true;
};
std::ostream& operator<<(std::ostream& out, const Layout& layout) { return out << layout.name; }

// The table that the tools write, the extended partition running from the first logical's boot
// record to the disk's end.
std::string TableScript(const Layout& layout) {
    std::string script = layout.gpt ? "label: gpt\n" : "label: dos\n";
    bool extended = false;
    for (const Volume& v : layout.volumes) {
        // The extended entry is written once, before the first logical that lies in it. In the Mbr
        // layout the first logical starts at 700416, so the extended partition starts at 700353
        // and takes 1000000 - 700353 = 299647 sectors.
        if (v.logical && !extended) {
            const uint64_t first = v.start - 63;
            script += FormatText("start=%llu, size=%llu, type=5\n", first, layout.diskSectors - first);
            extended = true;
        }
        // Under GPT everything but swap gets one and the same type, the ext volumes included.
        const std::string type = layout.gpt ? (v.kind == kFsSwap2 ? "0657FD6D-A4AB-43C4-84E5-0933C84B4F4F"
                                                                  : "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7")
                                            : FormatText("%x", v.MbrType());
        script += FormatText("start=%llu, size=%llu, type=%s\n", v.start, v.sectors, type.c_str());
    }
    return script;
}

class RecoveryTest : public MachineTest, public testing::WithParamInterface<Layout> {
protected:
    RecoveryTest() : image(GetParam().diskSectors * GetParam().sectorSize) {
        const Layout& layout = GetParam();
        const uint32_t ss = layout.sectorSize;
        file.Write(0, RandomBytes(file.Size(), 7));
        // The folder holds the file under the name it has in every volume, since mke2fs fills its
        // file system from a directory. It must exist before the first MakeVolume call.
        MustRun({"sh", "-c",
                 "mkdir -p " + folder.Path("files") + " && cp " + file.Path() + " " +
                     folder.Path("files/file.bin")});
        // The pattern goes in first, so the gaps between volumes hold something other than zeros.
        image.FillWithPattern();
        MakeTable(image, ss, TableScript(layout));
        for (const Volume& v : layout.volumes) {
            const Image volume = MakeVolume(v);
            image.Insert(v.start * ss, volume);
            // Taken before any boot sector is wiped, so it describes the intact volume.
            digests[v.start] = volume.Digest();
        }
        // The list must be read while the table still exists, as the loop below finds the extended
        // partition through it.
        original = ListTable(image, ss);
        // The table is lost: the MBR, the GPT and its backup, every extended boot record.
        image.Zero(0, 34 * uint64_t{ss});
        // The backup GPT fills the last 33 sectors: 32 of entries and one header, at 512 bytes a
        // sector. Every layout ends its last volume well before them.
        image.Zero(image.Size() - 33 * uint64_t{ss}, 33 * uint64_t{ss});
        for (const ListedPartition& p : original)
            if (p.start >= 63 && p.type == "5") image.Zero(p.start * ss, ss);
        for (const Volume& v : layout.volumes) {
            // The first logical's boot record is also the start of the extended partition; the
            // later ones are reached only through this line.
            if (v.logical) image.Zero((v.start - 63) * ss, ss);
            if (v.wipeBoot) image.Zero(v.start * ss, ss);
        }
        drive = &Attach(image, ss);
        machine.driverLoaded = layout.driverLoaded;
    }

    Image MakeVolume(const Volume& v) const {
        const std::string ss = std::to_string(GetParam().sectorSize);
        // A logical volume counts its hidden sectors from its own boot record, 63 sectors back,
        // and a primary one from the start of the disk.
        const std::string hidden = std::to_string(v.logical ? 63 : v.start);
        Image volume(v.sectors * GetParam().sectorSize);
        const std::string path = volume.Path();
        switch (v.kind) {
            case kFsFat12:
            case kFsFat16:
            case kFsFat32: {
                const std::string bits = v.kind == kFsFat12 ? "12" : v.kind == kFsFat16 ? "16" : "32";
                std::vector<std::string> words{"mkfs.fat", "-F",   bits, "-S",     ss,
                                               "-h",       hidden, "-n", v.Label()};
                // Left to choose, it makes the clusters too large for a FAT16 of 4096-byte sectors.
                if (v.kind == kFsFat16) words.insert(words.end(), {"-s", "1"});
                words.push_back(path);
                MustRun(words);
                MustRun({"mcopy", "-i", path, file.Path(), "::/file.bin"});
                break;
            }
            case kFsExFat: MustRun({"mkfs.exfat", "-L", "LOSTEXFAT", path}); break;
            case kFsNtfs:
                // The start, heads and sectors per track are given because a plain image file has
                // no geometry to ask for.
                MustRun({"mkntfs", "-FQq", "-s", ss, "-c", "4096", "-p", hidden, "-H", "255", "-S", "63",
                         "-L", v.Label(), path});
                MustRun({"ntfscp", "-q", path, file.Path(), "file.bin"});
                break;
            case kFsSwap2: MustRun({"mkswap", "-L", "LOSTSWAP", path}); break;
            default: {
                const std::string type = v.kind == kFsExt2 ? "ext2" : v.kind == kFsExt3 ? "ext3" : "ext4";
                MustRun({"mke2fs", "-qF", "-t", type, "-b", "4096", "-L", v.Label(), "-d",
                         folder.Path("files"), path});
            }
        }
        return volume;
    }

    // Fails the test unless the checker accepts the volume and its file reads back.
    void ExpectSoundVolume(const Volume& v) const {
        const uint32_t ss = GetParam().sectorSize;
        // The tools work on an extracted copy, so nothing they do can reach the disk under test.
        const Image volume = image.Extract(v.start * ss, v.sectors * ss);
        const Image copy(file.Size());
        // A refusal is recorded with the tool's output and the test goes on, so one run shows
        // every bad volume.
        const auto check = [&](std::vector<std::string> words) {
            words.push_back(volume.Path());
            const CommandResult result = RunCommand(words);
            EXPECT_EQ(result.exitCode, 0) << words[0] << ":\n" << result.output;
        };
        if (v.IsFat()) {
            check({"fsck.fat", "-n"});
            MustRun({"mcopy", "-n", "-i", volume.Path(), "::/file.bin", copy.Path()});
        } else if (v.kind == kFsNtfs) {
            check({"ntfsfix", "-n"});
            MustRun({"sh", "-c", "ntfscat " + volume.Path() + " file.bin > " + copy.Path()});
        } else if (v.IsExt()) {
            check({"e2fsck", "-fn"});
            MustRun({"debugfs", "-R", "dump /file.bin " + copy.Path(), volume.Path()});
        } else if (v.kind == kFsExFat) {
            // No file was put into the exFAT volume, so only the checker judges it here. Swap has
            // neither check and rests on the digest below.
            check({"fsck.exfat", "-n"});
        }
        if (v.IsFat() || v.IsExt() || v.kind == kFsNtfs) {
            EXPECT_EQ(copy.Digest(), file.Digest()) << "the file of the volume at " << v.start;
        }
        // Only a boot sector that was lost has been written inside a volume.
        if (!v.wipeBoot) {
            EXPECT_EQ(volume.Digest(), digests.at(v.start)) << "the volume at " << v.start;
        }
    }

    const TempFolder folder;
    const Image file{200 * kKiB};
    const Image image;
    // First sector of each volume to the digest of its contents as made.
    std::map<uint64_t, uint64_t> digests;
    std::vector<ListedPartition> original;
    sim::Drive* drive = nullptr;
};

TEST_P(RecoveryTest, BringsEveryVolumeBack) {
    const Layout& layout = GetParam();
    const uint32_t ss = layout.sectorSize;
    const Disks disks(layout.gpt);
    Disk* disk = disks[0];

    const uint64_t before = image.Digest();
    // The digest alone would miss a write that puts the same bytes back; the drive's counter
    // catches it.
    const uint64_t writes = drive->writes;
    OwnedPartList found(SearchLosePartition(disk, 0, 0, 0, nullptr, nullptr));
    EXPECT_EQ(image.Digest(), before) << "the search changed the disk";
    EXPECT_EQ(drive->writes, writes);

    std::vector<Partition*> records = Records(found.get());
    // Exactly one record per volume: a backup boot sector reported as a volume of its own would
    // fail here. The loop below also relies on the equal counts for its index.
    ASSERT_EQ(records.size(), layout.volumes.size());
    std::map<uint64_t, uint64_t> volumeSectors;
    for (size_t i = 0; i < records.size(); ++i) {
        const Volume& v = layout.volumes[i];
        const Partition& p = *records[i];
        SCOPED_TRACE(testing::Message() << "the volume at " << v.start << ": " << p.infoText);
        EXPECT_EQ(p.offset, v.start * ss);
        EXPECT_EQ(p.fsKind, v.kind);
        EXPECT_STREQ(p.volumeLabel, v.Label());
        // FAT32 keeps its backup in sector 6, NTFS in the last sector of the partition. In
        // WipedBootSectors that gives 2048 + 6 = 2054 and 681984 + 65535 = 747519. For an intact
        // boot sector the expected offset is 0.
        const uint64_t backup = v.kind == kFsFat32 ? 6 : v.sectors - 1;
        EXPECT_EQ(p.backupOffset, v.wipeBoot ? (v.start + backup) * ss : 0);
        EXPECT_EQ(p.status, v.logical ? kPartLogical : kPartPrimary);
        if (v.wipeBoot && v.kind == kFsNtfs) {
            EXPECT_STREQ(p.infoText, "NTFS found using backup sector!");
        }
        // Kept as plain numbers, because the records are handed to PartStructure before the sizes
        // are compared.
        volumeSectors[v.start] = p.size / ss;
    }

    PartList* table = PartStructure(disk, found.get());
    ASSERT_NE(table, nullptr);
    // The old list is let go without being freed, and the table is owned in its place. This waits
    // until the table is known not to be null, so a failure above still frees the list.
    found.release();
    found.reset(table);
    ASSERT_EQ(WriteMBR(disk, table), 1);

    ExpectSoundTable(image, ss);
    const std::vector<ListedPartition> listed = ListTable(image, ss);
    for (const Volume& v : layout.volumes) {
        const auto at = std::ranges::find(listed, v.start, &ListedPartition::start);
        ASSERT_NE(at, listed.end()) << "no partition at " << v.start;
        // A file system may leave the end of its partition unused, and then cannot tell of it.
        EXPECT_GE(at->size, volumeSectors[v.start]) << "the partition at " << v.start;
        // A larger entry could run into its neighbour: in the Gpt layout the FAT12 volume ends at
        // 2048 + 16384 = 18432, just where the FAT16 one starts.
        EXPECT_LE(at->size, v.sectors) << "the partition at " << v.start;
        ExpectSoundVolume(v);
    }
}

// Mbr fills all four primary slots, three with volumes and one with the extended partition, while
// Gpt lays its volumes end to end. Sectors4096 repeats the primary, logical and wiped cases with
// large sectors, where any offset computed with 512 would miss.
INSTANTIATE_TEST_SUITE_P(
    Disks, RecoveryTest,
    testing::Values(Layout{"Mbr",
                           512,
                           false,
                           1000000,
                           {{kFsFat12, 2048, 16384},
                            {kFsNtfs, 18432, 65536},
                            {kFsFat32, 84672, 614400},
                            {kFsFat16, 700416, 65536, true},
                            {kFsExFat, 766015, 32768, true},
                            {kFsExt2, 800768, 32768, true},
                            {kFsExt3, 833599, 32768, true},
                            {kFsExt4, 866430, 32768, true},
                            {kFsSwap2, 899261, 16384, true}}},
                    Layout{"Gpt",
                           512,
                           true,
                           1100000,
                           {{kFsFat12, 2048, 16384},
                            {kFsFat16, 18432, 65536},
                            {kFsFat32, 83968, 614400},
                            {kFsExFat, 698368, 32768},
                            {kFsNtfs, 731136, 65536},
                            {kFsExt2, 796672, 32768},
                            {kFsExt3, 829440, 32768},
                            {kFsExt4, 862208, 32768},
                            {kFsSwap2, 894976, 16384}}},
                    // The second NTFS volume begins right behind the first one's backup boot sector.
                    // The checks of the backups open the drive without the driver.
                    Layout{"WipedBootSectors",
                           512,
                           false,
                           900000,
                           {{kFsFat32, 2048, 614400, false, true},
                            {kFsNtfs, 616448, 65536},
                            {kFsNtfs, 681984, 65536, false, true}},
                           false},
                    Layout{"Sectors4096",
                           4096,
                           false,
                           120000,
                           {{kFsFat16, 256, 8192},
                            {kFsFat32, 8448, 76800, false, true},
                            {kFsNtfs, 85248, 8192, false, true},
                            {kFsExt4, 93503, 4096, true},
                            {kFsSwap2, 97662, 2048, true}}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace lostpart::test
