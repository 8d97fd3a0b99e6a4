/*
 * Reads and writes NTFS file records through CMft on a simulated drive and compares the results
 * with what ntfs-3g finds in the same volume image. A reader loads the runs of $MFT into a cache
 * that lives outside the reader, and record numbers become sectors through those runs. The cache
 * can outlive its reader, so the parameterized fixture empties it after each test. Later tests
 * cover a copy on a second disk, and files, $MFT among them, whose runs are spread over extension
 * records.
 */
#include "Ntfs/Records/AttrList.h"
#include "Ntfs/Records/DataRunList.h"
#include "Ntfs/Records/Mft.h"
#include "NtfsDisk.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

using testing::ElementsAreArray;
using testing::HasSubstr;

Bytes Restored(const CMftFile& record) { return {record.GetBuffer().begin(), record.GetBuffer().end()}; }

class MftTest : public MachineTest, public testing::WithParamInterface<NtfsGeometry> {
protected:
    // The run cache is reached through free functions, not through a reader, so runs left by one
    // geometry would otherwise still be there for the next test.
    ~MftTest() override { ClearMftRunCache(); }

    // Declared before the drive because members are built in order and Attach needs the finished
    // disk image.
    const NtfsDisk ntfs{GetParam()};
    sim::Drive& drive = Attach(ntfs.disk, GetParam().sectorSize);
};

INSTANTIATE_TEST_SUITE_P(Geometries, MftTest, testing::ValuesIn(kNtfsGeometries));

TEST_P(MftTest, ReadsRecordsByNumberAsNtfs3gDoes) {
    CMft mft;
    ASSERT_TRUE(mft.Init(0, ntfs.start, true, true));
    EXPECT_THAT(GetMftRunCache(), ElementsAreArray(ntfs3g::ReadRuns(ntfs.volume.Path(), 0, 0x80)));
    // The cache counts in sectors per cluster: 64 KiB clusters on 512-byte sectors give 128, and
    // 128 * 512 is the cluster size again.
    EXPECT_EQ(GetMftRunCacheSpc() * GetParam().sectorSize, GetParam().clusterSize);

    CMftFile record;
    ASSERT_TRUE(mft.ReadFileRecord(0, record));
    // Taken after the first read has filled the reader's window, so the sweep over records 0 to 11
    // must add no read of the drive.
    const uint64_t readsOfTheWindow = drive.reads;
    for (uint64_t number = 0; number < 12; ++number) {
        ASSERT_TRUE(mft.ReadFileRecord(number, record)) << number;
        EXPECT_TRUE(record.IsValid());
        EXPECT_EQ(record.GetRecordNumber(), number);
        EXPECT_EQ(Restored(record), ntfs3g::ReadRecord(ntfs.volume.Path(), number)) << number;
    }
    EXPECT_EQ(drive.reads, readsOfTheWindow) << "one window serves a sweep";

    // The last run's end is the length of $MFT in clusters. Converted to records it is the first
    // number past the end: with 4096-byte clusters and 1024-byte records, 64 clusters hold records
    // 0 to 255, and 256 must be refused.
    const uint64_t records = GetMftRunCache().back().vcn + GetMftRunCache().back().count;
    EXPECT_FALSE(mft.ReadFileRecord(records * GetParam().clusterSize / mft.RecordSize(), record));
}

TEST_P(MftTest, ReadsSystemRecordsFromEitherCopy) {
    // The third argument is false, so no runs are loaded; system records have to be found without
    // the run cache.
    CMft mft(0, ntfs.start, false, false);
    CMftFile record;
    // Records 0 to 3 are the ones that $MFTMirr is sure to duplicate, so both copies must give the
    // same content.
    for (const bool mirror : {false, true}) {
        for (uint64_t number = 0; number < 4; ++number) {
            ASSERT_TRUE(mft.ReadSystemRecord(number, record, mirror)) << number;
            EXPECT_EQ(Restored(record), ntfs3g::ReadRecord(ntfs.volume.Path(), number)) << number;
        }
    }
    EXPECT_FALSE(mft.ReadSystemRecord(29, record, false));
    EXPECT_THAT(LogText(), HasSubstr("Cannot read none Metafile Record."));
}

TEST_P(MftTest, WritesARecordWhereItWasRead) {
    CMft mft(0, ntfs.start, true, true);
    CMftFile record;
    ASSERT_TRUE(mft.ReadFileRecord(5, record));
    // The count of used bytes doubles as the offset of the first unused byte, so flipping bits
    // there leaves every attribute intact.
    const uint64_t inUse = record.GetBuffer().Get(FileRecordHeader::kBytesInUse);
    record.GetBuffer()[inUse] ^= 0x5A;  // past the end marker, where nothing reads
    Bytes image(mft.RecordSize());
    // The buffer holds the record with its sector ends restored; the disk needs the form with the
    // update sequence in place, which is what goes into the image.
    ASSERT_TRUE(record.GetFixedupRecord(image));
    const Bytes before = ntfs.disk.Read(0, ntfs.disk.Size());
    ASSERT_TRUE(mft.WriteFileRecord(5, image));
    const Bytes after = ntfs.disk.Read(0, ntfs.disk.Size());
    size_t changed = 0;
    // Each comparison adds 0 or 1. A total of 1 shows that the record went back to its own place
    // and that the conversion to disk form altered nothing else.
    for (size_t at = 0; at < before.size(); ++at) changed += before[at] != after[at];
    EXPECT_EQ(changed, 1U);

    machine.driverLoaded = false;
    EXPECT_FALSE(mft.WriteFileRecord(5, image)) << "writing needs the driver";
}

// A copy's $MFT is read and written on the target disk, by a layout of its own.
TEST_P(MftTest, ReadsAndWritesTheTargetsRecords) {
    // The volume lies at 2 MiB here and at 1 MiB on the source. With 512-byte sectors that is
    // sector 4096 against 2048, so using the wrong start would miss the record.
    const Image target(ntfs.disk.Size() + kMiB);
    target.FillWithPattern();
    target.Insert(2 * kMiB, ntfs.volume);
    const uint64_t targetStart = 2 * kMiB / GetParam().sectorSize;
    const sim::Drive& targetDrive = Attach(target, GetParam().sectorSize);

    CMft mft(0, ntfs.start, true, true);
    mft.SetTarget(1, targetStart, -1, 0);
    // The target's run list is separate from the shared cache: setting it empty must leave the
    // source's runs in the cache.
    mft.SetRunList({});
    EXPECT_THAT(GetMftRunCache(), ElementsAreArray(ntfs3g::ReadRuns(ntfs.volume.Path(), 0, 0x80)));
    CMftFile record;
    ASSERT_TRUE(mft.ReadFileRecordEx(5, record));
    EXPECT_EQ(Restored(record), ntfs3g::ReadRecord(ntfs.volume.Path(), 5));
    // Taking off the source's start leaves the record's offset within the volume, and adding the
    // target's start gives its place in the copy.
    EXPECT_EQ(mft.GetRecordSector(5, 1, targetStart),
              MftRecordToSector(5, 0, ntfs.start, INVALID_HANDLE_VALUE).value() - ntfs.start + targetStart);

    record.GetBuffer()[record.GetBuffer().Get(FileRecordHeader::kBytesInUse)] ^= 0x5A;
    Bytes image(mft.RecordSize());
    ASSERT_TRUE(record.GetFixedupRecord(image));
    // The source's digest catches a write that lands on the wrong disk, and the count of target
    // writes shows that the record went out in one piece.
    const uint64_t sourceDigest = ntfs.disk.Digest();
    ASSERT_TRUE(mft.WriteFileRecordEx(5, image));
    EXPECT_EQ(ntfs.disk.Digest(), sourceDigest);
    EXPECT_EQ(targetDrive.writes, 1U);
    CMftFile written;
    // Dropped first so that the next read has to fetch the written record from the disk.
    mft.ClearCache();
    ASSERT_TRUE(mft.ReadFileRecordEx(5, written));
    EXPECT_EQ(Restored(written), Restored(record));
}

// The run cache belongs to one volume at a time.
TEST_P(MftTest, EmptiesTheRunCacheWhenAsked) {
    {
        // With false as the last argument the runs stay cached after the reader is gone; the later
        // reader with true takes them along when its scope ends.
        CMft reader(0, ntfs.start, true, false);
        EXPECT_FALSE(GetMftRunCache().empty());
    }
    EXPECT_FALSE(GetMftRunCache().empty()) << "kept for the next reader";
    const auto start = GetMftStartSector(0, ntfs.start, nullptr, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(start);
    // Record 1 follows record 0 directly: a 1024-byte record takes two 512-byte sectors, a
    // 4096-byte record one 4096-byte sector.
    EXPECT_EQ(MftRecordToSector(1, 0, ntfs.start, INVALID_HANDLE_VALUE),
              *start + (GetParam().sectorSize == 4096 ? 1 : 2));
    { CMft reader(0, ntfs.start, true, true); }
    EXPECT_TRUE(GetMftRunCache().empty());
    // Without cached runs the lookup still succeeds but yields the start of $MFT for record 9 too,
    // so a caller must load the runs before it relies on a sector.
    EXPECT_EQ(MftRecordToSector(9, 0, ntfs.start, INVALID_HANDLE_VALUE), start)
        << "every record at the start";
    CMft systemOnly(0, ntfs.start, false, false);
    EXPECT_TRUE(GetMftRunCache().empty());
}

// A file of many pieces has its runs in extension records that its attribute list names.
class AttrListTest : public MftTest {
protected:
    uint64_t MakeFile(uint32_t pieces) const {
        const uint64_t number = ntfs3g::WriteFragmentedFile(ntfs.volume.Path(), "pieces", pieces);
        // ntfs-3g changes the volume image alone; without this step the attached disk would still
        // hold the volume without the file.
        ntfs.Refresh();
        return number;
    }
};

// Parameters belong to a suite, not to its base class, so this fixture needs its own list.
INSTANTIATE_TEST_SUITE_P(Geometries, AttrListTest,
                         testing::Values(NtfsGeometry{512, 512}, NtfsGeometry{512, 4096},
                                         NtfsGeometry{4096, 4096}));

TEST_P(AttrListTest, WalksTheAttributesOfEveryListedRecord) {
    const uint64_t number = MakeFile(GetParam().sectorSize == 4096 ? 2000 : 600);  // more than a record holds
    CMft mft(0, ntfs.start, true, true);
    CMftFile record;
    ASSERT_TRUE(mft.ReadFileRecord(number, record));

    // Takes the cluster size from the run cache, so the reader above has to be set up first.
    CAttrList list(0, ntfs.start, GetMftRunCacheSpc(), INVALID_HANDLE_VALUE);
    ASSERT_TRUE(list.Init(record.GetBuffer()));
    ASSERT_TRUE(list.HasAttrList());
    ASSERT_GT(list.GetCount(), 3U);
    EXPECT_EQ(list.GetEntry(list.GetCount()), nullptr);

    // The data's pieces, each with its own first VCN, make the runs that ntfs-3g maps.
    std::vector<DataRun> runs;
    const uint32_t pieces = record.GetAttributeCount(AttributeType::kData);
    EXPECT_GE(pieces, 2U);
    for (uint32_t piece = 0; piece < pieces; ++piece) {
        // The search can move the record on to an extension record, as the check of the current
        // record number below shows, so each piece is decoded before the next is looked up.
        const ByteView data = record.FindNthAttribute(AttributeType::kData, piece);
        CDataRunList decoded;
        ASSERT_TRUE(decoded.Init(data));
        ASSERT_GT(decoded.GetRunCount(), 0U);
        for (DataRun run : decoded.Runs()) {
            // Decoded runs count from the start of their own piece. In a piece that starts at VCN
            // 300, a run at 0 belongs at 300 of the file.
            run.vcn += data.Get(AttributeHeader::kStartingVcn);
            runs.push_back(run);
        }
    }
    EXPECT_THAT(runs, ElementsAreArray(ntfs3g::ReadRuns(ntfs.volume.Path(), number, 0x80)));
    EXPECT_GT(record.ListedRecords().size(), 1U);
    EXPECT_NE(record.GetCurrentRecordNumber(), number) << "the last piece is in an extension record";

    CMftFile alone;
    ASSERT_TRUE(mft.ReadFileRecord(number, alone));
    // Limits the search to the base record: some data pieces drop out, while the attribute list
    // itself is still found there.
    alone.SetSingleRecord();
    EXPECT_LT(alone.GetAttributeCount(AttributeType::kData), pieces);
    EXPECT_NE(alone.FindAttribute(AttributeType::kAttributeList).size(), 0U);
}

using MftListTest = MachineTest;

// An $MFT whose data lies in so many pieces that record 0 has an attribute list: a fragmented file
// holding a copy of the $MFT's data takes the place of record 0. Its first piece is found at the
// start of $MFT, and each later one through the runs read before it.
TEST_F(MftListTest, LoadsTheRunsOfAnMftWithAnAttributeList) {
    // One sector per cluster, so a 1024-byte record needs two clusters and can be split between
    // two runs.
    const NtfsDisk ntfs({512, 512});
    const uint64_t file = ntfs3g::WriteFragmentedFile(ntfs.volume.Path(), "mft", 600);
    ntfs3g::CopyData(ntfs.volume.Path(), 0, file);
    std::vector<Bytes> records;
    // Read before record 0 is replaced, as the expected content of the records found through the
    // new runs.
    for (uint64_t number = 0; number < 12; ++number)
        records.push_back(ntfs3g::ReadRecord(ntfs.volume.Path(), number));
    const auto runs = ntfs3g::ReadRuns(ntfs.volume.Path(), file, 0x80);
    const auto mft = ntfs3g::ReadRuns(ntfs.volume.Path(), 0, 0x80);
    ntfs.Refresh();
    const uint64_t first = ntfs.Byte(static_cast<uint64_t>(mft.front().lcn));
    // A record takes two clusters here, so half the first run's count is the number of records in
    // it. The file's own record must be among them for the plain offset below to reach it.
    ASSERT_LT(file, mft.front().count / 2);
    // Changes the disk and not the volume image. From here on record 0 describes the fragmented
    // file, whose data is the copy of $MFT.
    ntfs.disk.Write(first, ntfs.disk.Read(first + file * 1024, 1024));
    Attach(ntfs.disk);

    CMft reader(0, ntfs.start, true, true);
    EXPECT_THAT(GetMftRunCache(), ElementsAreArray(runs));
    CMftFile record;
    for (const uint64_t number : {1, 2, 4, 5, 6, 7, 8, 9, 10, 11}) {  // $Volume changes at every mount
        ASSERT_TRUE(reader.ReadFileRecord(number, record)) << number;
        EXPECT_EQ(Restored(record), records[number]) << number;
    }

    // Each record lies across two pieces of one cluster, and is written back in two halves.
    ASSERT_TRUE(reader.ReadFileRecord(7, record));
    // Byte 1000 lies in the second 512-byte half and clear of that sector's last two bytes, which
    // the update sequence uses on disk.
    record.GetBuffer()[1000] ^= 0x5A;
    Bytes image(1024);
    ASSERT_TRUE(record.GetFixedupRecord(image));
    ASSERT_TRUE(reader.WriteFileRecord(7, image));
    // A new reader has no window from before the write, so it shows what reached the disk.
    CMft again(0, ntfs.start, true, true);
    CMftFile written;
    ASSERT_TRUE(again.ReadFileRecord(7, written));
    EXPECT_EQ(Restored(written), Restored(record));
}

}  // namespace
}  // namespace lostpart::test
