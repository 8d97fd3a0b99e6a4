#include "Ntfs/Format/NtfsFmt.h"

#include <algorithm>
#include <bit>
#include <new>
#include <string_view>

#include "Base/Native.h"
#include "Include/DiskIO.h"
#include "Ntfs/Format/RecordBuilder.h"
#include "Ntfs/Format/SystemRecords.h"
#include "Ntfs/Format/Templates.h"
#include "Ntfs/Records/NtfsBit.h"
#include "Ntfs/Records/NtfsDbr.h"

namespace lostpart {
namespace {

// The boot sector's fields that only a formatter writes; the rest are the readers'.
namespace BootSectorExtra {
constexpr Region kUnusedBpb{0x0E, 7};
// The size bytes of the records, written with the three bytes after them.
constexpr Field<uint32_t> kClustersPerFileRecord{NtfsBootSector::kClustersPerFileRecord.offset};
constexpr Field<uint32_t> kClustersPerIndexRecord{NtfsBootSector::kClustersPerIndexRecord.offset};
}  // namespace BootSectorExtra

constexpr uint64_t kPieceBytes = 0x400000;
constexpr uint64_t kLargestCluster = 2 * kMiB;
constexpr uint64_t kSmallBitmapSectors = 1024;

// A size in the boot sector's signed-byte form: clusters when it is at least one, else -log2 bytes.
uint32_t SizeField(uint64_t bytes, uint64_t clusterBytes) {
    if (bytes >= clusterBytes) return static_cast<uint32_t>(bytes / clusterBytes);
    return static_cast<uint8_t>(-std::countr_zero(bytes));
}

// The running Windows, to choose the boot loader for.
BootTemplate ChooseBootTemplate() {
    DWORD major = 0;
    DWORD minor = 0;
    DWORD build = 0;
    OSVERSIONINFOW reported{};
    reported.dwOSVersionInfoSize = sizeof reported;
    GetVersionExW(&reported);
    const LoadedModule ntdll(TEXT("ntdll.dll"));
    const auto numbers =
        ntdll ? ntdll.Find<entry::RtlGetNtVersionNumbers>("RtlGetNtVersionNumbers") : nullptr;
    if (!ntdll)
        Log("%s: Failed to load ntdll.dll");
    else if (!numbers)
        Log("%s: Failed to get RtlGetNtVersionNumbers");
    if (numbers) {
        numbers(&major, &minor, &build);
        build &= 0x0FFFFFFF;
    } else {
        major = reported.dwMajorVersion;
        minor = reported.dwMinorVersion;
        build = reported.dwBuildNumber;
    }
    Log("%s: Current os version: %d.%d BuildID: %d", major, minor, build);
    if (major >= 10) return BootTemplate::kBootmgr10;
    if (reported.dwMajorVersion < 6 || reported.dwMinorVersion == 0) return BootTemplate::kNtldr;
    return BootTemplate::kBootmgr;
}

// The volume's serial number: a 32-bit value from the local time, in both halves.
uint64_t SerialNumber() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const uint32_t low = now.wMilliseconds + (now.wSecond + now.wMonth) * 100U + now.wDay;
    const uint32_t high = now.wMinute + now.wHour * 100U + now.wYear;
    const uint32_t value = (high << 16) + low;
    return uint64_t{value} << 32 | value;
}

// The request's label, up to its terminator or the end of its field.
std::u16string_view LabelOf(const NtfsFormatParam& param) {
    const auto* label = reinterpret_cast<const char16_t*>(param.label);
    return {label, static_cast<size_t>(std::find(label, label + 64, u'\0') - label)};
}

// A bit array that gives its storage back however its scope ends.
class ScopedBits {
public:
    ScopedBits() = default;
    ScopedBits(const ScopedBits&) = delete;
    ~ScopedBits() { m_bits.Free(); }
    CNtfsBit* operator->() { return &m_bits; }
    MutableByteView View() const { return {m_bits.GetBuffer(), static_cast<size_t>(m_bits.GetByteCount())}; }

private:
    CNtfsBit m_bits;
};

}  // namespace

uint32_t CNtfsFmt::Format(const NtfsFormatParam* param, IProgressCallback* progress) {
    PhaseMeter meter(*progress);
    m_param = param;
    // The buffers of the system files come from the heap; running out of it ends the format as any
    // other failure does, with what is written so far left as it is.
    try {
        return FormatVolume(meter);
    } catch (const std::bad_alloc&) {
        return meter.Fail(kStatusOutOfMemory, "%s: No sufficient memory.");
    }
}

uint32_t CNtfsFmt::FormatVolume(PhaseMeter& meter) {
    IProgressCallback& host = meter.Host();
    host.SetProgress(0);
    if (Refuse(meter)) return 0;
    host.SetProgress(5);

    if (!CheckBadSectors(m_layout, meter)) {
        return meter.Fail(
            kStatusTooManyBadSectors,
            "%s: Failed to format NTFS, because this partition have a great number of the bad cluster.");
    }
    host.SetProgress(30);
    if (!WriteBoot()) {
        return meter.Fail(kStatusBootNotWritten,
                          "%s: Failed to format NTFS, because the data of $Boot was wrote faulty.");
    }
    host.SetProgress(35);
    if (!WriteMftBitmap()) {
        return meter.Fail(kStatusMftBitmapNotWritten,
                          "%s: Failed to format NTFS, because the data of $MFT:$Bitmap was wrote faulty.");
    }
    host.SetProgress(40);
    if (meter.Cancelled()) return 0;
    if (!WriteMft()) {
        return meter.Fail(kStatusMftNotWritten,
                          "%s: Failed to format NTFS, because the data of $MFT was wrote faulty.");
    }
    host.SetProgress(45);
    if (!WriteRootIndex()) {
        return meter.Fail(kStatusRootIndexNotWritten,
                          "%s: Failed to update the data of $Root(Index Records).");
    }
    host.SetProgress(50);
    if (meter.Cancelled()) return 0;
    if (m_layout.bitmap.clusters * m_shape.ClusterBytes() > kSmallBitmapSectors * m_shape.bytesPerSector) {
        if (!WriteLargeBitmap(meter)) {
            return meter.Status() == kStatusCancelled
                       ? 0
                       : meter.Fail(kStatusBitmapNotWritten, "%s: Failed to update the data of $Bitmap.");
        }
    } else if (!WriteSmallBitmap()) {
        return meter.Fail(kStatusBitmapNotWritten, "%s: Failed to update the data of the small $Bitmap.");
    }
    host.SetProgress(90);
    if (meter.Cancelled()) return 0;
    if (!WriteSystemFiles()) return meter.Fail(kStatusMetadataNotWritten);
    host.SetProgress(100);
    return 1;
}

// Everything that can be known to fail before the first write: a request that is not a volume's,
// a partition past the end of its disk, and one too small for the system files.
bool CNtfsFmt::Refuse(PhaseMeter& meter) {
    const uint32_t spc = m_param->sectorsPerCluster;
    CDiskIO disk;
    if (!disk.OpenForReading(m_param->disk, m_param->startSector)) {
        return !meter.Fail(kStatusDiskNotOpened, "%s: Failed to open disk.");
    }
    m_shape = {m_param->sectors, spc, disk.SectorSize(), std::max(1024U, disk.SectorSize())};
    if (spc == 0 || !std::has_single_bit(spc) || m_shape.ClusterBytes() > kLargestCluster) {
        return !meter.Fail(kStatusInvalidParameter, "%s: Invalid sectors per cluster: %d.", spc);
    }
    if (m_param->sectors < 2 || !disk.Holds(0, m_param->sectors)) {
        return !meter.Fail(kStatusInvalidParameter, "%s: The partition does not lie on its disk.");
    }
    m_layout = CalcNtfsLayout(m_shape);
    if (!NtfsLayoutFits(m_layout, m_shape)) {
        return !meter.Fail(kStatusNotEnoughSpace,
                           "%s: Failed to format NTFS, because this partition have not sufficient space.");
    }
    return false;
}

bool CNtfsFmt::OpenVolume(CDiskIO& disk) const {
    return disk.Open(m_param->disk, m_param->startSector) || Fail("%s: Failed to open disk.");
}

bool CNtfsFmt::CheckBadSectors(NtfsFormatLayout& layout, PhaseMeter& meter) {
    CDiskIO disk;
    if (!OpenVolume(disk)) return false;
    const uint32_t sectorBytes = m_shape.bytesPerSector;
    const uint64_t volumeEnd = Sector(m_shape.ClusterCount());

    Bytes front;
    try {
        front.resize(Sector(layout.FrontClusters()) * sectorBytes);
    } catch (const std::bad_alloc&) {
        return Fail("%s: Failed to check $BootData+$MftBitmapData+$MftData because of no sufficient memory.");
    }
    if (!disk.Read(front, Sector(layout.boot.start))) {
        return meter.Fail(kStatusTooManyBadSectors, "%s: A great number of bad cluster was found!");
    }

    const uint64_t middleSectors = Sector(layout.MiddleClusters());
    const uint64_t pieceSectors = kPieceBytes / sectorBytes;
    Bytes piece(std::min(middleSectors, pieceSectors) * sectorBytes);
    uint64_t badSectors = 0;
    for (;;) {
        const uint64_t first = Sector(layout.mftMirr.start) + badSectors * middleSectors;
        std::optional<uint64_t> failed;
        for (uint64_t done = 0; done < middleSectors && !failed; done += pieceSectors) {
            const uint64_t count = std::min(pieceSectors, middleSectors - done);
            if (!disk.Read(MutableByteView(piece).Sub(0, count * sectorBytes), first + done)) {
                failed = first + done;
            }
            if (meter.Cancelled()) return false;
        }
        if (!failed) break;
        ++badSectors;
        Log("%s: The bad sector was found, position:%I64d", *failed);
        if (*failed + 1 + middleSectors > volumeEnd) {
            return meter.Fail(kStatusTooManyBadSectors, "%s: A great number of bad cluster was found!");
        }
        const WString text =
            FormatText(TEXT("%d bad sectors is being found while format this partition."), badSectors);
        meter.SetTexts(text, TEXT("Bad sectors"));
        if (meter.Cancelled()) return false;
    }
    const uint64_t moved = layout.mftMirr.start + badSectors * layout.MiddleClusters();
    if (moved + layout.MiddleClusters() > m_shape.ClusterCount()) {
        return meter.Fail(kStatusNotEnoughSpace,
                          "%s: Failed to format NTFS, because this partition have not sufficient space.");
    }
    if (badSectors != 0) layout.PlaceMiddle(moved);
    return true;
}

bool CNtfsFmt::WriteExtent(const CDiskIO& disk, const NtfsFormatExtent& extent, ByteView bytes) const {
    Bytes clusters(extent.clusters * m_shape.ClusterBytes(), 0);
    MutableByteView(clusters).Put(0, bytes.Sub(0, std::min<uint64_t>(bytes.size(), clusters.size())));
    return disk.Write(clusters, Sector(extent.start));
}

bool CNtfsFmt::WriteBoot() {
    const uint64_t clusterBytes = m_shape.ClusterBytes();
    Bytes boot(m_layout.boot.clusters * clusterBytes, 0);
    MutableByteView(boot).Put(0, BootSectorTemplate(ChooseBootTemplate()));
    const MutableByteView sector(boot);
    const uint32_t spc = m_shape.sectorsPerCluster;
    sector.Set(NtfsBootSector::kBytesPerSector, static_cast<uint16_t>(m_shape.bytesPerSector));
    sector.Set(NtfsBootSector::kSectorsPerCluster,
               static_cast<uint8_t>(spc <= 128 ? spc : 256 - std::countr_zero(spc)));
    sector.Sub(BootSectorExtra::kUnusedBpb).Fill(0);
    sector.Set(Bpb::kMedia, 0xF8);
    sector.Set(Bpb::kFatSize16, 0);
    sector.Set(Bpb::kSectorsPerTrack, m_param->sectorsPerTrack);
    sector.Set(Bpb::kHeads, m_param->heads);
    sector.Set(Bpb::kHiddenSectors, m_param->hiddenSectors);
    sector.Set(Bpb::kTotalSectors32, 0);
    sector.Set(NtfsBootSector::kTotalSectors, m_shape.partitionSectors - 1);
    sector.Set(NtfsBootSector::kMftCluster, m_layout.mft.start);
    sector.Set(NtfsBootSector::kMftMirrCluster, m_layout.mftMirr.start);
    sector.Set(BootSectorExtra::kClustersPerFileRecord, SizeField(m_shape.recordSize, clusterBytes));
    const uint32_t indexField = SizeField(kNtfsIndexRecordBytes, clusterBytes);
    sector.Set(BootSectorExtra::kClustersPerIndexRecord, indexField);
    m_indexBlockUnits = static_cast<int8_t>(indexField) >= 1 ? static_cast<uint8_t>(indexField) : 8;
    sector.Set(NtfsBootSector::kSerialNumber, SerialNumber());

    CDiskIO disk;
    if (!OpenVolume(disk)) return false;
    // A volume with a primary but no backup could not be found again after a damaged start.
    if (!disk.Write(sector.Sub(0, m_shape.bytesPerSector), m_shape.partitionSectors - 1)) {
        return Fail("%s: Failed to write the backup boot sector.");
    }
    return disk.Write(boot, Sector(m_layout.boot.start)) || Fail("%s: Failed to write $Boot Data.");
}

bool CNtfsFmt::WriteMftBitmap() {
    ScopedBits bits;
    if (!bits->Create(static_cast<int64_t>(m_layout.mftBitmap.clusters * m_shape.ClusterBytes() * 8))) {
        return Fail("%s: Failed to create $MFT:$Bitmap.");
    }
    // Records 16 to 23 stay free for the files that the system adds later.
    bits->SetRange(0, 16);
    bits->SetRange(24, kNtfsFormatRecords - 24);
    CDiskIO disk;
    return OpenVolume(disk) && (disk.Write(bits.View(), Sector(m_layout.mftBitmap.start)) ||
                                Fail("%s: Failed to write $MFT:$Bitmap Data."));
}

bool CNtfsFmt::WriteMft() {
    const NtfsSystemVolume volume{m_layout, m_shape, LabelOf(*m_param), m_indexBlockUnits, NowAsFileTime()};
    const Bytes records = BuildSystemRecords(volume);
    if (records.empty()) return false;
    m_mftMirr.assign(records.begin(), records.begin() + static_cast<ptrdiff_t>(m_layout.mftMirr.clusters *
                                                                               m_shape.ClusterBytes()));
    CDiskIO disk;
    return OpenVolume(disk) &&
           (disk.Write(records, Sector(m_layout.mft.start)) || Fail("%s: Failed to write $MFT Data."));
}

bool CNtfsFmt::WriteRootIndex() {
    const NtfsSystemVolume volume{m_layout, m_shape, LabelOf(*m_param), m_indexBlockUnits, NowAsFileTime()};
    CDiskIO disk;
    return OpenVolume(disk) && (WriteExtent(disk, m_layout.rootIndex, BuildRootIndexBlock(volume)) ||
                                Fail("%s: Failed to write IndexRoot Data."));
}

bool CNtfsFmt::WriteSmallBitmap() {
    ScopedBits bits;
    const int64_t allocation = static_cast<int64_t>(m_layout.bitmap.clusters * m_shape.ClusterBytes() * 8);
    if (!bits->Create(allocation)) return false;
    bits->SetRange(static_cast<int64_t>(m_layout.boot.start), static_cast<int64_t>(m_layout.FrontClusters()));
    bits->SetRange(static_cast<int64_t>(m_layout.mftMirr.start),
                   static_cast<int64_t>(m_layout.MiddleClusters()));
    const auto clusters = static_cast<int64_t>(m_shape.ClusterCount());
    bits->SetRange(clusters, allocation - clusters);
    CDiskIO disk;
    return OpenVolume(disk) && (disk.Write(bits.View(), Sector(m_layout.bitmap.start)) ||
                                Fail("%s: Failed to write the $BitmapData."));
}

// Sets the bits of a run of clusters in the bitmap sectors that hold them, keeping the bits that
// those sectors already have: an earlier stage may share a sector or a cluster with this one.
bool CNtfsFmt::WriteBitmapSectors(const CDiskIO& disk, uint64_t firstCluster, uint64_t clusters) const {
    const uint64_t bitsPerSector = uint64_t{m_shape.bytesPerSector} * 8;
    const uint64_t firstSector = firstCluster / bitsPerSector;
    const uint64_t sectors = CeilDiv(firstCluster + clusters, bitsPerSector) - firstSector;
    ScopedBits bits;
    if (!bits->Create(static_cast<int64_t>(sectors * bitsPerSector))) return false;
    const MutableByteView view = bits.View();
    const uint64_t at = Sector(m_layout.bitmap.start) + firstSector;
    bool done = disk.Read(view, at);
    if (done) {
        bits->SetRange(static_cast<int64_t>(firstCluster - firstSector * bitsPerSector),
                       static_cast<int64_t>(clusters));
        done = disk.Write(view, at);
    }
    return done;
}

bool CNtfsFmt::WriteLargeBitmap(PhaseMeter& meter) {
    CDiskIO disk;
    if (!OpenVolume(disk)) return false;
    IProgressCallback& host = meter.Host();
    const uint64_t clusterBytes = m_shape.ClusterBytes();
    const uint64_t allocationBytes = m_layout.bitmap.clusters * clusterBytes;
    Bytes zeros(std::min(kPieceBytes, allocationBytes), 0);
    const int scale = host.GetScale();
    const int base = host.GetProgress() * (scale != 0 ? 100 / scale : 1);
    const uint64_t pieces = CeilDiv(allocationBytes, kPieceBytes);
    for (uint64_t piece = 0; piece < pieces; ++piece) {
        const uint64_t offset = piece * kPieceBytes;
        const uint64_t bytes = std::min(kPieceBytes, allocationBytes - offset);
        if (!disk.Write(ByteView(zeros).Sub(0, bytes),
                        Sector(m_layout.bitmap.start) + offset / m_shape.bytesPerSector)) {
            return Fail("%s: Failed to write $BitmapData.");
        }
        host.SetProgress(base + static_cast<int>((piece + 1) * 40 / pieces));
        if (meter.Cancelled()) return false;
    }
    if (!WriteBitmapSectors(disk, m_layout.boot.start, m_layout.FrontClusters())) {
        return Fail("%s: Failed to the stage 1 of the $BitmapData.");
    }
    if (!WriteBitmapSectors(disk, m_layout.mftMirr.start, m_layout.MiddleClusters())) {
        return Fail("%s: Failed to write the stage 2 of the $BitmapData.");
    }
    const uint64_t clusters = m_shape.ClusterCount();
    if (!WriteBitmapSectors(disk, clusters, allocationBytes * 8 - clusters)) {
        return Fail("%s: Failed to write the last cluster of $Bitmap data area.");
    }
    return true;
}

bool CNtfsFmt::WriteSystemFiles() {
    CDiskIO disk;
    if (!OpenVolume(disk)) return false;
    if (!WriteExtent(disk, m_layout.mftMirr, m_mftMirr)) return Fail("%s: Failed to write $MFTMirrData.");

    const Bytes log(std::min(kPieceBytes, m_layout.logFile.bytes), 0xFF);
    for (uint64_t offset = 0; offset < m_layout.logFile.bytes; offset += kPieceBytes) {
        const uint64_t bytes = std::min(kPieceBytes, m_layout.logFile.bytes - offset);
        if (!disk.Write(ByteView(log).Sub(0, bytes),
                        Sector(m_layout.logFile.start) + offset / m_shape.bytesPerSector)) {
            return Fail("%s: Failed to write $$LogFileData.");
        }
    }
    if (!WriteExtent(disk, m_layout.attrDef, AttrDefTable()))
        return Fail("%s: Failed to write $AttrDefData.");
    if (!WriteExtent(disk, m_layout.rootSecurity, RootSecurityDescriptor()))
        return Fail("%s: Failed to write $RootSDData.");
    if (!WriteExtent(disk, m_layout.sds, SecureDescriptorStream()))
        return Fail("%s: Failed to write $SecureSDSData.");
    return WriteExtent(disk, m_layout.upCase, UpCaseTable()) || Fail("%s: Failed to write $UpcaseData.");
}

}  // namespace lostpart
