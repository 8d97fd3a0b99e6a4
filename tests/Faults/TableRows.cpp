// The one export that writes a disk: the table of what a search found, MBR or GPT, with the boot
// sectors of a FAT32 and an NTFS volume found through their backups put back in place, and the boot
// program laid down when sector 0 held none.
#include "Fat/FatChecker.h"
#include "NtfsScene.h"
#include "Sweep.h"
#include "scan/PartList.h"
#include "scan/Schemes/BootProgram.h"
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

// What the disk held before: an MBR, a GPT that a new MBR retires, or nothing, so that sector 0 takes
// the boot program. An MBR's boot program and the disk's identity stay.
enum class OldTable { kMbr, kGpt, kNone };

class TableScene final : public Scene {
public:
    TableScene(bool gpt, OldTable old) : m_gpt(gpt), m_blank(old == OldTable::kNone) {
        m_file.Write(0, RandomBytes(m_file.Size(), 7));
        const Image fat(kFatBytes);
        MustRun({"mkfs.fat", "-F", "32", "-s", "1", "-n", "FOUND", fat.Path()});
        MustRun({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-i", fat.Path(), m_file.Path(), "::/file.bin"});
        fat.Zero(0, kSector);  // lost but for its backup
        const Image ntfs(kNtfsBytes);
        ntfs3g::MakeVolume(ntfs.Path(), kSector, 4096, kNtfsStart / kSector);
        m_ntfsBackup = ntfs.Read(kNtfsBytes - kSector, kSector);
        ntfs.Zero(0, kSector);  // lost but for its backup
        m_disk.FillWithPattern();
        m_disk.Insert(kFatStart, fat);
        m_disk.Insert(kNtfsStart, ntfs);
        MustRun({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", m_disk.Path()},
                std::string(old == OldTable::kGpt ? "label: gpt\n" : "label: dos\nlabel-id: 0x1234abcd\n") +
                    "start=" + std::to_string((kDiskBytes - kMiB) / kSector) + ", size=1000\n");
        if (m_blank) m_disk.Zero(0, kSector);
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
        return {
            {0, kFatStart}, {kFatStart, kRepairedBytes}, {kNtfsStart, kSector}, {kDiskBytes - kMiB, kMiB}};
    }

    testing::AssertionResult Done(const Image& disk, std::optional<Extent>) const override {
        const CommandResult verify = m_gpt ? RunCommand({"sgdisk", "-v", disk.Path()})
                                           : RunCommand({"sfdisk", "--verify", disk.Path()});
        if (verify.exitCode != 0) return testing::AssertionFailure() << verify.output;
        Bytes sector0 = m_disk.Read(0, kSector);
        if (m_blank) FillBootProgram(sector0);
        if (disk.Read(0, kKeptBytes) != Bytes(sector0.begin(), sector0.begin() + kKeptBytes))
            return testing::AssertionFailure()
                   << "the boot program or the disk's identity is not as it should be";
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
        if (disk.Read(kNtfsStart, kSector) != m_ntfsBackup)
            return testing::AssertionFailure() << "the NTFS boot sector is not its backup";
        if (auto accepted = NtfsAccepted(disk.Extract(kNtfsStart, kNtfsBytes)); !accepted) return accepted;
        return SourceIntact(disk);
    }
    // The NTFS volume is as it was, but for its boot sector.
    testing::AssertionResult SourceIntact(const Image& disk) const override {
        if (disk.Digest(kNtfsStart + kSector, kNtfsBytes - kSector) !=
            m_disk.Digest(kNtfsStart + kSector, kNtfsBytes - kSector))
            return testing::AssertionFailure() << "the NTFS volume changed";
        return testing::AssertionSuccess();
    }

private:
    bool m_gpt;
    bool m_blank;
    Bytes m_ntfsBackup;
    const Image m_file{200 * kKiB};
    const Image m_disk{kDiskBytes};
    std::unique_ptr<Disks> m_disks;
    OwnedPartList m_table;
};

const SceneRow kTableRows[] = {
    {"WriteMbr", [] { return std::make_unique<TableScene>(false, OldTable::kMbr); }},
    {"WriteGpt", [] { return std::make_unique<TableScene>(true, OldTable::kMbr); }},
    {"WriteMbrOverGpt", [] { return std::make_unique<TableScene>(false, OldTable::kGpt); }},
    {"WriteMbrOnBlankDisk", [] { return std::make_unique<TableScene>(false, OldTable::kNone); }},
    {"WriteGptOnBlankDisk", [] { return std::make_unique<TableScene>(true, OldTable::kNone); }},
};

INSTANTIATE_TEST_SUITE_P(Tables, SweepTest, testing::ValuesIn(kTableRows), RowName);

}  // namespace
}  // namespace lostpart::test
