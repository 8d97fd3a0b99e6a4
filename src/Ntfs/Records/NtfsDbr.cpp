/*
 * Checks and decodes the NTFS boot sector and follows it to the first $MFT record. Parse turns the
 * raw fields into sizes in bytes, LocateFirstMftRecord turns those into a sector and a size, and
 * CheckMft reads that place to see whether a file record is there. Sectors found this way count
 * from the volume's first, so a disk must be opened through OpenVolumeForReading, which sets that
 * base, before they are read.
 */
#include "Ntfs/Records/NtfsDbr.h"

#include <new>

#include "Ntfs/Records/MftFile.h"

namespace lostpart {
namespace {

// A size byte of 0 means the default; a negative one is the binary logarithm of the size in bytes;
// a positive one counts clusters.
uint32_t RecordSize(int8_t sizeByte, uint32_t clusterBytes, uint32_t defaultSize) {
    if (sizeByte == 0) return defaultSize;
    // A byte of -10 gives 1 << 10 = 1024 bytes, while 2 with clusters of 4096 bytes gives 8192.
    // The remainder keeps the shift below the 32 bits of the type, even for -128.
    if (sizeByte < 0) return uint32_t{1} << (-int{sizeByte} % 32);
    return static_cast<uint32_t>(sizeByte) * clusterBytes;
}

// A null sector reads as 512 zeros, which lack the OEM id and so count as not NTFS. The caller
// owns the zeros because the returned view points into them.
ByteView BootSectorBytes(const uint8_t* sector, Bytes& zeros) {
    if (sector) return {sector, NtfsBootSector::kSize};
    zeros.assign(NtfsBootSector::kSize, 0);
    return zeros;
}

}  // namespace

bool CNtfsDBR::IsValid(ByteView sector) {
    using namespace NtfsBootSector;
    const uint8_t clusterByte = sector.Get(kSectorsPerCluster);
    return sector.Text(kOemId) == kOemIdValue && sector.Get(kReservedSectors) == 0 &&
           sector.Get(kBytesPerSector) % 512 == 0 &&
           (clusterByte >= 240 || std::has_single_bit(clusterByte)) &&
           sector.Get(kSignature) == kSignatureValue;
}

NtfsDbrInfo CNtfsDBR::Parse(ByteView sector) {
    using namespace NtfsBootSector;
    NtfsDbrInfo info{};
    info.bytesPerSector = sector.Get(kBytesPerSector);
    info.mftCluster = sector.Get(kMftCluster);
    info.mftMirrCluster = sector.Get(kMftMirrCluster);
    info.totalSectors = sector.Get(kTotalSectors);
    info.sectorsPerCluster = sector.Get(kSectorsPerCluster);
    const ByteView oemId = sector.Sub(kOemId);
    std::copy(oemId.begin(), oemId.end(), info.oemId);
    // A cluster byte of 240 or more makes this 0, and a positive size byte then gives a record
    // size of 0, which LocateFirstMftRecord refuses.
    const uint32_t clusterBytes = info.bytesPerSector * SectorsPerCluster(info);
    info.fileRecordSize = RecordSize(sector.Get(kClustersPerFileRecord), clusterBytes, 1024);
    info.indexRecordSize = RecordSize(sector.Get(kClustersPerIndexRecord), clusterBytes, 4096);
    info.serialNumber = sector.Get(kSerialNumber);
    return info;
}

uint32_t CNtfsDBR::IsValidDBR(const uint8_t* sector) {
    Bytes zeros;
    return IsValid(BootSectorBytes(sector, zeros));
}

void CNtfsDBR::ParseDBR(const uint8_t* sector, NtfsDbrInfo* out) {
    Bytes zeros;
    *out = Parse(BootSectorBytes(sector, zeros));
}

// A disk that cannot be read is no evidence against the volume, so only a sector that is not NTFS and
// a first record that is no file record answer 0.
uint32_t CNtfsDBR::CheckMft(const uint8_t* sector, uint32_t disk, uint64_t startSector, HANDLE volume) {
    CDiskIO io;
    if (!OpenVolumeForReading(io, disk, startSector, volume)) {
        Log("%s: Open disk faulty!");
        return 1;
    }
    Bytes zeros;
    const ByteView bootSector = BootSectorBytes(sector, zeros);
    if (bootSector.Text(NtfsBootSector::kOemId) != NtfsBootSector::kOemIdValue) return 0;

    const auto place = LocateFirstMftRecord(Parse(bootSector), io.SectorSize());
    if (!place) return Fail("%s: ######## Partition: %I64d, Invalid mft file. ############", startSector);
    Bytes record(place->size);
    if (!io.Read(record, place->sector)) {
        Log("%s: $MFT start sector was read faulty!");
        return 1;
    }
    if (!CMftFile::IsValidRecord(record)) {
        return Fail("%s: ######## Partition: %I64d, Invalid mft file. ############", startSector);
    }
    return 1;
}

bool OpenVolumeForReading(CDiskIO& disk, uint32_t number, uint64_t start, HANDLE volume) {
    return IsValidHandle(volume) ? disk.Borrow(volume) : disk.OpenForReading(number, start);
}

std::optional<uint64_t> ClusterToSector(const NtfsDbrInfo& info, uint64_t cluster) {
    return CheckedMultiply(cluster, SectorsPerCluster(info));
}

std::optional<MftRecordPlace> LocateFirstMftRecord(const NtfsDbrInfo& info, uint32_t sectorSize) {
    const auto sector = ClusterToSector(info, info.mftCluster);
    const uint32_t size = info.fileRecordSize;
    // The record must be whole sectors because the disk is read by sectors: 1024 bytes on a disk
    // with sectors of 4096 leave a remainder of 1024 and are refused.
    if (!sector || !IsSupportedRecordSize(size) || size % sectorSize != 0) return {};
    return MftRecordPlace{*sector, size};
}

std::optional<Bytes> ReadBootSector(const CDiskIO& disk) {
    // The buffer is at least one sector of the disk, 4096 bytes on a disk with such sectors, since
    // a read cannot take only the first 512.
    Bytes sector(std::max<size_t>(disk.SectorSize(), NtfsBootSector::kSize));
    if (sector.size() % disk.SectorSize() != 0 || !disk.Read(sector, 0)) return {};
    return sector;
}

uint32_t GetNtfsFileRecordSize(uint32_t disk, uint64_t start, HANDLE volume) {
    CDiskIO io;
    if (!OpenVolumeForReading(io, disk, start, volume)) return kSmallestFileRecord;
    const auto sector = ReadBootSector(io);
    if (!sector) return kSmallestFileRecord;
    const uint32_t size = CNtfsDBR::Parse(*sector).fileRecordSize;
    return IsSupportedRecordSize(size) ? size : kSmallestFileRecord;
}

}  // namespace lostpart

// Null when memory runs out, as nothing is thrown. The object goes by its own Release, which
// deletes it.
INtfsDBR* CreateNtfsDBR() { return new (std::nothrow) lostpart::CNtfsDBR; }
