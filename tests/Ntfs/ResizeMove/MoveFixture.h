// A disk with one NTFS volume that mkntfs made and ntfs-3g filled, moved by the resize-move engine and
// judged by tools that we did not write: ntfsresize, ntfsfix and ntfs-3g's reading of every file.
#pragma once

#include <cctype>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "Ntfs/NtfsStd.h"
#include "Ntfs/Records/FileRecord.h"
#include "Ntfs/Records/NtfsDbr.h"
#include "Ntfs/ResizeMove/NtfsResizeMove.h"
#include "Ntfs/ResizeMove/Records/DataRunArray.h"
#include "support/Command.h"
#include "support/MachineTest.h"
#include "support/Ntfs3g.h"
#include "support/Ntfs3gTree.h"
#include "support/RecordingProgress.h"

namespace lostpart::test {

constexpr uint32_t kMoveSector = 512;

// What the volume holds before a move.
enum class Aging {
    kFresh,    // as mkntfs left it
    kAged,     // files of every kind
    kCrowded,  // the same, and so many records that the $MFT grows in pieces between data
};

// The volume begins at kStart of a disk with room for every move in these tests; the disk, and the
// free clusters of the volume, hold a pattern without zeros, which hides neither missing nor stray writes.
class MoveFixture : public MachineTest {
protected:
    static constexpr uint64_t kStart = 4096;  // sectors; room for a move down
    static constexpr uint64_t kVolumeSectors = 32768;
    static constexpr uint64_t kDiskSectors = kStart + 3 * kVolumeSectors;

    // One piece of content that a move must keep: the unnamed data, or a named stream, of a record.
    struct Kept {
        uint64_t record;
        std::string stream;
        Bytes data;
    };

    // A new volume of so many sectors (mkntfs keeps the last for the backup boot sector).
    void MakeVolume(uint32_t clusterSize = 4096, uint64_t sectors = kVolumeSectors) {
        volumeSectors = sectors;
        volume = Image(sectors * kMoveSector);
        ntfs3g::MakeVolume(volume.Path(), kMoveSector, clusterSize, kStart);
        kept.clear();
        root.clear();
    }

    // Files of every kind that a move must keep: resident, fragmented, sparse, compressed, with a named
    // stream, with a second name, with an attribute list, deleted ones, and a directory of small files.
    void Age(Aging aging) {
        if (aging == Aging::kFresh) return;
        const std::string path = volume.Path();
        if (aging == Aging::kCrowded) ntfs3g::MakeDirectoryAndFiles(path, "crowd", 1100);
        const uint64_t small = Keep(ntfs3g::WriteFile(path, "small", Bytes(300, 0x42)));
        std::vector<uint64_t> data;
        for (uint32_t i = 0; i < 8; ++i) {
            const std::string name = "data" + std::to_string(i);
            data.push_back(ntfs3g::WriteFile(path, name, RandomBytes((60 + 37 * uint64_t{i}) * kKiB, i)));
        }
        Keep(ntfs3g::WriteFile(path, "sparse", RandomBytes(9000, 99), 300 * kKiB));
        Keep(ntfs3g::WriteFragmentedFile(path, "fragmented", 90));
        Keep(ntfs3g::WriteFragmentedFile(path, "listed", 600));
        Bytes text;
        for (uint32_t line = 0; text.size() < 96 * kKiB; ++line) {
            const std::string words = "line " + std::to_string(line) + " of a file that compresses well\n";
            text.insert(text.end(), words.begin(), words.end());
        }
        const uint64_t compressed = Keep(ntfs3g::WriteCompressedFile(path, "compressed", text));
        EXPECT_TRUE(ntfs3g::IsCompressed(path, compressed));
        ntfs3g::WriteStream(path, small, "summary", RandomBytes(20 * kKiB, 7));
        ntfs3g::WriteStream(path, data[1], "tag", Bytes(40, 0x17));
        ntfs3g::MakeDirectoryAndFiles(path, "folder", 20);
        ntfs3g::Link(path, data[0], ntfs3g::kRootDirectory, "data0 again");
        ntfs3g::Remove(path, ntfs3g::kRootDirectory, {"data3"});
        data.erase(data.begin() + 3);
        for (const uint64_t record : data) Keep(record);
        KeepStream(small, "summary");
        KeepStream(data[1], "tag");
    }

    // Reads what the record holds now, to compare it after the move.
    uint64_t Keep(uint64_t record) {
        kept.push_back({record, "", ntfs3g::ReadData(volume.Path(), record)});
        return record;
    }
    void KeepStream(uint64_t record, const std::string& stream) {
        kept.push_back({record, stream, ntfs3g::ReadStream(volume.Path(), record, stream)});
    }

    // Puts the volume at kStart of the patterned disk, and keeps a copy of the disk.
    void PutOnDisk() {
        root = ntfs3g::ReadDirectory(volume.Path(), ntfs3g::kRootDirectory);
        disk.FillWithPattern();
        disk.Insert(kStart * kMoveSector, volume);
        before = disk.Clone();
        if (drive == nullptr) drive = &Attach(disk, kMoveSector);
    }

    // Through the engine's entry: answers its status.
    int Move(int64_t shift, uint64_t sectors) {
        newStart = static_cast<uint64_t>(static_cast<int64_t>(kStart) + shift);
        newSectors = sectors;
        return NTFSRESIZEMOVE::ResizeMovePartition(0, kStart, newStart, static_cast<int64_t>(sectors),
                                                   static_cast<int64_t>(volumeSectors), newStart, &progress);
    }

    // Through the NTFS object, as a host calls it: answers 1 for success.
    int MoveVolume(int64_t shift, uint64_t sectors) {
        newStart = static_cast<uint64_t>(static_cast<int64_t>(kStart) + shift);
        newSectors = sectors;
        NtfsResizeParam param{};
        param.disk = 0;
        param.startSector = kStart;
        param.oldSectors = volumeSectors;
        param.volumeSectors = volumeSectors;
        param.newStartSector = newStart;
        param.newSectors = sectors;
        param.hiddenSectors = newStart;
        return GetNtfsStd()->ResizeMove(&param, &progress);
    }

    // The log of the last move names the type.
    bool LogNames(const std::string& type, size_t from = 0) const {
        const std::string log = LogText().substr(from);
        const size_t at = log.find(": " + type);
        return at != std::string::npos && std::isspace(static_cast<unsigned char>(log[at + 2 + type.size()]));
    }

    // The checkers accept the volume where the last move put it, every file and stream reads back
    // whole, and nothing outside the old and the new volume changed.
    void ExpectSound() const { ExpectSound(newStart, newSectors); }
    void ExpectSound(uint64_t start, uint64_t sectors) const {
        ExpectVolume(start, sectors);
        ExpectOutsideUnchanged(start, sectors);
    }

    void ExpectVolume(uint64_t start, uint64_t sectors) const {
        const Image result = disk.Extract(start * kMoveSector, sectors * kMoveSector);
        std::vector<std::string> resize = {"ntfsresize", "--info", "--force", "--no-action", result.Path()};
        if (badClusters) resize.insert(resize.begin() + 1, "-b");
        const CommandResult info = RunCommand(resize);
        EXPECT_EQ(info.exitCode, 0) << info.output;
        EXPECT_THAT(info.output, testing::Not(testing::HasSubstr("ERROR"))) << info.output;
        const CommandResult fix = RunCommand({"ntfsfix", "-n", result.Path()});
        EXPECT_EQ(fix.exitCode, 0) << fix.output;
        const uint32_t clusterSectors = result.Get(NtfsBootSector::kSectorsPerCluster);
        EXPECT_EQ(ntfs3g::ClusterCount(result.Path()), (sectors - 1) / clusterSectors);
        for (const Kept& piece : kept) {
            const Bytes now = piece.stream.empty()
                                  ? ntfs3g::ReadData(result.Path(), piece.record)
                                  : ntfs3g::ReadStream(result.Path(), piece.record, piece.stream);
            EXPECT_EQ(now, piece.data) << "record " << piece.record << " " << piece.stream;
        }
        EXPECT_EQ(ntfs3g::ReadDirectory(result.Path(), ntfs3g::kRootDirectory), root);
        EXPECT_EQ(result.Read(0, kMoveSector), result.Read((sectors - 1) * kMoveSector, kMoveSector))
            << "backup boot sector";
    }

    void ExpectOutsideUnchanged(uint64_t start, uint64_t sectors) const {
        const uint64_t first = std::min(start, kStart) * kMoveSector;
        const uint64_t end = std::max(start + sectors, kStart + volumeSectors) * kMoveSector;
        EXPECT_EQ(disk.Digest(0, first), before.Digest(0, first)) << "before the volumes";
        EXPECT_EQ(disk.Digest(end, disk.Size() - end), before.Digest(end, before.Size() - end))
            << "after the volumes";
        if (start > kStart + volumeSectors) {
            const uint64_t gap = (kStart + volumeSectors) * kMoveSector;
            EXPECT_EQ(disk.Digest(gap, start * kMoveSector - gap),
                      before.Digest(gap, start * kMoveSector - gap))
                << "between the volumes";
        }
    }

    // The runs of $BadClus's $Bad stream that are not sparse, read from its record.
    static std::vector<DataRun> RealBadRuns(const std::string& path) {
        const Bytes record = ntfs3g::ReadRecord(path, 8);
        const ByteView view(record);
        for (uint32_t at = view.Get(FileRecordHeader::kFirstAttribute); at + 16 < record.size();) {
            const ByteView attribute = view.From(at);
            const uint32_t length = attribute.Get(AttributeHeader::kLength);
            if (attribute.Get(AttributeHeader::kType) == AttributeType::kEnd || length == 0) break;
            if (attribute.Get(AttributeHeader::kType) == AttributeType::kData &&
                attribute.Get(AttributeHeader::kNameLength) == 4 && !IsResident(attribute)) {
                NTFSRESIZEMOVE::DataRunArray runs;
                EXPECT_TRUE(
                    runs.Decode(attribute.Sub(attribute.Get(AttributeHeader::kMappingPairsOffset), length)));
                std::vector<DataRun> real;
                for (const DataRun& run : runs.Runs()) {
                    if (!run.IsSparse()) real.push_back(run);
                }
                return real;
            }
            at += length;
        }
        ADD_FAILURE() << "no $Bad";
        return {};
    }

    Image volume{kVolumeSectors * kMoveSector};
    const Image disk{kDiskSectors * kMoveSector};
    Image before{kMoveSector};
    sim::Drive* drive = nullptr;
    uint64_t volumeSectors = kVolumeSectors;
    uint64_t newStart = kStart;
    uint64_t newSectors = kVolumeSectors;
    std::vector<Kept> kept;
    std::vector<std::pair<std::string, bool>> root;
    bool badClusters = false;
    RecordingProgress progress;
};

}  // namespace lostpart::test
