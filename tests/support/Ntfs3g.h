// What ntfs-3g, a reader that we did not write, sees in an NTFS volume image, and changes made to
// the image through it.
#pragma once

#include <string>
#include <vector>

#include "Base/Bytes.h"
#include "Ntfs/Records/DataRun.h"

namespace lostpart::test::ntfs3g {

// Makes a volume image with mkntfs. Sizes are in bytes.
void MakeVolume(const std::string& path, uint32_t sectorSize, uint32_t clusterSize, uint64_t startSector);

// A record of the $MFT with its update sequence undone.
Bytes ReadRecord(const std::string& volume, uint64_t record);

// The extents of the unnamed attribute of a type, in VCN order; a sparse extent has LCN -1.
std::vector<DataRun> ReadRuns(const std::string& volume, uint64_t record, uint32_t type);
// The runs of $BadClus's $Bad stream.
std::vector<DataRun> ReadBadClusterRuns(const std::string& volume);

uint64_t FreeClusters(const std::string& volume);
uint64_t ClusterCount(const std::string& volume);

// Writes a file in the root directory, one cluster at a time, keeping the cluster after each one
// taken until the end so that no two pieces touch: so many pieces give the file an attribute list.
// Answers the file's record number.
uint64_t WriteFragmentedFile(const std::string& volume, const std::string& name, uint32_t pieces);
// The same for a file of this content, each cluster of it a piece.
uint64_t WriteFragmentedFile(const std::string& volume, const std::string& name, ByteView content);

// Writes a fragmented file whose base record holds as many runs as it can without an attribute list:
// a run that grows by a byte no longer fits, or fits in the aligned end of the attribute.
uint64_t WriteFullRecordFile(const std::string& volume, const std::string& name);

// Marks the free clusters of a stretch in use, so that ntfs-3g puts what it writes next elsewhere;
// answers them, to be released before the volume is judged.
std::vector<DataRun> TakeFreeClusters(const std::string& volume, uint64_t first, uint64_t end);
void ReleaseClusters(const std::string& volume, const std::vector<DataRun>& runs);

// Makes a directory in the root, and so many empty files both in it and in the root.
void MakeDirectoryAndFiles(const std::string& volume, const std::string& directory, uint32_t files);

// Writes the unnamed data of one record over that of another, which is at least as long and keeps its
// clusters.
void CopyData(const std::string& volume, uint64_t from, uint64_t to);

// Writes a file in the root directory whose data is the content at the offset, with a hole before it.
// Answers the file's record number.
uint64_t WriteFile(const std::string& volume, const std::string& name, ByteView content, uint64_t at = 0);

// Marks free clusters bad: they join the $Bad stream of $BadClus and are taken in the bitmap.
void MarkBadClusters(const std::string& volume, uint64_t lcn, uint64_t count);

// Gives a record an attribute list that names the attributes it holds.
void AddAttributeList(const std::string& volume, uint64_t record);

// The unnamed data of a record.
Bytes ReadData(const std::string& volume, uint64_t record);

// Writes a file in the root directory whose unnamed data is compressed; answers its record number.
uint64_t WriteCompressedFile(const std::string& volume, const std::string& name, ByteView content);
bool IsCompressed(const std::string& volume, uint64_t record);

// The records that hold a file's attributes: the base record and those that its attribute list names.
std::vector<uint64_t> RecordsOf(const std::string& volume, uint64_t record);

// How many records the $MFT's bitmap marks in use.
uint64_t RecordsInUse(const std::string& volume);

}  // namespace lostpart::test::ntfs3g
