// The one export that writes a disk: the table of what a search found, MBR or GPT, with the boot
// sector of a FAT32 volume found through its backup put back in place.
#include "Fat/FatChecker.h"
#include "Sweep.h"
#include "scan/PartList.h"
#include "support/Command.h"
#include "support/HostLists.h"
#include "support/Ntfs3g.h"

namespace lostpart::test {
namespace {

constexpr uint64_t kFatStart = kMiB;
constexpr uint64_t kFatBytes = 34 * kMiB;
constexpr uint64_t kNtfsStart = kFatStart + kFatBytes;
constexpr uint64_t kNtfsBytes = 16 * kMiB;
constexpr uint64_t kDiskBytes = kNtfsStart + kNtfsBytes + kMiB;
constexpr uint64_t kSector = 512;
constexpr uint64_t kKeptBytes = 446;              // the boot program and the disk's identity in sector 0
constexpr uint64_t kRepairedBytes = 3 * kSector;  // a FAT32 boot sector with its information sectors

class TableScene final : public Scene {
public:
    explicit TableScene(bool gpt) : m_gpt(gpt) {
        m_file.Write(0, RandomBytes(m_file.Size(), 7));
        const Image fat(kFatBytes);
        MustRun({"mkfs.fat", "-F", "32", "-s", "1", "-n", "FOUND", fat.Path()});
        MustRun({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-i", fat.Path(), m_file.Path(), "::/file.bin"});
        fat.Zero(0, kSector);  // lost but for its backup
        const Image ntfs(kNtfsBytes);
        ntfs3g::MakeVolume(ntfs.Path(), kSector, 4096, kNtfsStart / kSector);
        m_disk.FillWithPattern();
        m_disk.Insert(kFatStart, fat);
        m_disk.Insert(kNtfsStart, ntfs);
        // An old table with the disk's identity, which the new table keeps.
        MustRun({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", m_disk.Path()},
                "label: dos\nlabel-id: 0x1234abcd\nstart=" + std::to_string((kDiskBytes - kMiB) / kSector) +
                    ", size=1000, type=83\n");
    }

    const Image& Disk() const override { return m_disk; }
    bool Polls() const override { return false; }

    // What a host does before it writes: list the disks, search, and make a table of the finds.
    void Prepare() override {
        m_disks = std::make_unique<Disks>(m_gpt);
        ::Disk* disk = (*m_disks)[0];
        OwnedPartList found(SearchLosePartition(disk, 0, 0, 0, nullptr, nullptr));
        if (PartList* table = PartStructure(disk, found.get())) {
            static_cast<void>(found.release());  // the table replaces it
            m_table.reset(table);
        }
    }
    int Run(RecordingProgress&) override {
        const int result = m_table ? WriteMBR((*m_disks)[0], m_table.get()) : 0;
        m_table.reset();
        m_disks.reset();
        return result;
    }

    std::vector<Extent> Writable() const override {
        return {{0, kFatStart}, {kFatStart, kRepairedBytes}, {kDiskBytes - kMiB, kMiB}};
    }

    testing::AssertionResult Done(const Image& disk, std::optional<Extent>) const override {
        const CommandResult verify = m_gpt ? RunCommand({"sgdisk", "-v", disk.Path()})
                                           : RunCommand({"sfdisk", "--verify", disk.Path()});
        if (verify.exitCode != 0) return testing::AssertionFailure() << verify.output;
        if (disk.Read(0, kKeptBytes) != m_disk.Read(0, kKeptBytes))
            return testing::AssertionFailure() << "the boot program or the disk's identity changed";
        const std::string listing = MustRun({"sfdisk", "--dump", disk.Path()});
        for (const uint64_t start : {kFatStart, kNtfsStart}) {
            if (listing.find("start=" + std::string(12 - std::to_string(start / kSector).size(), ' ') +
                             std::to_string(start / kSector)) == std::string::npos)
                return testing::AssertionFailure() << "no partition at sector " << start / kSector << ":\n"
                                                   << listing;
        }
        const Image fat = disk.Extract(kFatStart, kFatBytes);
        if (auto check = FsckAccepts(fat); !check) return check;
        const Image copy(m_file.Size());
        MustRun({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-n", "-i", fat.Path(), "::/file.bin", copy.Path()});
        if (copy.Digest() != m_file.Digest()) return testing::AssertionFailure() << "the FAT32 file differs";
        return SourceIntact(disk);
    }
    // The NTFS volume, which nothing writes, is as it was.
    testing::AssertionResult SourceIntact(const Image& disk) const override {
        if (disk.Digest(kNtfsStart, kNtfsBytes) != m_disk.Digest(kNtfsStart, kNtfsBytes))
            return testing::AssertionFailure() << "the NTFS volume changed";
        return testing::AssertionSuccess();
    }

private:
    bool m_gpt;
    const Image m_file{200 * kKiB};
    const Image m_disk{kDiskBytes};
    std::unique_ptr<Disks> m_disks;
    OwnedPartList m_table;
};

const SceneRow kTableRows[] = {
    {"WriteMbr", [] { return std::make_unique<TableScene>(false); }},
    {"WriteGpt", [] { return std::make_unique<TableScene>(true); }},
};

INSTANTIATE_TEST_SUITE_P(Tables, SweepTest, testing::ValuesIn(kTableRows), RowName);

}  // namespace
}  // namespace lostpart::test
