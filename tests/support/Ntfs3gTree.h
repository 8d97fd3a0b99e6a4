// Names made through ntfs-3g: in the POSIX namespace, as Linux writes them, hard links, named streams,
// and removals; aged volumes, and all that ntfs-3g reads in one.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Base/Bytes.h"

namespace lostpart::test::ntfs3g {

constexpr uint64_t kRootDirectory = 5;

// Makes the files, or the directories, in a directory in one mount; answers their record numbers.
std::vector<uint64_t> CreateEntries(const std::string& volume, uint64_t directory,
                                    const std::vector<std::string>& names, bool directories);

// Gives a record another name in a directory.
void Link(const std::string& volume, uint64_t record, uint64_t directory, const std::string& name);

// Removes the names from a directory, and the files when they have no other.
void Remove(const std::string& volume, uint64_t directory, const std::vector<std::string>& names);

// Adds a named data stream of this content to a record.
void WriteStream(const std::string& volume, uint64_t record, const std::string& stream, ByteView content);
Bytes ReadStream(const std::string& volume, uint64_t record, const std::string& stream);

// What ntfs-3g lists in a directory, without the system files and the DOS names: each name with
// whether it is a directory.
std::vector<std::pair<std::string, bool>> ReadDirectory(const std::string& volume, uint64_t directory);

// Fills a fresh volume as years of use would: nested directories, long and non-ASCII names, empty,
// resident, sparse and deleted files, a named stream, a hard link, fragmented files spread over the
// volume, a file with an attribute list and a fragmented $MFT. About `fill` of the volume ends in use.
void AgeVolume(const std::string& volume, double fill, uint32_t seed);

// Writes so many files of random sizes around the mean into directories of 500, and removes every
// third, so that the volume ages; for benchmarks.
void FillVolume(const std::string& volume, uint32_t files, uint64_t meanBytes, uint32_t seed);

// Makes so many empty files in the root while every free cluster below the fraction of the volume is
// taken, so that $MFT grows past it.
void GrowMftPast(const std::string& volume, double fraction, uint32_t files);

// Every stream of every file by its path and stream name ("dir/file" and "dir/file:name"), and every
// directory with an empty content ("dir/").
std::map<std::string, Bytes> ReadAllContent(const std::string& volume);

}  // namespace lostpart::test::ntfs3g
