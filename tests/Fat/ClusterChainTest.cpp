/*
 * Checks how CClusList follows a FAT32 chain and how CFatClusMgr gathers and allocates used
 * clusters, with mshowfat and fsck.fat as independent references. The main fixture builds a small
 * volume, puts it on a disk and edits single FAT entries in place, and lists are initialised again
 * to see the edits. Faults in memory, reads and the boot record then show which status comes back.
 * A last fixture uses a volume whose FAT is too large for the memory offered, and counts the
 * allocations made while following a chain.
 */
#include <array>
#include <regex>

#include "Fat/ClusList.h"
#include "Fat/FatClusMgr.h"
#include "Fat/FatDbr.h"
#include "FatVolume.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

using testing::ElementsAreArray;

// The clusters of a file as mshowfat lists them: "<5-7><12><20-21>".
std::vector<uint32_t> ToolChain(const FatVolume& volume, const std::string& name) {
    const std::string shown = volume.Tool({"mshowfat", "-i", volume.File().Path(), "::" + name});
    std::vector<uint32_t> chain;
    // The second group is optional: <12> leaves it unmatched and stands for one cluster, while
    // <5-7> yields 5, 6 and 7.
    const std::regex run(R"(<(\d+)(?:-(\d+))?>)");
    for (auto match = std::sregex_iterator(shown.begin(), shown.end(), run); match != std::sregex_iterator();
         ++match) {
        const auto first = static_cast<uint32_t>(std::stoul((*match)[1]));
        const uint32_t last = (*match)[2].matched ? static_cast<uint32_t>(std::stoul((*match)[2])) : first;
        for (uint32_t cluster = first; cluster <= last; ++cluster) chain.push_back(cluster);
    }
    return chain;
}

// A FAT32 volume with a file whose chain has three pieces.
class ClusterChainTest : public MachineTest {
protected:
    ClusterChainTest() : volume(Made()), disk(volume.MakeDisk()) {
        Attach(disk);
        start = volume.StartSector();
        info = ParseFatBootRecord(volume.File().Read(0, 512));
        chain = ToolChain(volume, "SPLIT.BIN");
    }

    // At 512 bytes a cluster, the removed files free three and two clusters, and the 6000 bytes of
    // SPLIT.BIN need twelve, the least length the first test asks for.
    static FatVolume Made() {
        FatVolume made({"Fat32", 32, 512, 64 * kMiB, 1});
        made.Put("HOLE1.BIN", 1500, 1);
        made.Put("KEEP1.BIN", 600, 2);
        made.Put("HOLE2.BIN", 1000, 3);
        made.Put("KEEP2.BIN", 600, 4);
        made.Remove("HOLE1.BIN");
        made.Remove("HOLE2.BIN");
        made.Put("SPLIT.BIN", 6000, 5);
        return made;
    }

    // An entry takes four bytes, so cluster 5 lies 20 bytes into the FAT. This is the first FAT; a
    // second copy keeps its old entries when SetEntry changes one.
    uint64_t EntryPosition(uint32_t cluster) const {
        return (start + info.reservedSectors) * 512 + uint64_t{cluster} * 4;
    }
    void SetEntry(uint32_t cluster, uint32_t value) const {
        disk.Set(Field<uint32_t>{0}, value, EntryPosition(cluster));
    }
    uint32_t Entry(uint32_t cluster) const { return disk.Get(Field<uint32_t>{0}, EntryPosition(cluster)); }

    // The chain's count, with the list initialised afresh so that it sees the disk as it is now.
    uint32_t Count(uint32_t first) {
        // The result of Init is not looked at, so a failed load shows up as a count of 0 with the
        // status left in the list.
        list.Init(0, start);
        return list.GetClusterCount(first);
    }

    // On FAT32 the root directory lies in clusters, so just the reserved area and the FATs come
    // off the total. Clusters are numbered from 2: the last is Clusters() + 1, and Clusters() + 2
    // is the first number out of range.
    uint32_t Clusters() const {
        return (info.totalSectors - info.reservedSectors - info.fatCount * info.fatSectors) /
               info.sectorsPerCluster;
    }

    FatVolume volume;
    Image disk;
    uint64_t start;
    FatDbrInfo info;
    std::vector<uint32_t> chain;
    CClusList list;
};

TEST_F(ClusterChainTest, FollowsAChainAsTheToolsSeeIt) {
    ASSERT_GE(chain.size(), 12U);
    ASSERT_EQ(Count(chain[0]), chain.size());
    EXPECT_THAT(list.Chain(), ElementsAreArray(chain));
    EXPECT_EQ(list.GetCluster(2), chain[2]);
    // Positions count from 0, so the chain's size is the first one past its end; 0 can mean "none"
    // because no data cluster has that number.
    EXPECT_EQ(list.GetCluster(static_cast<uint32_t>(chain.size())), 0U);

    // The four reserved bits are no part of an entry.
    SetEntry(chain[3], Entry(chain[3]) | 0xF0000000);
    // Without its top four bits this is 0x0FFFFFFF, still an end mark.
    SetEntry(chain.back(), 0xFFFFFFFF);
    ASSERT_EQ(Count(chain[0]), chain.size());
    EXPECT_THAT(list.Chain(), ElementsAreArray(chain));
}

TEST_F(ClusterChainTest, RefusesBrokenChains) {
    struct Case {
        const char* name;
        uint32_t value;  // of the entry of the chain's third cluster
        uint32_t status;
    };
    // Each value breaks the chain after three good clusters, and nothing of those three may remain
    // in the list. The bad mark has a status of its own, with or without the reserved bits. The
    // loop leads back to the first cluster, so a walk without a limit would never end.
    const Case cases[] = {
        {"a free cluster", 0, kStatusInvalidParameter},
        {"the bad mark", 0x0FFFFFF7, kStatusBadCluster},
        {"the bad mark with reserved bits", 0xFFFFFFF7, kStatusBadCluster},
        {"a reserved cluster", 1, kStatusInvalidParameter},
        {"one past the last cluster", Clusters() + 2, kStatusInvalidParameter},
        {"a loop", chain[0], kStatusInvalidParameter},
    };
    const uint32_t saved = Entry(chain[2]);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SetEntry(chain[2], test.value);
        EXPECT_EQ(Count(chain[0]), 0U);
        EXPECT_EQ(list.GetLastError(), test.status);
        EXPECT_TRUE(list.Chain().empty());
    }
    // With the entry put back the chain counts in full again, so the failures came from that entry
    // alone.
    SetEntry(chain[2], saved);
    EXPECT_EQ(Count(chain[0]), chain.size());

    for (const uint32_t first : {0U, 1U, Clusters() + 2}) {
        list.Init(0, start);
        // Taken after Init, which has to read the boot record, so that the comparison covers
        // GetClusterCount alone.
        const uint64_t reads = machine.drives[0]->reads;
        EXPECT_EQ(list.GetClusterCount(first), 0U) << first;
        EXPECT_EQ(list.GetLastError(), kStatusInvalidParameter) << first;
        EXPECT_EQ(machine.drives[0]->reads, reads) << "the FAT was read for " << first;
    }
}

TEST_F(ClusterChainTest, PassesOnWhyTheFatDidNotLoad) {
    // Allocations are numbered from the start of the machine, so this picks the very next one.
    machine.memory.failingAllocation = machine.memory.allocations + 1;
    EXPECT_EQ(Count(chain[0]), 0U);
    EXPECT_EQ(list.GetLastError(), kStatusOutOfMemory);

    // Faults are given in sectors, hence the division; this sector of the FAT holds the entry of
    // the chain's last cluster.
    machine.drives[0]->faults.unreadable.push_back({EntryPosition(chain.back()) / 512, 1});
    EXPECT_EQ(Count(chain[0]), 0U);
    EXPECT_EQ(list.GetLastError(), kStatusReadFailed);

    // A boot record that claims a FAT of half a gigabyte, which the disk cannot hold: the FAT does
    // not read, and no memory is taken for it.
    machine.drives[0]->faults.unreadable.clear();
    // The total is raised along with the FAT size: 0x10000000 sectors are 128 GiB, so the claimed
    // FAT of 0x100000 sectors, 512 MiB, still fits inside the claimed volume.
    disk.Set(FatBoot::kTotalSectors32, 0x10000000, start * 512);
    disk.Set(FatBoot::kFatSize32, 0x100000, start * 512);
    const uint64_t allocations = machine.memory.allocations;
    EXPECT_EQ(Count(chain[0]), 0U);
    EXPECT_EQ(list.GetLastError(), kStatusReadFailed);
    EXPECT_EQ(machine.memory.allocations, allocations);

    disk.Zero(start * 512, 512);
    EXPECT_EQ(list.Init(0, start), 0);
    EXPECT_EQ(list.GetLastError(), kStatusInvalidFatBootRecord);
    // A list whose Init failed may still be asked, and gives 0 even for a cluster that was good
    // before.
    EXPECT_EQ(list.GetClusterCount(chain[0]), 0U);
}

TEST_F(ClusterChainTest, ListsNoChainOnFat16) {
    const FatVolume fat16({"Fat16", 16, 512, 64 * kMiB, 8});
    fat16.Put("A.BIN", 10000, 1);
    const Image other = fat16.MakeDisk();
    // The fixture's disk is already drive 0, so this one becomes drive 1.
    Attach(other);
    CClusList list16;
    // Init accepts the FAT16 volume; it is the listing of a chain that is refused.
    ASSERT_EQ(list16.Init(1, fat16.StartSector()), 1);
    EXPECT_EQ(list16.GetClusterCount(ToolChain(fat16, "A.BIN")[0]), 0U);
    EXPECT_EQ(list16.GetLastError(), kStatusInvalidParameter);
}

TEST_F(ClusterChainTest, ManagerHoldsTheUsedClustersOfTheFat) {
    CFatClusMgr manager;
    // A last argument of -1 sets no limit, as the checks against the whole volume below show.
    ASSERT_EQ(manager.Init(0, start, -1), 1);
    const std::string report = MustRun({"fsck.fat", "-v", "-n", volume.File().Path()});
    std::smatch match;
    // The summary gives used/total clusters, and the group catches the used ones. fsck.fat counts
    // data clusters alone, hence the 2 added below.
    ASSERT_TRUE(std::regex_search(report, match, std::regex(R"((\d+)/\d+ clusters)"))) << report;
    // Entries 0 and 1 count as used.
    EXPECT_EQ(manager.GetUsedClusterCount(), std::stoul(match[1]) + 2);
    for (const uint32_t cluster : chain) EXPECT_TRUE(manager.Used().Contains(cluster)) << cluster;
    // The bound is exclusive, one past the last cluster number.
    EXPECT_EQ(manager.Used().Bound(), Clusters() + 2);

    // The holes come first; the pieces are then marked.
    std::vector<ClusRun> out;
    const uint64_t used = manager.GetUsedClusterCount();
    ASSERT_EQ(manager.Alloc(3, out), 1);
    ASSERT_EQ(out.size(), 1U);
    EXPECT_LT(out[0].first, chain.back()) << "the first fit lies in a hole before the split file's end";
    EXPECT_EQ(manager.GetUsedClusterCount(), used + 3);
    out.clear();
    // Some clusters are in use, so a request for as many as the volume has cannot be met. It must
    // fail as a whole, without marking the part that would have fitted.
    EXPECT_EQ(manager.Alloc(Clusters(), out), 0) << "more than is free";
    EXPECT_EQ(manager.GetUsedClusterCount(), used + 3) << "nothing is marked when it fails";

    CFatClusMgr bounded;
    ASSERT_EQ(bounded.Init(0, start, 10), 1);
    // Taking back() needs at least one run, which entries 0 and 1 provide.
    EXPECT_LE(bounded.Used().Runs().back().first + bounded.Used().Runs().back().count, 10U);
}

TEST_F(ClusterChainTest, ManagerRefusesWhatIsNoVolume) {
    // One manager goes through an unreadable first FAT sector, a drive that is not attached and a
    // wiped boot sector; the final count shows that no failed Init leaves clusters behind.
    CFatClusMgr manager;
    machine.drives[0]->faults.unreadable.push_back({start + info.reservedSectors, 1});
    EXPECT_EQ(manager.Init(0, start, -1), 0);
    EXPECT_EQ(manager.Init(7, start, -1), 0);
    disk.Zero(start * 512, 512);
    EXPECT_EQ(manager.Init(0, start, -1), 0);
    EXPECT_EQ(manager.GetUsedClusterCount(), 0U);
}

// A FAT of more than 128 MiB, read in windows of 4 MiB when memory is short: the image is the disk.
class LargeFatChainTest : public MachineTest {
protected:
    // The volume starts at sector 0 of this disk, so entry positions have no start to add, unlike
    // in the fixture above.
    LargeFatChainTest() : volume({"Fat32", 32, 512, 17 * kGiB, 1}) {
        Attach(volume.File());
        info = ParseFatBootRecord(volume.File().Read(0, 512));
        // A chain that jumps from window to window, and back into the first.
        for (size_t link = 0; link + 1 < kChain.size(); ++link) SetEntry(kChain[link], kChain[link + 1]);
        SetEntry(kChain.back(), 0x0FFFFFFF);
    }

    void SetEntry(uint32_t cluster, uint32_t value) const {
        volume.File().Set(Field<uint32_t>{0}, value,
                          uint64_t{info.reservedSectors} * 512 + uint64_t{cluster} * 4);
    }

    // Follows the chain and tells how many pieces of memory that took.
    uint64_t Allocations() {
        CClusList list(0, 0);
        // Taken after the list is constructed, so that the difference covers following the chain
        // and not setting up the list.
        const uint64_t before = machine.memory.allocations;
        EXPECT_EQ(list.GetClusterCount(kChain[0]), kChain.size());
        EXPECT_THAT(list.Chain(), ElementsAreArray(kChain));
        return machine.memory.allocations - before;
    }

    // A 4 MiB window holds 1,048,576 entries. From 5 to 1,500,000 the walk leaves the window,
    // 1,600,000 is near enough to share the next one, and 30,000,000 and then 7 need one each:
    // four windows for five clusters.
    static constexpr std::array<uint32_t, 5> kChain = {5, 1'500'000, 1'600'000, 30'000'000, 7};
    FatVolume volume;
    FatDbrInfo info;
};

TEST_F(LargeFatChainTest, ReadsWindowsWhenMemoryIsShort) {
    ASSERT_GE(uint64_t{info.fatSectors} * 512, 128 * kMiB);
    EXPECT_EQ(Allocations(), 1U) << "with memory enough, the whole FAT at once";
    // Less than the FAT's 128 MiB and more, so it cannot be taken in one piece.
    machine.memory.available = 64 * kMiB;
    EXPECT_EQ(Allocations(), 4U) << "a window for each jump out of the one before";
}

}  // namespace
}  // namespace lostpart::test
