/*
 * Compares the number of used sectors that GetUsedSectors gives with a count derived from
 * fsck.fat. One fixture runs over the shapes of kToolVolumes with the volume's FAT as the source;
 * the other uses a single FAT32 volume to try the answer of a mounted volume, altered boot sectors
 * and disks that cannot be read. The scanFat argument chooses the source: 1 asks for the FAT,
 * while 0 lets a mounted volume answer first. The consistent output tells which kind of number
 * came back.
 */
#include <regex>

#include "Fat/FatDbr.h"
#include "Fat/FatStd.h"
#include "FatVolume.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

// The sectors in use, by fsck.fat's count of the used clusters.
uint64_t FsckUsedSectors(const FatVolume& volume) {
    // With -n fsck.fat changes nothing, so the volume can be used again afterwards. Its summary
    // gives used and total clusters as "used/total", and the first number is captured.
    const std::string report = MustRun({"fsck.fat", "-v", "-n", volume.File().Path()});
    std::smatch match;
    if (!std::regex_search(report, match, std::regex(R"((\d+)/\d+ clusters)")))
        throw std::runtime_error(report);
    const FatDbrInfo info = ParseFatBootRecord(volume.File().Read(0, 512));
    // System area plus used clusters. The fixed root directory counts with 32 bytes an entry, so
    // 512 entries make 32 sectors of 512 bytes; FAT32 has none there and adds 0.
    return info.reservedSectors + uint64_t{info.fatCount} * info.fatSectors +
           uint64_t{info.rootEntries} * 32 / info.bytesPerSector +
           info.sectorsPerCluster * std::stoull(match[1]);
}

class UsedSectorsTest : public MachineTest, public testing::WithParamInterface<FatVolumeShape> {
protected:
    UsedSectorsTest() : volume(Filled(GetParam())), disk(volume.MakeDisk()) {
        Attach(disk, GetParam().sectorSize);
        start = volume.StartSector();
        info = ParseFatBootRecord(volume.File().Read(0, 512));
    }

    // Files of many sizes, one of them gone again, so that the used clusters are not all in front.
    static FatVolume Filled(const FatVolumeShape& shape) {
        FatVolume volume(shape);
        for (int file = 0; file < 6; ++file)
            volume.Put(FormatText("F%d.BIN", file), 3000 * file * file + 1, file);
        // The sizes run from 1 byte to 75001. Removing this one of 12001 bytes leaves free
        // clusters between used ones, so the last used cluster does not tell the count.
        volume.Remove("F2.BIN");
        return volume;
    }

    uint64_t Used(int scanFat, uint32_t* consistent = nullptr) {
        // A place to write to for callers that do not look at the flag.
        uint32_t ignored = 7;
        return GetFatStd()->GetUsedSectors(0, start, consistent ? consistent : &ignored, scanFat);
    }

    FatVolume volume;
    Image disk;
    uint64_t start;
    FatDbrInfo info;
};

TEST_P(UsedSectorsTest, CountsTheFatAsTheCheckerDoes) {
    // Neither 0 nor 1, so the check below proves that the call has set it.
    uint32_t consistent = 7;
    EXPECT_EQ(Used(1, &consistent), FsckUsedSectors(volume));
    EXPECT_EQ(consistent, 1U);
    // Without a mounted volume to ask, FAT32 counts its FAT as well.
    EXPECT_EQ(Used(0), FsckUsedSectors(volume));
}

TEST_P(UsedSectorsTest, GivesNothingForAFatThatDoesNotRead) {
    // The FAT's last sector that holds an entry of a cluster.
    const uint64_t clusters = (info.totalSectors - info.reservedSectors - info.fatCount * info.fatSectors -
                               info.rootEntries * 32 / info.bytesPerSector) /
                              info.sectorsPerCluster;
    const uint32_t bits = GetParam().bits;
    // The FAT has two entries ahead of those for the clusters. With 5000 clusters of 16 bits, 5002
    // entries take 10004 bytes, or 20 sectors of 512, and the last has index 19. A longer FAT has
    // spare sectors that need not be read.
    const uint64_t lastFatSector =
        std::min<uint64_t>(info.fatSectors, CeilDiv((clusters + 2) * bits / 8, info.bytesPerSector)) - 1;
    // The sectors before it still read, so a result of 0 shows that a partial count is not handed
    // out.
    machine.drives[0]->faults.unreadable.push_back({start + info.reservedSectors + lastFatSector, 1});
    EXPECT_EQ(Used(1), 0U);
    EXPECT_THAT(LogText(), testing::HasSubstr("Failed to read sector!"));
}

INSTANTIATE_TEST_SUITE_P(Volumes, UsedSectorsTest, testing::ValuesIn(kToolVolumes),
                         testing::PrintToStringParamName());

class UsedSectorsCases : public MachineTest {
protected:
    UsedSectorsCases() : volume(WithAFile()), disk(volume.MakeDisk()) {
        Attach(disk);
        info = ParseFatBootRecord(volume.File().Read(0, 512));
    }

    static FatVolume WithAFile() {
        FatVolume made({"Fat32", 32, 512, 64 * kMiB});
        made.Put("A.BIN", 100000, 1);
        return made;
    }

    uint64_t Used(int scanFat, uint32_t* consistent) {
        return GetFatStd()->GetUsedSectors(0, volume.StartSector(), consistent, scanFat);
    }

    // Changes the disk alone: volume and info keep the sound values. Changes add up from call to
    // call within a test, so a field stays altered until it is set back.
    void ChangeBootSector(const std::function<void(MutableByteView)>& change) const {
        Bytes sector = disk.Read(FatVolume::kStartBytes, 512);
        change(sector);
        disk.Write(FatVolume::kStartBytes, sector);
    }

    FatVolume volume;
    Image disk;
    FatDbrInfo info;
};

TEST_F(UsedSectorsCases, AsksTheMountedVolume) {
    const auto volumeSectors = volume.File().Size() / 512;
    // The partition table gets an entry for the volume, so that it can also be found as a
    // partition. With "-w never" sfdisk leaves the signatures on the disk alone.
    MustRun({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", "-w", "never", disk.Path()},
            FormatText("label: dos\nstart=%u, size=%u, type=c\n", volume.StartSector(), volumeSectors));
    const auto mounted = machine.AddVolume(0, volume.StartSector(), volumeSectors, 'F');
    auto& state = machine.nt.State(*mounted);
    state.clusterSize = 512;
    // 1000 free sectors of 512 bytes, the number taken off in the check below.
    state.freeBytes = 1000 * 512;
    const uint64_t system = info.reservedSectors + uint64_t{info.fatCount} * info.fatSectors;

    uint32_t consistent = 7;
    // The reserved sectors and FATs are added to the mounted volume's total less its free space,
    // so the number differs from the FAT's count and the flag has to be 0.
    EXPECT_EQ(Used(0, &consistent), system + volumeSectors - 1000);
    EXPECT_EQ(consistent, 0U) << "the system's total holds the FATs as well";
    EXPECT_EQ(Used(1, &consistent), FsckUsedSectors(volume)) << "the FAT when asked";

    // Twice the volume's size as free space would make the used part negative; the call turns to
    // the FAT instead.
    state.freeBytes = 2 * volumeSectors * 512;
    EXPECT_EQ(Used(0, &consistent), FsckUsedSectors(volume)) << "more free than there is is no answer";
    EXPECT_THAT(LogText(), testing::HasSubstr("Get the used sector of volume by GetDiskFreeSpace2 failed."));
}

TEST_F(UsedSectorsCases, RefusesHostileBootSectors) {
    uint32_t consistent = 0;
    ChangeBootSector([](MutableByteView s) { s.Set(FatBoot::kBytesPerSector, uint16_t{0}); });
    EXPECT_EQ(Used(1, &consistent), 0U);
    EXPECT_THAT(LogText(), testing::HasSubstr("Invalid DBR"));

    ChangeBootSector([](MutableByteView s) { s.Set(FatBoot::kBytesPerSector, uint16_t{4096}); });
    EXPECT_EQ(Used(1, &consistent), 0U) << "sectors of another size than the disk's";

    ChangeBootSector([&](MutableByteView s) {
        // The sector size must be valid again, or the call would stop there and not get to the
        // size of the FAT.
        s.Set(FatBoot::kBytesPerSector, uint16_t{512});
        s.Set(FatBoot::kFatSize32, 0xFFFFFFFF);
    });
    EXPECT_EQ(Used(1, &consistent), 0U);
    EXPECT_THAT(LogText(), testing::HasSubstr("Invalid file system."));

    // A FAT far larger than the volume's clusters need is read only as far as they go.
    ChangeBootSector([&](MutableByteView s) {
        s.Set(FatBoot::kFatSize32, info.fatSectors);
        // Leaves eight sectors behind two FATs, so eight clusters at most. Their entries and the
        // two ahead of them take 40 bytes, which one FAT sector holds. The root and A.BIN use up
        // those eight sectors, so the whole volume counts as used.
        s.Set(FatBoot::kTotalSectors32, info.reservedSectors + 2 * info.fatSectors + 8);
    });
    const uint64_t readsBefore = machine.drives[0]->reads;
    EXPECT_EQ(Used(1, &consistent), info.reservedSectors + 2 * info.fatSectors + 8);
    EXPECT_EQ(machine.drives[0]->reads - readsBefore, 2U) << "the boot sector and one FAT sector";
}

TEST_F(UsedSectorsCases, NeedsTheDisk) {
    uint32_t consistent = 0;
    EXPECT_EQ(GetFatStd()->GetUsedSectors(5, 0, &consistent, 1), 0U);
    EXPECT_THAT(LogText(), testing::HasSubstr("Failed to open DISK(5) to get used sectors"));
    // Disk 5 was not attached; here the disk opens, but its boot sector does not read.
    machine.drives[0]->faults.unreadable.push_back({volume.StartSector(), 1});
    EXPECT_EQ(Used(1, &consistent), 0U);
}

}  // namespace
}  // namespace lostpart::test
