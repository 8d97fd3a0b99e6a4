// Volumes laid out so that a move meets its hard cases: records that no longer fit when their runs
// change, a $MFT at odd clusters, data in a volume's last cluster, bad clusters inside and outside the
// new volume.
#include "Ntfs/ResizeMove/MoveFixture.h"

namespace lostpart::test {
namespace {

class DemandingVolumesTest : public MoveFixture {
protected:
    // Files whose base records are full of runs, each name of another length so that the records end
    // at different places in their last aligned bytes.
    std::vector<uint64_t> WriteFullRecordFiles() {
        std::vector<uint64_t> records;
        for (const char* name : {"f", "full", "fullfile", "full record file"}) {
            records.push_back(Keep(ntfs3g::WriteFullRecordFile(volume.Path(), name)));
            EXPECT_EQ(ntfs3g::RecordsOf(volume.Path(), records.back()).size(), 1U) << name;
        }
        return records;
    }

    // Files of random data until at most so many clusters are free; each takes half of what
    // is left, as ntfs-3g refuses a write that needs most of the free space among small gaps.
    void FillUpTo(uint64_t leftClusters) {
        const uint32_t clusterSize = ClusterSize();
        for (uint32_t index = 0; index < 24; ++index) {
            const uint64_t free = ntfs3g::FreeClusters(volume.Path());
            if (free <= leftClusters + 16) return;
            const uint64_t clusters = (free - leftClusters) / 2;
            Keep(ntfs3g::WriteFile(volume.Path(), "filler" + std::to_string(index),
                                   RandomBytes(clusters * clusterSize, 50 + index)));
        }
    }

    // Fills records 16 to 63, which ntfs-3g leaves free (it gives files records from 64 on), with
    // copies of a small file that no directory names, as a volume whose low records all hold files
    // has them. From then on the only free records of the $MFT's bitmap lie beyond its initialized
    // size. Only on a volume that mkntfs left as it was.
    void TakeLowRecords() {
        const std::string path = volume.Path();
        ASSERT_EQ(ntfs3g::RecordsInUse(path), 19U);  // 0 to 15 and 24 to 26
        const uint64_t tiny = Keep(ntfs3g::WriteFile(path, "tiny", Bytes(10, 0x33)));
        ASSERT_EQ(tiny, 64U);
        Bytes record = ntfs3g::ReadRecord(path, tiny);
        for (uint32_t number = 16; number < 64; ++number) {
            if (number >= 24 && number <= 26) continue;
            MutableByteView(record).Set(FileRecordHeader::kRecordNumber, number);
            ntfs3g::WriteRecord(path, number, record);
        }
        const std::vector<DataRun> runs = ntfs3g::ReadRuns(path, 0, AttributeType::kBitmap);
        ASSERT_FALSE(runs.empty());
        volume.Write(static_cast<uint64_t>(runs.front().lcn) * ClusterSize() + 2, Bytes(6, 0xFF));
        ASSERT_EQ(ntfs3g::RecordsInUse(path), 65U);
    }

    uint32_t ClusterSize() const {
        return uint32_t{volume.Get(NtfsBootSector::kSectorsPerCluster)} * kMoveSector;
    }

    // How many of the files are held by more records in the moved volume than before.
    size_t FilesThatGrew(const std::vector<uint64_t>& records) const {
        const Image result = disk.Extract(newStart * kMoveSector, newSectors * kMoveSector);
        size_t grew = 0;
        for (const uint64_t record : records)
            grew += ntfs3g::RecordsOf(result.Path(), record).size() > 1 ? 1 : 0;
        return grew;
    }
};

// Moving the start back by 2048 clusters of 512 bytes makes the first LCN of a file at the volume's
// end one byte longer: a record full of runs overflows and the file gets an attribute list. The $MFT
// is written anew when the new volume has room for it, and rewritten where it lies when it has not.
TEST_F(DemandingVolumesTest, AHeadMoveRebuildsTheFilesWhoseRecordsOverflow) {
    struct Case {
        const char* what;
        int64_t shift;
        uint64_t sectors;
        bool nearlyFull;
    };
    for (const Case& c :
         {Case{"$MFT written anew", -2048, 34816, false}, Case{"$MFT in place", -2048, 34816, true}}) {
        SCOPED_TRACE(c.what);
        MakeVolume(512);
        Age(Aging::kAged);
        const auto taken = ntfs3g::TakeFreeClusters(volume.Path(), 0, 30720);
        const std::vector<uint64_t> full = WriteFullRecordFiles();
        ntfs3g::ReleaseClusters(volume.Path(), taken);
        if (c.nearlyFull) {
            // A $MFT larger than all the free space of the new volume.
            std::vector<std::string> names;
            for (uint32_t i = 0; i < 3000; ++i) names.push_back("entry " + std::to_string(i));
            ntfs3g::CreateEntries(volume.Path(), ntfs3g::kRootDirectory, names, false);
            FillUpTo(2400);
        }
        PutOnDisk();
        progress = RecordingProgress();
        const size_t logBefore = LogText().size();
        ASSERT_EQ(Move(c.shift, c.sectors), kStatusSuccess) << LogText();
        EXPECT_TRUE(LogNames("rmtOnlyHeadMove", logBefore)) << LogText().substr(logBefore);
        // After the analysis, the head move keeps cancel on only while it writes the $MFT anew.
        ASSERT_GE(progress.cancelable.size(), 3U);
        EXPECT_EQ(progress.cancelable[2], c.nearlyFull ? 0 : 1);
        ExpectSound();
        EXPECT_GE(FilesThatGrew(full), 1U) << "no record overflowed";
    }
}

// A $MFT that grows into free space that begins at an odd cluster of 512 bytes: each of its records of
// 1024 bytes begins in the second half of a 1024-byte stretch of the volume, and the packed copy still
// finds and converts every one.
TEST_F(DemandingVolumesTest, ACopyConvertsAMftWhoseRunsBeginAtOddClusters) {
    MakeVolume(512);
    Age(Aging::kAged);
    const std::vector<DataRun> mft = ntfs3g::ReadRuns(volume.Path(), 0, AttributeType::kData);
    const uint64_t end = static_cast<uint64_t>(mft.back().lcn) + mft.back().count;
    // Free clusters are left only from an odd one on: three, one taken, and some hundreds more.
    const uint64_t odd = (end | 1) + 2;
    auto taken = ntfs3g::TakeFreeClusters(volume.Path(), 0, odd);
    const auto after = ntfs3g::TakeFreeClusters(volume.Path(), odd + 3, odd + 4);
    ASSERT_EQ(after.size(), 1U);
    taken.push_back(after.front());
    for (const DataRun& run : ntfs3g::TakeFreeClusters(volume.Path(), odd + 800, UINT64_MAX))
        taken.push_back(run);
    ntfs3g::MakeDirectoryAndFiles(volume.Path(), "crowd", 100);
    ntfs3g::ReleaseClusters(volume.Path(), taken);
    const std::vector<DataRun> grown = ntfs3g::ReadRuns(volume.Path(), 0, AttributeType::kData);
    ASSERT_TRUE(std::any_of(grown.begin(), grown.end(), [](const DataRun& run) { return run.lcn % 2 == 1; }))
        << "no run of the $MFT begins at an odd cluster";
    PutOnDisk();
    ASSERT_EQ(Move(8192, 32768), kStatusSuccess) << LogText();
    EXPECT_TRUE(LogNames("rmtCopyAndRecombine")) << LogText();
    ExpectSound();
}

// A volume of 32769 sectors counts 32768, a whole number of clusters: its last cluster holds data that
// a bound of (sectors - 1) / cluster would leave behind.
TEST_F(DemandingVolumesTest, ACopyKeepsTheDataInTheLastCluster) {
    constexpr uint64_t kSectors = 32769;
    struct Case {
        const char* type;
        int64_t shift;
        uint64_t sectors;
    };
    for (const Case& c : {Case{"rmtCloneWhole", 32776, kSectors}, Case{"rmtCopyAll", 16384, 65536},
                          Case{"rmtCopyAndRecombine", 2048, 49152}}) {
        SCOPED_TRACE(c.type);
        MakeVolume(4096, kSectors);
        Age(Aging::kAged);
        const uint64_t last = ntfs3g::ClusterCount(volume.Path()) - 1;
        ASSERT_EQ(last, 4095U);
        const auto taken = ntfs3g::TakeFreeClusters(volume.Path(), 0, last);
        const uint64_t file = Keep(ntfs3g::WriteFile(volume.Path(), "last", RandomBytes(4096, 11)));
        ntfs3g::ReleaseClusters(volume.Path(), taken);
        ASSERT_THAT(ntfs3g::ReadRuns(volume.Path(), file, AttributeType::kData),
                    testing::ElementsAre(DataRun{static_cast<int64_t>(last), 0, 1}));
        PutOnDisk();
        const size_t logBefore = LogText().size();
        ASSERT_EQ(Move(c.shift, c.sectors), kStatusSuccess) << LogText();
        EXPECT_TRUE(LogNames(c.type, logBefore)) << LogText().substr(logBefore);
        ExpectSound();
    }
}

// Mapping pairs for runs in VCN order, each number in as few bytes as its sign allows, padded to 8.
Bytes MappingPairs(const std::vector<DataRun>& runs) {
    const auto bytesOf = [](int64_t value) {
        Bytes bytes;
        for (;;) {
            bytes.push_back(static_cast<uint8_t>(value));
            value >>= 8;
            const bool negative = (bytes.back() & 0x80) != 0;
            if ((value == 0 && !negative) || (value == -1 && negative)) return bytes;
        }
    };
    Bytes pairs;
    int64_t previous = 0;
    for (const DataRun& run : runs) {
        const Bytes count = bytesOf(static_cast<int64_t>(run.count));
        const Bytes lcn = bytesOf(run.lcn - previous);
        previous = run.lcn;
        pairs.push_back(static_cast<uint8_t>(lcn.size() << 4 | count.size()));
        pairs.insert(pairs.end(), count.begin(), count.end());
        pairs.insert(pairs.end(), lcn.begin(), lcn.end());
    }
    pairs.resize((pairs.size() + 8) / 8 * 8, 0);
    return pairs;
}

// Gives the unnamed $DATA of a record, which must be its last attribute, these runs in place of its own.
void SetDataRuns(const std::string& volume, uint64_t number, const std::vector<DataRun>& runs) {
    Bytes record = ntfs3g::ReadRecord(volume, number);
    const MutableByteView view(record);
    uint32_t at = view.Get(FileRecordHeader::kFirstAttribute);
    while (view.Get(Field<uint32_t>{at}) != AttributeType::kData) at += view.Get(Field<uint32_t>{at + 4});
    const MutableByteView data = view.From(at);
    ASSERT_EQ(data.Get(AttributeHeader::kNameLength), 0);
    ASSERT_EQ(data.Get(Field<uint32_t>{data.Get(AttributeHeader::kLength)}), AttributeType::kEnd);
    const Bytes pairs = MappingPairs(runs);
    const uint32_t length =
        data.Get(AttributeHeader::kMappingPairsOffset) + static_cast<uint32_t>(pairs.size());
    ASSERT_LE(at + length + 8, record.size());
    data.Put(data.Get(AttributeHeader::kMappingPairsOffset), pairs);
    data.Set(AttributeHeader::kLength, length);
    data.Set(Field<uint32_t>{length}, AttributeType::kEnd);
    data.Set(Field<uint32_t>{length + 4}, 0);
    view.Set(FileRecordHeader::kBytesInUse, at + length + 8);
    ntfs3g::WriteRecord(volume, number, record);
}

// The first run of at least so many free clusters at or after an LCN.
uint64_t FreeClustersAt(const std::string& volume, uint64_t lcn, uint64_t count) {
    const auto runs = ntfs3g::TakeFreeClusters(volume, lcn, lcn + 512);
    ntfs3g::ReleaseClusters(volume, runs);
    for (const DataRun& run : runs) {
        if (run.count >= count) return static_cast<uint64_t>(run.lcn);
    }
    ADD_FAILURE() << "no free clusters after " << lcn;
    return 0;
}

// Bad clusters under the copy and the partial moves, inside and outside the new volume: the checkers
// accept the result, and every bad run left in it marks a place on the disk that was bad before.
TEST_F(DemandingVolumesTest, BadClustersStayWhereTheDiskIsBad) {
    struct Case {
        const char* type;
        int64_t shift;
        uint64_t sectors;
        uint64_t near;  // an LCN of the old volume near which four clusters go bad
    };
    const Case cases[] = {
        {"rmtCloneWhole", 32768, 32768, 1000},  // all outside: the new volume is apart from the old
        {"rmtCopyAll", 8192, 49152, 3000},
        {"rmtCopyPartiallyWithAllChange", 2048, 24576, 3500},  // outside
        {"rmtCopyPartially", 0, 16384, 1500},                  // inside
    };
    badClusters = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " near " + std::to_string(c.near));
        MakeVolume();
        Age(Aging::kAged);
        const uint64_t bad = FreeClustersAt(volume.Path(), c.near, 4);
        ntfs3g::MarkBadClusters(volume.Path(), bad, 4);
        PutOnDisk();
        const size_t logBefore = LogText().size();
        ASSERT_EQ(Move(c.shift, c.sectors), kStatusSuccess) << LogText();
        EXPECT_TRUE(LogNames(c.type, logBefore)) << LogText().substr(logBefore);
        ExpectSound();
        const Image result = disk.Extract(newStart * kMoveSector, newSectors * kMoveSector);
        const uint64_t firstBad = kStart + bad * 8;  // sectors of the disk
        for (const DataRun& run : RealBadRuns(result.Path())) {
            const uint64_t first = newStart + static_cast<uint64_t>(run.lcn) * 8;
            EXPECT_GE(first, firstBad);
            EXPECT_LE(first + run.count * 8, firstBad + 32);
        }
    }
}

// The boot sector finds $MFTMirr by its first cluster alone. A mirror in two pieces, the second
// beyond the new end, would be left in pieces by a move that leaves the rest where it is: refused
// before any write.
TEST_F(DemandingVolumesTest, AMirrorInTwoPiecesIsRefusedBeforeAnyWrite) {
    MakeVolume(512);
    const std::string path = volume.Path();
    const std::vector<DataRun> mirror =
        ntfs3g::ReadRuns(path, NTFSRESIZEMOVE::kRecordMftMirr, AttributeType::kData);
    ASSERT_EQ(mirror.size(), 1U);
    const auto first = static_cast<uint64_t>(mirror[0].lcn);
    const uint64_t rest = mirror[0].count - 1;
    ASSERT_GE(rest, 1U);
    // All of the mirror after its first cluster goes near the end of the volume.
    constexpr uint64_t kTail = 30000;
    constexpr uint64_t kNewSectors = 24576;
    ASSERT_THAT(ntfs3g::TakeFreeClusters(path, kTail, kTail + rest),
                testing::ElementsAre(DataRun{static_cast<int64_t>(kTail), 0, rest}));
    const std::vector<DataRun> split = {{static_cast<int64_t>(first), 0, 1},
                                        {static_cast<int64_t>(kTail), 1, rest}};
    SetDataRuns(path, NTFSRESIZEMOVE::kRecordMftMirr, split);
    volume.Write(kTail * kMoveSector, volume.Read((first + 1) * kMoveSector, rest * kMoveSector));
    ntfs3g::ReleaseClusters(path, {DataRun{static_cast<int64_t>(first + 1), 0, rest}});
    volume.FillWithPattern((first + 1) * kMoveSector, rest * kMoveSector);
    ASSERT_EQ(ntfs3g::ReadRuns(path, NTFSRESIZEMOVE::kRecordMftMirr, AttributeType::kData), split);
    // Data inside the new volume, so much that the move rewrites the volume where it lies instead of
    // copying it or writing a new $MFT.
    const auto taken = ntfs3g::TakeFreeClusters(path, kNewSectors - 512, UINT64_MAX);
    Keep(ntfs3g::WriteFile(path, "filler", RandomBytes(9000 * kMoveSector, 1)));
    Keep(ntfs3g::WriteFile(path, "more", RandomBytes(7500 * kMoveSector, 2)));
    ntfs3g::ReleaseClusters(path, taken);
    PutOnDisk();
    ExpectVolume(kStart, kVolumeSectors);

    const uint64_t writes = drive->writes;
    EXPECT_EQ(Move(0, kNewSectors), kStatusNoFittingFreePieces) << LogText();
    EXPECT_TRUE(LogNames("rmtCopyPartially")) << LogText();
    EXPECT_EQ(drive->writes, writes);
    EXPECT_EQ(disk.Digest(), before.Digest());
}

// Every record below the $MFT's initialized size is taken, and those of its bitmap beyond are free:
// none of them may hold the new records of the files that overflow. The head move finds that out
// before its first write, also where it would rewrite the $MFT in place.
TEST_F(DemandingVolumesTest, AHeadMoveWithoutFreeRecordsIsRefusedBeforeAnyWrite) {
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "$MFT in place" : "$MFT written anew");
        MakeVolume(512);
        TakeLowRecords();
        const auto taken = ntfs3g::TakeFreeClusters(volume.Path(), 0, 30720);
        WriteFullRecordFiles();
        ntfs3g::ReleaseClusters(volume.Path(), taken);
        if (inPlace) {
            std::vector<std::string> names;
            for (uint32_t i = 0; i < 3000; ++i) names.push_back("entry " + std::to_string(i));
            ntfs3g::CreateEntries(volume.Path(), ntfs3g::kRootDirectory, names, false);
            FillUpTo(2400);
        }
        PutOnDisk();
        ExpectVolume(kStart, kVolumeSectors);
        progress = RecordingProgress();
        const size_t logBefore = LogText().size();
        const uint64_t writes = drive->writes;
        EXPECT_EQ(Move(-2048, 34816), kStatusMetadataStepFailed) << LogText().substr(logBefore);
        EXPECT_TRUE(LogNames("rmtOnlyHeadMove", logBefore)) << LogText().substr(logBefore);
        EXPECT_THAT(LogText().substr(logBefore), testing::HasSubstr("Failed to rebuild file record"));
        // Cancel stays off when the $MFT would be rewritten where it lies.
        ASSERT_GE(progress.cancelable.size(), 3U);
        EXPECT_EQ(progress.cancelable[2], inPlace ? 0 : 1);
        EXPECT_EQ(drive->writes, writes);
        EXPECT_EQ(disk.Digest(), before.Digest());
    }
}

// Moving the start back by 2048 clusters of 512 bytes gives $Bitmap a ninth cluster. The head gives
// room for it, but the new $MFT takes the longest free runs first: once it has the head and eight-
// cluster pieces of the rest, no nine free clusters are left together. Refused before any write.
TEST_F(DemandingVolumesTest, AHeadMoveWhoseNewMftLeavesNoRoomForTheBitmapIsRefusedBeforeAnyWrite) {
    MakeVolume(512);
    const std::string path = volume.Path();
    std::vector<DataRun> gaps;
    for (uint64_t lcn = 6000; gaps.size() < 31; lcn += 100) {
        const auto taken = ntfs3g::TakeFreeClusters(path, lcn, lcn + 8);
        ASSERT_THAT(taken, testing::ElementsAre(DataRun{static_cast<int64_t>(lcn), 0, 8}));
        gaps.push_back(taken.front());
    }
    // Thirty-one gaps of eight clusters stay free, and a $MFT that a few hundred files more make
    // longer than the head's 2032 free clusters (2048 less the new boot area) but shorter than those
    // and 24 of the gaps; all else is taken.
    const auto mftClusters = [&] {
        uint64_t clusters = 0;
        for (const DataRun& run : ntfs3g::ReadRuns(path, 0, AttributeType::kData)) clusters += run.count;
        return clusters;
    };
    for (uint32_t batch = 0; mftClusters() < 2040; ++batch) {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < 32; ++i) names.push_back("entry " + std::to_string(batch * 32 + i));
        ntfs3g::CreateEntries(path, ntfs3g::kRootDirectory, names, false);
    }
    // Then smaller and smaller files, as the free space left lies in small pieces.
    FillUpTo(4000);
    for (uint32_t index = 0; ntfs3g::FreeClusters(path) >= 9; ++index) {
        const uint64_t clusters = ntfs3g::FreeClusters(path) >= 72 ? 64 : 4;
        Keep(ntfs3g::WriteFile(path, "pad" + std::to_string(index),
                               RandomBytes(clusters * kMoveSector, index)));
    }
    ASSERT_GT(mftClusters(), 2048U);
    ASSERT_LT(mftClusters(), 2032U + 24 * 8);
    ntfs3g::ReleaseClusters(path, gaps);
    PutOnDisk();
    ExpectVolume(kStart, kVolumeSectors);

    const size_t logBefore = LogText().size();
    const uint64_t writes = drive->writes;
    EXPECT_EQ(Move(-2048, 34816), kStatusNoFittingFreePieces) << LogText().substr(logBefore);
    EXPECT_TRUE(LogNames("rmtOnlyHeadMove", logBefore)) << LogText().substr(logBefore);
    EXPECT_THAT(LogText().substr(logBefore), testing::HasSubstr("No room for $Bitmap"));
    EXPECT_EQ(drive->writes, writes);
    EXPECT_EQ(disk.Digest(), before.Digest());
}

}  // namespace
}  // namespace lostpart::test
