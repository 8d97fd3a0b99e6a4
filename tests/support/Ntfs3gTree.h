// Names made through ntfs-3g: in the POSIX namespace, as Linux writes them, hard links, named streams,
// and removals.
#pragma once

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

}  // namespace lostpart::test::ntfs3g
