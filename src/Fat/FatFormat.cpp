/*
 * Lays an empty FAT12, FAT16 or FAT32 volume over a range of disk sectors. Both paths check the
 * size, open the disk, test by reading that the boot sector and the FATs' place are readable, and
 * settle a Layout of reserved sectors, FAT size and cluster count; only then does WriteSteps
 * write. On FAT32 the order of the steps matters: WriteFat32Fat chooses the root cluster and
 * counts the bad ones, and the two later steps use m_rootCluster and m_badClusters. Format returns
 * 1 for success and 0 for failure or cancel.
 */
#include "Fat/FatFormat.h"

#include <bit>

#include "Fat/BootTemplates.h"
#include "Fat/DirEntry.h"
#include "Fat/FatDbr.h"
#include "Fat/FatEntries.h"
#include "Fat/FatStd.h"

namespace lostpart {
namespace {

// The smallest volumes of each type, in sectors; the largest are those that a boot record may state.
constexpr uint64_t kMinFat12Sectors = 1827;
constexpr uint64_t kMinFat16Sectors = 33012;
constexpr uint64_t kMinFat32Sectors = 80262;

// Cluster counts. Every reader tells the type by the count, so a count beyond a type's maximum makes a
// volume of another type; the minimums hold for 512-byte sectors, where the cluster-size tables keep
// to them.
constexpr uint64_t kMaxFat12Clusters = 4082;
constexpr uint64_t kMaxFat16Clusters = 65524;
constexpr uint64_t kMinFat16Clusters = 4118;

constexpr uint32_t kFat12or16Reserved = 1;
constexpr uint32_t kFat32Reserved = 32;
// At 32 bytes an entry the root takes 16384 bytes: 32 sectors of 512 bytes, or 4 of 4096.
constexpr uint32_t kRootEntryCount = 512;
constexpr uint64_t kTestPieceSectors = 63;

// The first FAT32 entries of a fresh volume: the media byte, a volume that was shut down cleanly, and
// the root's one cluster.
constexpr uint32_t kMediaEntry = 0x0FFFFFF8;
constexpr uint32_t kCleanEntry = 0xFFFFFFFF;
constexpr uint32_t kLastClusterEntry = 0x0FFFFFFF;

// The sectors of the FAT32 reserved area that hold something; the backup copies are six behind.
namespace Reserved {
constexpr uint32_t kBoot = 0;
constexpr uint32_t kFsInfo = 1;
constexpr uint32_t kThird = 2;
constexpr uint32_t kBackupDistance = 6;
constexpr uint32_t kSecondBootCode = 12;
// One more than the highest sector in use, 12. A buffer of this many sectors holds the three first
// sectors, their copies at 6 to 8 and the second boot code.
constexpr uint32_t kUsed = 13;
}  // namespace Reserved

// Makes the serial number from the local clock. For month 5, day 17, second 30 and millisecond 250
// the low half is 35 * 100 + 250 + 17 = 3767. That half peaks at 8130, so the mask cuts nothing
// from it.
uint32_t VolumeIdNow() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const uint32_t low = (now.wMonth + now.wSecond) * 100 + now.wMilliseconds + now.wDay;
    const uint32_t high = now.wHour * 100 + now.wMinute + now.wYear;
    return (high & 0xFFFF) << 16 | (low & 0xFFFF);
}

}  // namespace

CFatFormat::CFatFormat(const FatFormatParam& param, IProgressCallback& progress)
    : m_param(param), m_meter(progress) {}

int CFatFormat::Format() {
    // Has to come first: the buffers, the layout and the boot record are all computed from this
    // size. An unknown type then ends with 0 before anything is opened.
    m_sectorSize = GetDiskSectorSize(m_param.disk);
    switch (m_param.fatType) {
        case kFatType32: return FormatFat32();
        case kFatType12:
        case kFatType16: return FormatFat12or16();
        default: return 0;
    }
}

int CFatFormat::FormatFat12or16() {
    const bool fat12 = m_param.fatType == kFatType12;
    m_meter.SetCancelable(true);
    const uint64_t total = m_param.totalSectors;
    if (total < (fat12 ? kMinFat12Sectors : kMinFat16Sectors) ||
        total > (fat12 ? kMaxFat12Sectors : kMaxFat16Sectors)) {
        return m_meter.Fail(kStatusSectorCountOutOfRange,
                            "%s: Total sector is more than max or less than min.");
    }
    if (!OpenAndCheck("%s: Failed to open disk.")) return 0;
    if (!CheckDbrSector()) return m_meter.Fail(kStatusBootSectorUnreadable, "%s: Error sector in the DBR.");
    Reach(30);

    // Without reporting the test does not poll for a cancel, so an empty result here means that no
    // readable place was found.
    const auto reserved = CheckFatArea(false);
    if (!reserved) return m_meter.Fail(kStatusFatAreaUnreadable, "%s: Error sector in FATTable.");
    const uint64_t rootSectors = uint64_t{kRootEntryCount} * DirEntry::kSize / m_sectorSize;
    const uint32_t fatSectors = CalcFatSectors(m_param.disk, total, m_param.sectorsPerCluster, *reserved,
                                               static_cast<int>(m_param.fatType));
    // The calculated FAT size is a starting value; Complete raises it if the clusters need more
    // entries.
    const Layout layout = Complete(*reserved, fatSectors, rootSectors);
    if (!CheckClusterCount(layout)) return 0;

    Reach(40);
    return WriteSteps(layout, {{&CFatFormat::WriteFat12or16BootArea, 50},
                               {&CFatFormat::WriteFat12or16Fats, 80},
                               {&CFatFormat::WriteFat12or16RootDir, 100}});
}

int CFatFormat::FormatFat32() {
    m_meter.SetCancelable(true);
    const uint64_t total = m_param.totalSectors;
    if (total < kMinFat32Sectors || total > kMaxFat32Sectors) {
        return m_meter.Fail(kStatusSectorCountOutOfRange,
                            "%s: As format FAT32, Total sector is more than max or less than min.");
    }
    if (!OpenAndCheck("%s: Failed to open disk %d as formating FAT32")) return 0;
    if (!CheckDbrSector()) return m_meter.Fail(kStatusBootSectorUnreadable, "%s: Error sector in the DBR.");
    Reach(2);

    const auto tested = CheckFatArea(true);
    // A cancel also gives an empty result. It has to be told apart first, or it would be reported
    // as an unreadable FAT area.
    if (m_meter.Status() == kStatusCancelled) return 0;
    if (!tested) return m_meter.Fail(kStatusFatAreaUnreadable, "%s: Error sector in FATTable.");
    // With sectors over 512 bytes CheckFatArea returns before it polls, so a cancel is looked for
    // here as well.
    if (m_meter.Cancelled()) return 0;
    const auto layout = AlignedLayout(*tested);
    if (!layout || !CheckClusterCount(*layout)) return 0;

    Reach(50);
    return WriteSteps(*layout, {{&CFatFormat::WriteFat32Fat, 98},
                                {&CFatFormat::WriteFat32ReservedSectors, 99},
                                {&CFatFormat::WriteFat32RootDir, 100}});
}

// Alignment puts the first FAT, and with whole aligned FATs the data area, on a multiple of it.
std::optional<CFatFormat::Layout> CFatFormat::AlignedLayout(uint32_t tested) {
    // The rounding works on absolute disk sectors. With start and alignment 2048, 32 tested
    // sectors become 2048 and the first FAT begins at 4096. A calculated FAT of 5000 sectors would
    // end at 9096, 904 past a multiple, so it grows to 5000 + 2048 - 904 = 6144, three whole
    // units. An alignment of 1 or less switches the rounding off.
    const uint64_t start = m_param.startSector;
    const uint64_t alignment = m_param.alignment > 1 ? static_cast<uint64_t>(m_param.alignment) : 0;
    const auto aligned = [&](uint64_t sectors, uint64_t before) {
        if (!alignment || (start + before + sectors) % alignment == 0) return sectors;
        return sectors < alignment ? alignment : sectors + alignment - (start + before + sectors) % alignment;
    };
    const uint64_t reserved = aligned(tested, 0);
    if (reserved > kMaxReservedSectors) {
        m_meter.Fail(kStatusInvalidParameter, "%s: The alignment %d leaves too many reserved sectors.",
                     m_param.alignment);
        return {};
    }
    // Calculated from the aligned reserved count, since a larger reserved area leaves fewer
    // clusters to describe.
    const uint32_t calculated = CalcFatSectors(m_param.disk, m_param.totalSectors, m_param.sectorsPerCluster,
                                               static_cast<uint32_t>(reserved), kFatType32);
    Layout layout =
        Complete(static_cast<uint32_t>(reserved), static_cast<uint32_t>(aligned(calculated, reserved)), 0);
    // Complete may have enlarged the FAT and so broken the alignment. Rounding up again only takes
    // clusters away, so the entries still suffice and the loop ends.
    while (alignment && aligned(layout.fatSectors, reserved) != layout.fatSectors) {
        layout = Complete(layout.reserved, static_cast<uint32_t>(aligned(layout.fatSectors, reserved)), 0);
    }
    return layout;
}

// A cancel is looked for before each step, and the bar reaches a step's percentage only after the
// step has succeeded. Nothing is rolled back: after a cancel or a failure the sectors already
// written stay as they are.
int CFatFormat::WriteSteps(const Layout& layout, std::initializer_list<WriteStep> steps) {
    for (const WriteStep& step : steps) {
        if (m_meter.Cancelled() || !(this->*step.write)(layout)) return 0;
        Reach(step.percentAfter);
    }
    return 1;
}

bool CFatFormat::OpenAndCheck(const LogFormat& openFailure) {
    if (!m_disk.Open(m_param.disk, m_param.startSector)) {
        return m_meter.Fail(kStatusDiskNotOpened, openFailure, m_param.disk);
    }
    if (!m_disk.Holds(0, m_param.totalSectors)) {
        return m_meter.Fail(kStatusInvalidParameter, "%s: The partition reaches past the end of DISK(%d).",
                            m_param.disk);
    }
    // Checked before any layout is computed, because Complete divides by this value; 0 is refused
    // as it has no bit set.
    const uint32_t sectorsPerCluster = m_param.sectorsPerCluster;
    if (!std::has_single_bit(sectorsPerCluster) || sectorsPerCluster > kMaxSectorsPerCluster) {
        return m_meter.Fail(kStatusInvalidParameter, "%s: Invalid sectors per cluster %d.",
                            sectorsPerCluster);
    }
    // The label array may be full and hold no NUL, so its length bounds the view. Both converted
    // forms are made here, so that a label that does not convert is refused before the first
    // write.
    const WStringView label = UpToNul(WStringView(m_param.label, std::size(m_param.label)));
    const auto name = EncodeLabelName(label);
    const auto ansi = ToAnsi(label);
    if (!name || !ansi) return m_meter.Fail(kStatusInvalidParameter, "%s: Failed to convert the label.");
    m_labelName = *name;
    // Cut to the 11 bytes of the boot record's field; WriteFat32ReservedSectors pads a shorter one
    // with spaces.
    m_bootLabel = ansi->empty() ? "NO NAME    " : ansi->substr(0, FatBoot::kLabel32.size);
    return true;
}

// The boot sector has a fixed place. Unlike the FATs, it cannot be moved behind a bad spot, so a
// failed read ends the format.
bool CFatFormat::CheckDbrSector() {
    Bytes sector = Sectors(1);
    if (m_disk.Read(sector, 0)) return true;
    Log("%s: Error sector in the DBR, position:%I64d(DiskIndex:%d).", m_param.startSector, m_param.disk);
    return false;
}

// Each failing piece moves the reserved area so far that both FATs begin beyond it. The FAT size is
// that of the first reserved count, which is at least the size of any later one.
std::optional<uint32_t> CFatFormat::CheckFatArea(bool reporting) {
    const bool fat32 = m_param.fatType == kFatType32;
    const uint32_t initial = fat32 ? kFat32Reserved : kFat12or16Reserved;
    // Larger sectors are not tested; the smallest reserved area is taken as it is.
    if (m_sectorSize > 512) return initial;

    const uint64_t fatSectors = CalcFatSectors(m_param.disk, m_param.totalSectors, m_param.sectorsPerCluster,
                                               initial, static_cast<int>(m_param.fatType));
    uint64_t reserved = initial;
    for (int bad = 0;;) {
        // The bar moves only until the first bad sector, so that it never passes the step's end.
        const bool moving = reporting && bad == 0;
        auto unreadable = FindUnreadable(reserved, fatSectors, reporting, moving);
        // FindUnreadable also returns nothing after a cancel, so the status has to be asked before
        // the second FAT is tested or the reserved count is accepted.
        if (unreadable) {
            Log("%s: FATTable1 has error sector, position:%I64d", m_param.startSector + *unreadable);
        } else if (m_meter.Status() == kStatusSuccess) {
            unreadable = FindUnreadable(reserved + fatSectors, fatSectors, reporting, moving);
            if (unreadable) {
                Log("%s: FATTable2 has error sector, position:%I64d", m_param.startSector + *unreadable);
            }
        }
        if (m_meter.Status() == kStatusCancelled) return {};
        if (!unreadable) return static_cast<uint32_t>(reserved);

        ++bad;
        if (reporting) {
            m_meter.SetTexts(
                FormatText(TEXT("%d bad sectors is being found while format this partition."), bad),
                TEXT("Bad sectors"));
        }
        // With 32 reserved sectors and FATs of 100, a failure reported at 95 gives 95 + 200 + 1 =
        // 296. A failing piece is never longer than a FAT, so the new place lies behind the whole
        // piece. The count grows with each round, and the limit below ends the search at the
        // latest.
        reserved = *unreadable + 2 * fatSectors + 1;
        if (reserved > kMaxReservedSectors) {
            Log("%s: No room for the FATs before sector %I64d.", m_param.startSector + reserved);
            return {};
        }
    }
}

// Returns the first sector of the piece that did not read, not the bad sector itself, so the
// answer is exact to 63 sectors. Empty means that all pieces read or, when polling, that the user
// cancelled; callers tell the two apart by the meter's status.
std::optional<uint64_t> CFatFormat::FindUnreadable(uint64_t first, uint64_t count, bool polling,
                                                   bool moving) {
    // The two FATs take 0.24 each, together the 48 points between Reach(2) and Reach(50) in
    // FormatFat32.
    if (moving) m_meter.BeginPhaseAt(PhaseBase(), 0.24);
    Bytes piece = Sectors(std::min(count, kTestPieceSectors));
    // Rounded up to count the short last piece: 100 sectors make two pieces, 63 and 37.
    const uint64_t pieces = CeilDiv(count, kTestPieceSectors);
    for (uint64_t done = 0, k = 1; done < count; done += kTestPieceSectors, ++k) {
        const uint64_t length = std::min(kTestPieceSectors, count - done);
        if (!m_disk.Read(MutableByteView(piece).Sub(0, length * m_sectorSize), first + done)) {
            return first + done;
        }
        if (moving) m_meter.Send(PercentOf(k, pieces));
        if (polling && m_meter.Cancelled()) return {};
    }
    return {};
}

// Settles the FAT size and the cluster count together, since each depends on the other: a larger
// FAT leaves less room for clusters.
CFatFormat::Layout CFatFormat::Complete(uint32_t reserved, uint32_t fatSectors, uint64_t fixedSectors) const {
    const uint64_t total = m_param.totalSectors;
    const uint64_t bits = EntryBits(m_param.fatType);
    const auto clusters = [&](uint64_t fat) {
        const uint64_t system = reserved + fixedSectors + 2 * fat;
        // The comparison keeps the unsigned subtraction from wrapping. A volume with no room for
        // data gets 0 clusters, which CheckClusterCount refuses.
        return total > system ? (total - system) / m_param.sectorsPerCluster : 0;
    };
    uint64_t fat = fatSectors;
    // The size estimate may leave a FAT an entry or two short, and more so with large sectors.
    while (fat * m_sectorSize * 8 / bits < clusters(fat) + 2) ++fat;
    return {reserved, static_cast<uint32_t>(std::min<uint64_t>(fat, UINT32_MAX)), clusters(fat)};
}

bool CFatFormat::CheckClusterCount(const Layout& layout) {
    const uint64_t n = layout.clusters;
    // The minimums apply to 512-byte sectors alone: a FAT16 of 4000 clusters is refused there but
    // passes with 4096-byte sectors. The maximums and the refusal of 0 hold for every size.
    const bool small = m_sectorSize == 512;
    bool fits = n != 0;
    switch (m_param.fatType) {
        case kFatType12: fits = fits && n <= kMaxFat12Clusters; break;
        case kFatType16: fits = fits && n <= kMaxFat16Clusters && (!small || n >= kMinFat16Clusters); break;
        default: fits = fits && n <= kMaxFat32Clusters && (!small || n >= kMinFat32Clusters); break;
    }
    if (fits) return true;
    return m_meter.Fail(kStatusClusterCountOutOfRange,
                        m_param.fatType == kFatType32
                            ? "%s: As format FAT32, Total cluster is more than max or less than min."
                            : "%s: Total cluster is more than max or less than min.");
}

bool CFatFormat::WriteFat12or16BootArea(const Layout& layout) {
    using namespace FatBoot;
    const uint64_t total = m_param.totalSectors;
    const uint64_t rootSectors = uint64_t{kRootEntryCount} * DirEntry::kSize / m_sectorSize;
    Bytes head = Sectors(1);
    const MutableByteView boot(head);
    // The template goes in first and the fields are set over it; put later, it would wipe them
    // out. What is not set below keeps the template's value.
    boot.Put(0, FatBootTemplate(static_cast<FatType>(m_param.fatType)));
    boot.Set(kBytesPerSector, static_cast<uint16_t>(m_sectorSize));
    boot.Set(kSectorsPerCluster, static_cast<uint8_t>(m_param.sectorsPerCluster));
    boot.Set(kReservedSectors, static_cast<uint16_t>(layout.reserved));
    boot.Set(kFatCount, 2);
    boot.Set(kRootEntries, static_cast<uint16_t>(kRootEntryCount));
    boot.Set(kFatSize16, static_cast<uint16_t>(layout.fatSectors));
    boot.Set(kSectorsPerTrack, m_param.sectorsPerTrack);
    boot.Set(kHeads, m_param.heads);
    boot.Set(kHiddenSectors, m_param.hiddenSectors);
    boot.Set(kVolumeId16, VolumeIdNow());
    // Just one of the two counts is filled, and a 16-bit count of 0 sends readers to the 32-bit
    // one. With 512-byte sectors the root has 32 sectors and each total below 65536 counts as
    // small; with 4096-byte sectors it has 4, and the limit falls to 10239.
    const bool small = total < 65536 && rootSectors >= total / 2048;
    boot.Set(kTotalSectors16, small ? static_cast<uint16_t>(total) : 0);
    boot.Set(kTotalSectors32, small ? 0 : static_cast<uint32_t>(total));

    // With a single reserved sector the count passed to WriteZeros is 0, and nothing more is
    // written.
    if (!m_disk.Write(head, 0) || !WriteZeros(1, layout.reserved - 1)) {
        return m_meter.Fail(kStatusReservedAreaNotWritten, "%s: Failed to write DBR and Reserved sector.");
    }
    return true;
}

bool CFatFormat::WriteFat12or16Fats(const Layout& layout) {
    Bytes fat = Sectors(layout.fatSectors);
    // Fills entries 0 and 1: 0xFF8 and 0xFFF in three bytes on FAT12, 0xFFF8 and 0xFFFF in four on
    // FAT16. A fourth byte on FAT12 would run into entry 2 and mark the first cluster as used.
    const uint8_t head[] = {0xF8, 0xFF, 0xFF, 0xFF};
    MutableByteView(fat).Put(0, {head, m_param.fatType == kFatType12 ? 3U : 4U});
    if (!m_disk.Write(fat, layout.reserved)) {
        return m_meter.Fail(kStatusFirstFatNotWritten, "%s: Failed to write FatTable1.");
    }
    if (!m_disk.Write(fat, layout.reserved + layout.fatSectors)) {
        return m_meter.Fail(kStatusSecondFatNotWritten, "%s: Failed to write FatTable2.");
    }
    return true;
}

bool CFatFormat::WriteFat12or16RootDir(const Layout& layout) {
    Bytes root = Sectors(uint64_t{kRootEntryCount} * DirEntry::kSize / m_sectorSize);
    MakeLabelEntry(MutableByteView(root).Sub(0, DirEntry::kSize), m_labelName);
    // The fixed root directory follows the second FAT: with 1 reserved sector and FATs of 250 it
    // begins at sector 501.
    if (!m_disk.Write(root, layout.reserved + 2 * uint64_t{layout.fatSectors})) {
        return m_meter.Fail(kStatusRootDirNotWritten, "%s: Failed to write RootDirectory.");
    }
    return true;
}

// The root directory takes the first cluster that reads; those before it are marked bad. The search
// only reads, so that a volume without such a cluster is refused before anything is written.
bool CFatFormat::WriteFat32Fat(const Layout& layout) {
    const uint64_t fatSectors = layout.fatSectors;
    const uint64_t firstSectors = std::min(fatSectors, 8 * kMiB / m_sectorSize);
    const uint64_t dataStart = layout.reserved + 2 * fatSectors;
    // Only clusters whose entries lie in the first piece are tried, so that the bad marks and the
    // root's entry fit into one buffer. At 8 MiB that is 2097152 entries, less the two that
    // describe no cluster.
    const uint64_t searched = std::min(layout.clusters, firstSectors * m_sectorSize / 4 - 2);
    Bytes cluster = Sectors(m_param.sectorsPerCluster);
    // 0 can stand for "none found", since cluster numbers begin at 2.
    uint64_t root = 0;
    for (uint64_t index = 0; index < searched && root == 0; ++index) {
        if (m_disk.Read(cluster, dataStart + index * m_param.sectorsPerCluster)) root = index + 2;
    }
    if (root == 0) return m_meter.Fail(kStatusBadCluster, "%s: Failed to format, beacuse of bad cluster.");
    m_rootCluster = static_cast<uint32_t>(root);
    // If clusters 2 and 3 do not read, the root is 4 and two clusters are bad.
    // WriteFat32ReservedSectors takes them off the free count.
    m_badClusters = static_cast<uint32_t>(root - 2);

    Bytes first = Sectors(firstSectors);
    const MutableByteView entries(first);
    entries.SetElement<uint32_t>(0, kMediaEntry);
    entries.SetElement<uint32_t>(1, kCleanEntry);
    for (uint64_t bad = 2; bad < root; ++bad) entries.SetElement<uint32_t>(bad, kFat32BadCluster);
    entries.SetElement<uint32_t>(root, kLastClusterEntry);
    if (!m_disk.Write(first, layout.reserved)) {
        return m_meter.Fail(kStatusFirstFatNotWritten, "%s: Failed to write FatTable1.");
    }
    if (!m_disk.Write(first, layout.reserved + fatSectors)) {
        return m_meter.Fail(kStatusSecondFatNotWritten, "%s: Failed to write FatTable2.");
    }
    // The first piece held the whole FAT, so no tail is left to clear.
    if (fatSectors <= firstSectors) return true;
    if (m_meter.Cancelled()) return false;

    const uint64_t pieceSectors = 4 * kMiB / m_sectorSize;
    const uint64_t pieces = CeilDiv(fatSectors - firstSectors, pieceSectors);
    // 0.48 covers the way from Reach(50) to the 98 that this step ends with.
    m_meter.BeginPhaseAt(PhaseBase(), 0.48);
    uint64_t piece = 0;
    // Clears the tails of both FATs side by side. Old entries left there would make free clusters
    // look used.
    for (uint64_t done = firstSectors; done < fatSectors; done += pieceSectors) {
        const uint64_t length = std::min(pieceSectors, fatSectors - done);
        if (!WriteZeros(layout.reserved + done, length)) {
            return m_meter.Fail(kStatusFirstFatNotWritten, "%s: Failed to write FatTable1.");
        }
        if (!WriteZeros(layout.reserved + fatSectors + done, length)) {
            return m_meter.Fail(kStatusSecondFatNotWritten, "%s: Failed to write FatTable2.");
        }
        m_meter.Send(PercentOf(++piece, pieces));
        if (m_meter.Cancelled()) return false;
    }
    return true;
}

bool CFatFormat::WriteFat32ReservedSectors(const Layout& layout) {
    using namespace FatBoot;
    Bytes head = Sectors(Reserved::kUsed);
    const MutableByteView area(head);
    // Gives a view of one sector inside the common buffer, so the whole group goes to disk in a
    // single write.
    const auto sector = [&](uint32_t number) {
        return area.Sub(uint64_t{number} * m_sectorSize, m_sectorSize);
    };

    const MutableByteView boot = sector(Reserved::kBoot);
    boot.Put(0, FatBootTemplate(kFatType32));
    boot.Set(kBytesPerSector, static_cast<uint16_t>(m_sectorSize));
    boot.Set(kSectorsPerCluster, static_cast<uint8_t>(m_param.sectorsPerCluster));
    boot.Set(kReservedSectors, static_cast<uint16_t>(layout.reserved));
    boot.Set(kFatCount, 2);
    // On FAT32 the 16-bit root entry count, total and FAT size are 0; the 32-bit fields below
    // carry the sizes, and the root is found by its cluster.
    boot.Set(kRootEntries, 0);
    boot.Set(kTotalSectors16, 0);
    // The same media byte as in the low eight bits of FAT entry 0.
    boot.Set(kMedia, 0xF8);
    boot.Set(kFatSize16, 0);
    boot.Set(kSectorsPerTrack, m_param.sectorsPerTrack);
    boot.Set(kHeads, m_param.heads);
    boot.Set(kHiddenSectors, m_param.hiddenSectors);
    boot.Set(kTotalSectors32, static_cast<uint32_t>(m_param.totalSectors));
    boot.Set(kFatSize32, layout.fatSectors);
    boot.Set(kFlags32, 0);
    boot.Set(kVersion32, 0);
    boot.Set(kRootCluster, m_rootCluster);
    boot.Set(kFsInfoSector, Reserved::kFsInfo);
    boot.Set(kBackupBootSector, Reserved::kBackupDistance);
    boot.Sub(kReserved32).Fill(0);
    boot.Set(kDirty32, 0);
    boot.Set(kVolumeId32, VolumeIdNow());
    boot.SetText(kLabel32, m_bootLabel, ' ');

    const MutableByteView info = sector(Reserved::kFsInfo);
    info.SetText(FsInfo::kLeadSignature, "RRaA");
    info.SetText(FsInfo::kStructureSignature, "rrAa");
    // The root takes one cluster and the bad ones are not free: 100000 clusters with the root at 4
    // and two bad ones leave 99997. The search for a free cluster then starts at 5.
    info.Set(FsInfo::kFreeClusters, static_cast<uint32_t>(layout.clusters - 1 - m_badClusters));
    info.Set(FsInfo::kNextFree, m_rootCluster + 1);
    info.Set(FsInfo::kTrailSignature, FsInfo::kTrailValue);
    sector(Reserved::kThird).Set(FsInfo::kTrailSignature, FsInfo::kTrailValue);

    // Has to follow the filling of sectors 0 to 2, since the backups take their bytes as they are
    // at this moment.
    for (const uint32_t number : {Reserved::kBoot, Reserved::kFsInfo, Reserved::kThird}) {
        sector(number + Reserved::kBackupDistance).Put(0, sector(number));
    }
    sector(Reserved::kSecondBootCode).Put(0, Fat32SecondBootSector());

    // The subtraction cannot wrap: a FAT32 reserved area starts at 32 sectors, and both the
    // bad-sector search and the alignment only enlarge it.
    if (!m_disk.Write(head, 0) || !WriteZeros(Reserved::kUsed, layout.reserved - Reserved::kUsed)) {
        return m_meter.Fail(kStatusReservedAreaNotWritten,
                            "%s: Failed to write the reserved sector of FAT32.");
    }
    return true;
}

bool CFatFormat::WriteFat32RootDir(const Layout& layout) {
    // A whole cluster is written, not just the label's sector, because a zero first byte in an
    // entry ends the directory and old data behind the label would be read as files.
    Bytes root = Sectors(m_param.sectorsPerCluster);
    MakeLabelEntry(MutableByteView(root).Sub(0, DirEntry::kSize), m_labelName);
    // Cluster 2 lies at the start of the data area: a root at 4 with 8 sectors per cluster is 16
    // sectors further on.
    const uint64_t place = layout.reserved + 2 * uint64_t{layout.fatSectors} +
                           uint64_t{m_rootCluster - 2} * m_param.sectorsPerCluster;
    if (!m_disk.Write(root, place)) {
        return m_meter.Fail(kStatusRootDirNotWritten,
                            "%s: Failed to write RootDirectory when formating FAT32.");
    }
    return true;
}

// One buffer of at most 4 MiB is written over and over, which bounds the memory for a large area.
// A count of 0 writes nothing and succeeds.
bool CFatFormat::WriteZeros(uint64_t first, uint64_t count) const {
    const uint64_t pieceSectors = 4 * kMiB / m_sectorSize;
    const Bytes zeros = Sectors(std::min(count, pieceSectors));
    for (uint64_t done = 0; done < count; done += pieceSectors) {
        const uint64_t length = std::min(pieceSectors, count - done);
        if (!m_disk.Write(ByteView(zeros).Sub(0, length * m_sectorSize), first + done)) return false;
    }
    return true;
}

// Sets the host's bar directly, whereas m_meter.Send reports the share of a running phase.
void CFatFormat::Reach(int percent) { m_meter.Host().SetProgress(percent); }

// Converts the bar's present position to a percentage for BeginPhaseAt: 100 on a scale of 200
// gives 50. Without a positive scale the position is taken as the percentage.
int CFatFormat::PhaseBase() const {
    const int scale = m_meter.Host().GetScale();
    const int shown = m_meter.Host().GetProgress();
    return scale > 0 ? static_cast<int>(shown * 100.0 / scale) : shown;
}

}  // namespace lostpart
