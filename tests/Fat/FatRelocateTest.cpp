#include <fstream>
#include <map>
#include <memory>

#include "AgedVolume.h"
#include "Fat/FatDbr.h"
#include "Fat/FatEntries.h"
#include "Fat/FatStd.h"
#include "Fat/Relocate/RelocPlan.h"
#include "support/MachineTest.h"
#include "support/RecordingProgress.h"

namespace lostpart::test {
namespace {

using testing::HasSubstr;

const FatVolumeShape kSmallClusters{"Fat32", 32, 512, 64 * kMiB, 1};
const FatVolumeShape kTwoSectorClusters{"Fat32Spc2", 32, 512, 160 * kMiB, 2};
const FatVolumeShape kOneFat{"Fat32OneFat", 32, 512, 64 * kMiB, 1, 1};
const FatVolumeShape kLargeSectors{"Fat32Sectors4096", 32, 4096, 300 * kMiB, 1};

// A disk with the aged volume at 1 MiB, room behind it for the largest result and a copy, and a
// pattern in every byte that is not the volume's.
class RelocFixture : public AgedFatDisk {
protected:
    explicit RelocFixture(const FatVolumeShape& volumeShape, uint64_t room = 0)
        : AgedFatDisk(volumeShape, 2 * FatVolume::kStartBytes + 2 * volumeShape.size + 2 * room) {}

    uint64_t DiskSectors() const { return disk.Size() / sectorSize; }

    uint32_t FirstClusterOf(const std::string& name) const {
        const std::string listing = volume.Tool({"mshowfat", "-i", volume.File().Path(), "::" + name});
        return static_cast<uint32_t>(std::stoul(listing.substr(listing.find('<') + 1)));
    }
    uint64_t ClusterSector(uint32_t cluster) const {
        return start + info.reservedSectors + uint64_t{info.fatCount} * info.fatSectors +
               uint64_t{cluster - 2} * info.sectorsPerCluster;
    }

    FatResizeParam Resize(uint64_t newSectors, uint32_t newSpc = 0) const {
        FatResizeParam param{};
        param.disk = 0;
        param.startSector = start;
        param.oldTotalSectors = volumeSectors;
        param.newTotalSectors = newSectors;
        param.oldSectorsPerCluster = static_cast<uint16_t>(info.sectorsPerCluster);
        param.newSectorsPerCluster = static_cast<uint16_t>(newSpc ? newSpc : info.sectorsPerCluster);
        return param;
    }

    FatQuickMoveParam QuickMove(uint64_t newStart) const {
        FatQuickMoveParam param{};
        param.oldStart = start;
        param.newStart = newStart;
        param.totalSectors = volumeSectors;
        param.sectorsPerCluster = static_cast<uint16_t>(info.sectorsPerCluster);
        return param;
    }

    // Runs the operation and judges the result: sound, every file there, and no byte changed outside
    // the old and the new volume.
    void RunAndCheck(uint64_t newStart, uint64_t newSectors, const std::function<int()>& operation) {
        const uint64_t low = std::min(start, newStart) * sectorSize;
        const uint64_t high = std::max(start + volumeSectors, newStart + newSectors) * sectorSize;
        const uint64_t before = disk.Digest(0, low);
        const uint64_t after = disk.Digest(high, disk.Size() - high);
        ASSERT_EQ(operation(), 1) << LogText();
        EXPECT_TRUE(host.statuses.empty());
        EXPECT_EQ(disk.Digest(0, low), before) << "a byte before the volumes changed";
        EXPECT_EQ(disk.Digest(high, disk.Size() - high), after) << "a byte after the volumes changed";
        ExpectSound(newStart, newSectors);
    }

    void ExpectSound(uint64_t newStart, uint64_t newSectors, const Image* expected = nullptr) const {
        const Image result = disk.Extract(newStart * sectorSize, newSectors * sectorSize);
        const CommandResult check = CheckVolume(result);
        EXPECT_EQ(check.exitCode, 0) << check.output;
        ExpectSameFiles(expected ? *expected : volume.File(), result);
        EXPECT_EQ(result.Get(FatBoot::kTotalSectors32), newSectors);
    }

    int RunResize(FatResizeParam param, uint32_t useShared = 0) {
        return GetFatStd()->Resize(&param, &host, useShared);
    }
    int RunQuickMove(FatQuickMoveParam param, uint32_t useShared = 0) {
        return GetFatStd()->QuickMove(&param, &host, useShared);
    }
};

struct ResizeCase {
    const char* name;
    const FatVolumeShape* shape;
    double factor;    // of the old size
    uint32_t newSpc;  // 0: the old one
    bool copy;
    const char* fatChange = nullptr;  // what the log says of the FAT's size
};

std::ostream& operator<<(std::ostream& out, const ResizeCase& test) { return out << test.name; }

class FatResizeTest : public RelocFixture, public testing::WithParamInterface<ResizeCase> {
protected:
    FatResizeTest()
        : RelocFixture(*GetParam().shape, static_cast<uint64_t>(static_cast<double>(GetParam().shape->size) *
                                                                std::max(1.0, GetParam().factor))) {}
};

TEST_P(FatResizeTest, KeepsEveryFileAndTouchesNothingElse) {
    const ResizeCase& test = GetParam();
    const auto newSectors = static_cast<uint64_t>(static_cast<double>(volumeSectors) * test.factor);
    FatResizeParam param = Resize(newSectors, test.newSpc);
    uint64_t newStart = start;
    if (test.copy) {
        param.copy = 1;
        param.targetDisk = 0;
        param.targetStart = newStart = start + std::max(volumeSectors, newSectors) + 8;
    }
    const uint64_t source = disk.Digest(FatVolume::kStartBytes, shape.size);
    RunAndCheck(newStart, newSectors, [&] { return RunResize(param); });
    if (test.fatChange) {
        EXPECT_THAT(LogText(), HasSubstr(test.fatChange));
    }
    if (test.copy) {
        EXPECT_EQ(disk.Digest(FatVolume::kStartBytes, shape.size), source) << "the source changed";
    }
}

const ResizeCase kResizeCases[] = {
    {"GrowWithALargerFat", &kSmallClusters, 1.5, 0, false, "Increase FAT Table"},
    {"ShrinkWithASmallerFat", &kSmallClusters, 0.6, 0, false, "Decrease FAT Table"},
    {"ShrinkWithTheSameFat", &kSmallClusters, 0.99995, 0, false, "FAT Table No Change"},
    {"GrowTheClustersWithASmallerFat", &kSmallClusters, 1.9, 2, false, "Decrease FAT Table"},
    {"GrowTheClustersWithALargerFat", &kSmallClusters, 2.1, 2, false, "Increase FAT Table"},
    {"GrowTheClustersFourfold", &kSmallClusters, 4.5, 4, false},
    {"ShrinkTheClusters", &kTwoSectorClusters, 0.7, 1, false},
    {"ShrinkWithOneFat", &kOneFat, 0.6, 0, false},
    {"GrowWithOneFat", &kOneFat, 1.7, 0, false},
    {"ShrinkWithLargeSectors", &kLargeSectors, 0.9, 0, false},
    {"GrowWithLargeSectors", &kLargeSectors, 1.3, 0, false},
    {"CopyGrowing", &kSmallClusters, 1.5, 2, true},
    {"CopyShrinking", &kTwoSectorClusters, 0.7, 1, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, FatResizeTest, testing::ValuesIn(kResizeCases),
                         testing::PrintToStringParamName());

class FatQuickMoveTest : public RelocFixture, public testing::WithParamInterface<int> {
protected:
    FatQuickMoveTest() : RelocFixture(kSmallClusters) {}
};

TEST_P(FatQuickMoveTest, MovesTheStartByWholeClusters) {
    const uint64_t newStart = start + GetParam();
    FatQuickMoveParam param = QuickMove(newStart);
    param.setHiddenSectors = 1;
    RunAndCheck(newStart, volumeSectors, [&] { return RunQuickMove(param, 1); });
    EXPECT_EQ(disk.Get(FatBoot::kHiddenSectors, newStart * sectorSize), newStart);
}

// Less and more than the reserved area and the FATs, both ways.
INSTANTIATE_TEST_SUITE_P(Distances, FatQuickMoveTest, testing::Values(-3, 5, 1500, -1500, 2047));

class FatRelocateCases : public RelocFixture {
protected:
    FatRelocateCases() : RelocFixture(kSmallClusters, kSmallClusters.size) {}

    // Every drive unwritten and the status given, for a refusal.
    void ExpectRefused(const std::function<int()>& operation, int status) {
        for (auto& drive : machine.drives) drive->writes = 0;
        host = {};
        EXPECT_EQ(operation(), 0);
        EXPECT_EQ(host.Status(), status);
        for (auto& drive : machine.drives) EXPECT_EQ(drive->writes, 0U);
    }
};

TEST_F(FatRelocateCases, TheSharedInstanceServesTwice) {
    const uint64_t smaller = volumeSectors * 8 / 10;
    RunAndCheck(start, smaller, [&] { return RunResize(Resize(smaller), 1); });
    volumeSectors = smaller;
    const uint64_t larger = volumeSectors * 3 / 2;
    RunAndCheck(start, larger, [&] { return RunResize(Resize(larger), 1); });
}

TEST_F(FatRelocateCases, RefusesBeforeTheFirstWrite) {
    const Image largeSectors(64 * kMiB);
    Attach(largeSectors, 4096);
    const Image fat16 = FatVolume({"Fat16", 16, 512, 64 * kMiB, 8}).MakeDisk();
    Attach(fat16);
    struct Case {
        const char* name;
        std::function<int()> operation;
        int status;
    };
    const auto resize = [&](const std::function<void(FatResizeParam&)>& change) {
        return [this, change] {
            FatResizeParam param = Resize(volumeSectors / 2 + volumeSectors / 4);
            change(param);
            return RunResize(param);
        };
    };
    const auto move = [&](const std::function<void(FatQuickMoveParam&)>& change) {
        return [this, change] {
            FatQuickMoveParam param = QuickMove(start + 8);
            change(param);
            return RunQuickMove(param);
        };
    };
    const Case cases[] = {
        {"a new end past the disk's", resize([&](auto& p) { p.newTotalSectors = DiskSectors(); }), 32},
        {"no cluster size", resize([](auto& p) { p.newSectorsPerCluster = 0; }), 32},
        {"a cluster size that is no power of two", resize([](auto& p) { p.newSectorsPerCluster = 3; }), 32},
        {"a cluster size that is not the volume's", resize([](auto& p) { p.oldSectorsPerCluster = 2; }), 32},
        {"larger clusters when shrinking", resize([](auto& p) { p.newSectorsPerCluster = 2; }), 32},
        {"a large shrink", resize([](auto& p) { p.newTotalSectors = 2000; }), 32},
        {"too few clusters for FAT32", resize([&](auto& p) { p.newTotalSectors = volumeSectors / 3; }), 32},
        {"a copy over its source", resize([&](auto& p) { p.copy = 1, p.targetStart = start + 64; }), 32},
        {"a copy to other sectors", resize([&](auto& p) { p.copy = 1, p.targetDisk = 1; }), 32},
        {"a copy past the target's end",
         resize([&](auto& p) { p.copy = 1, p.targetStart = DiskSectors() - volumeSectors / 2; }), 32},
        {"a FAT16 copy", resize([&](auto& p) { p.disk = 2, p.copy = 1, p.targetStart = 300000; }), 46},
        {"a FAT16 resize", resize([&](auto& p) { p.disk = 2; }), 46},
        {"a move by part of a cluster", move([](auto& p) { p.sectorsPerCluster = 8; }), 32},
        {"a move with another cluster size", move([](auto& p) { p.sectorsPerCluster = 4; }), 32},
        {"a move past the disk's end", move([&](auto& p) { p.newStart = DiskSectors() - volumeSectors + 1; }),
         32},
        {"a FAT16 move", move([&](auto& p) { p.disk = 2, p.sectorsPerCluster = 8, p.newStart = start + 8; }),
         46},
    };
    const uint64_t source = disk.Digest();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ExpectRefused(test.operation, test.status);
    }
    EXPECT_EQ(disk.Digest(), source);
}

TEST_F(FatRelocateCases, RefusesCrossLinkedFilesAndLoops) {
    // A file whose chain runs into another's, then one whose chain leads back to its start.
    const uint64_t fat = (start + info.reservedSectors) * sectorSize;
    const uint32_t a = FirstClusterOf("File 5 of the volume.txt");
    const uint32_t b = FirstClusterOf("File 6 of the volume.txt");
    const Field<uint32_t> entry{fat + uint64_t{a} * 4};
    const uint32_t was = disk.Get(entry);
    for (const auto& [name, link] : {std::pair{"a shared cluster", b}, std::pair{"a loop", a}}) {
        SCOPED_TRACE(name);
        disk.Set(entry, link);
        const uint64_t source = disk.Digest();
        ExpectRefused([&] { return RunResize(Resize(volumeSectors * 9 / 10)); }, 32);
        ExpectRefused([&] { return RunQuickMove(QuickMove(start + 8)); }, 32);
        EXPECT_EQ(disk.Digest(), source);
        disk.Set(entry, was);
    }
}

TEST_F(FatRelocateCases, ACancelLeavesTheSourceAsItWas) {
    const uint64_t source = disk.Digest(FatVolume::kStartBytes, shape.size);
    machine.drives[0]->beforeTransfer = [&](const sim::Transfer&) {
        machine.clock.Advance(std::chrono::milliseconds(400));
    };
    for (const uint64_t poll : {1, 3, 8, 30}) {
        SCOPED_TRACE(poll);
        host = {};
        host.cancelAtPoll = poll;
        FatResizeParam param = Resize(volumeSectors * 7 / 10);
        param.copy = 1;
        param.targetStart = start + volumeSectors + 8;
        EXPECT_EQ(RunResize(param), 0);
        EXPECT_EQ(host.Status(), kStatusCancelled);
        EXPECT_EQ(disk.Digest(FatVolume::kStartBytes, shape.size), source);
    }
    // In place, once data moves, a cancel is not acted on.
    host = {};
    host.cancelAtPoll = 1000;
    const uint64_t smaller = volumeSectors * 7 / 10;
    RunAndCheck(start, smaller, [&] { return RunResize(Resize(smaller)); });
    EXPECT_THAT(host.cancelable, testing::Contains(0));
}

TEST_F(FatRelocateCases, AFailedWriteFailsTheOperation) {
    const uint64_t smaller = volumeSectors * 6 / 10;
    for (const uint64_t nth : {1, 2, 3, 10}) {
        SCOPED_TRACE(nth);
        disk.Insert(FatVolume::kStartBytes, volume.File());
        host = {};
        machine.drives[0]->writes = 0;
        machine.drives[0]->faults.failingWrite = nth;
        EXPECT_EQ(RunResize(Resize(smaller)), 0);
        // The first write is the test that the disk takes writes at all.
        EXPECT_EQ(host.Status(), nth == 1 ? kStatusInvalidFatBootRecord : kStatusWriteFailed);
    }
}

TEST_F(FatRelocateCases, ABadSectorCostsOnlyItself) {
    // The second sector of a file that moves, inside the read-ahead of its neighbours.
    const uint64_t smaller = volumeSectors * 6 / 10;
    const std::string name = "Nested/Deeper/Deepest/n9.bin";
    const uint64_t bad = ClusterSector(FirstClusterOf(name)) + 1;
    ASSERT_GT(bad, start + smaller) << "the file would not move";
    machine.drives[0]->faults.unreadable.push_back({bad, 1});
    ASSERT_EQ(RunResize(Resize(smaller)), 1) << LogText();
    EXPECT_THAT(LogText(), HasSubstr(FormatText("Failed to read sector, %u!", static_cast<uint32_t>(bad))));
    const Image result = disk.Extract(start * sectorSize, smaller * sectorSize);
    const CommandResult check = CheckVolume(result);
    EXPECT_EQ(check.exitCode, 0) << check.output;
    // That file differs in that sector alone, and the others not at all.
    const TempFolder folders;
    for (const auto& [image, folder] :
         {std::pair{&volume.File(), "expected"}, std::pair{&result, "actual"}}) {
        MustRun({"mkdir", folders.Path(folder)});
        MustRun({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-s", "-n", "-i", image->Path(), "::/*",
                 folders.Path(folder)});
    }
    const CommandResult diff = RunCommand({"diff", "-rq", folders.Path("expected"), folders.Path("actual")});
    EXPECT_EQ(std::count(diff.output.begin(), diff.output.end(), '\n'), 1) << diff.output;
    const auto read = [&](const char* folder) {
        std::ifstream file(folders.Path(std::string(folder) + "/" + name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    std::string expected = read("expected");
    ASSERT_GT(expected.size(), 2 * sectorSize);
    std::fill_n(expected.begin() + sectorSize, sectorSize, '\0');
    EXPECT_TRUE(read("actual") == expected);
}

TEST_F(FatRelocateCases, ACopyStopsAtAStayingSectorThatDoesNotRead) {
    const uint64_t smaller = volumeSectors * 9 / 10;
    const uint64_t bad = ClusterSector(FirstClusterOf("File 5 of the volume.txt"));
    ASSERT_LT(bad, start + smaller / 2) << "the file would not keep its place";
    machine.drives[0]->faults.unreadable.push_back({bad, 1});
    const uint64_t source = disk.Digest(FatVolume::kStartBytes, shape.size);
    FatResizeParam param = Resize(smaller);
    param.copy = 1;
    param.targetStart = start + volumeSectors + 8;
    EXPECT_EQ(RunResize(param), 0);
    EXPECT_EQ(host.Status(), kStatusReadFailed);
    EXPECT_THAT(LogText(), HasSubstr("Call CopyNoNeedMoveClus fail."));
    EXPECT_EQ(disk.Digest(FatVolume::kStartBytes, shape.size), source);
}

TEST_F(FatRelocateCases, AMoveBackKeepsTheOldVolumeWholeWhileDataMoves) {
    // A file in the last clusters, which fall beyond the new end. The volume's tool gives out clusters
    // onwards from the last one it gave, so a probe shows where the free end begins.
    const FatVolume source = MakeAgedVolume(shape);
    const auto firstCluster = [&](const std::string& name) {
        const std::string listing = source.Tool({"mshowfat", "-i", source.File().Path(), "::" + name});
        return std::stoull(listing.substr(listing.find('<') + 1));
    };
    source.Put("PROBE", 1, 1);
    const uint64_t probe = firstCluster("PROBE");
    const uint64_t last = DataClusters(info) + 1;
    ASSERT_GT(last, probe + 2000);
    source.Put("PAD.BIN", (last - probe - 1000) * sectorSize, 2);
    source.Put("LAST.BIN", 128 * 1024, 3);
    source.Remove("PAD.BIN");
    source.Remove("PROBE");
    ASSERT_GT(firstCluster("LAST.BIN") + 1500, last);
    disk.Insert(FatVolume::kStartBytes, source.File());

    // That file has room among the free clusters, so the old reserved area and FATs, which the new
    // data area now covers, must not receive it: the old volume stays whole until entries change.
    const uint64_t newStart = start - 1500;
    bool checked = false;
    host.onStatusText = [&](const std::string& text) {
        if (checked || text != "File Items Updating...") return;
        checked = true;
        ExpectSound(start, volumeSectors, &source.File());
    };
    ASSERT_EQ(RunQuickMove(QuickMove(newStart)), 1) << LogText();
    EXPECT_TRUE(checked);
    ExpectSound(newStart, volumeSectors, &source.File());
}

// The layout alone, over the sizes where rounding has gone wrong: the FAT holds every cluster.
TEST(FatResizeGeometry, TheFatHoldsEveryCluster) {
    RecordingProgress host;
    PhaseMeter meter(host);
    for (const uint32_t fats : {1U, 2U}) {
        for (const uint32_t spc : {1U, 2U, 8U}) {
            FatDbrInfo old{};
            old.bytesPerSector = 512;
            old.sectorsPerCluster = spc;
            old.reservedSectors = 32;
            old.fatCount = fats;
            old.totalSectors = 250000;
            old.fatSectors = 2000;
            old.fatType = kFatType32;
            for (uint64_t total = 90000; total <= 200000; total += 7) {
                const auto geometry = ResizeGeometry(old, 0, total, spc, meter);
                if (!geometry) continue;
                ASSERT_LE((geometry->newClusters + 2) * 4, uint64_t{geometry->newFatSectors} * 512)
                    << total << " sectors, " << fats << " FATs, " << spc;
                ASSERT_EQ((int64_t{geometry->newReserved} + fats * int64_t{geometry->newFatSectors} - 32 -
                           int64_t{fats} * 2000) %
                              spc,
                          0);
            }
        }
    }
}

}  // namespace
}  // namespace lostpart::test
