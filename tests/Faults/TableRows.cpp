// The one export that writes a disk: the table of what a search found, MBR or GPT, with the boot
// sectors of a FAT32 and an NTFS volume found through their backups put back in place, and the boot
// program laid down when sector 0 held none. Three small volumes behind them make five, so that an
// MBR holds logical partitions.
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
constexpr uint64_t kSmallBytes = 2 * kMiB;
constexpr uint64_t kSmallStarts[] = {kNtfsStart + kNtfsBytes + kMiB, kNtfsStart + kNtfsBytes + 4 * kMiB,
                                     kNtfsStart + kNtfsBytes + 7 * kMiB};
constexpr uint64_t kDiskBytes = kSmallStarts[2] + kSmallBytes + kMiB;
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
        for (const uint64_t start : kSmallStarts) {
            const Image small(kSmallBytes);
            MustRun({"mkfs.fat", "-F", "12", "-n", "SMALL", small.Path()});
            m_disk.Insert(start, small);
        }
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
        std::vector<Extent> writable{
            {0, kFatStart}, {kFatStart, kRepairedBytes}, {kNtfsStart, kSector}, {kDiskBytes - kMiB, kMiB}};
        // The gaps before the small volumes, for the records that link logical partitions.
        for (const uint64_t start : kSmallStarts) writable.push_back({start - kMiB, kMiB});
        return writable;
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
        // A GPT header left behind an MBR would make the disk a GPT disk again.
        const Bytes signature{'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
        for (const uint64_t header : {kSector, kDiskBytes - kSector}) {
            if (!m_gpt && disk.Read(header, signature.size()) == signature)
                return testing::AssertionFailure() << "a GPT header at byte " << header << " stays";
        }
        const std::string listing = MustRun({"sfdisk", "--dump", disk.Path()});
        for (const uint64_t start :
             {kFatStart, kNtfsStart, kSmallStarts[0], kSmallStarts[1], kSmallStarts[2]}) {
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
    // The NTFS volume is as it was, but for its boot sector, and so are the small volumes.
    testing::AssertionResult SourceIntact(const Image& disk) const override {
        if (disk.Digest(kNtfsStart + kSector, kNtfsBytes - kSector) !=
            m_disk.Digest(kNtfsStart + kSector, kNtfsBytes - kSector))
            return testing::AssertionFailure() << "the NTFS volume changed";
        for (const uint64_t start : kSmallStarts) {
            if (disk.Digest(start, kSmallBytes) != m_disk.Digest(start, kSmallBytes))
                return testing::AssertionFailure() << "the volume at byte " << start << " changed";
        }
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
