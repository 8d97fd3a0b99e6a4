/*
 * Shrinks, extends and copies aged NTFS volumes on attached disk images and checks the outcome
 * from outside the resize code. A request built by Param or CopyParam goes through Resize to the
 * NtfsStd instance, while host records statuses, messages and polls. A success is judged by a
 * sound volume, file contents equal to those read beforehand and digests of the sectors around it;
 * a refusal is judged by its status and an unchanged disk. The disk, host and fault settings live
 * for a whole test, so a loop that damages or resizes the volume in place inserts it again before
 * the next round, and fault settings are switched off by hand.
 */
#include "AgedNtfs.h"
#include "Include/DiskIO.h"
#include "Ntfs/NtfsStd.h"
#include "Ntfs/Records/NtfsDbr.h"

namespace lostpart::test {
namespace {

using testing::IsEmpty;

class ResizeFixture : public AgedDiskTest {
protected:
    // The base is built first, so aged.volume exists when its files are read. They are read from
    // the volume's own image and not from the disk, which leaves tests free to damage or overwrite
    // the disk and still compare with the original. The fill decides how far a volume can shrink:
    // at 0.55 a shrink to 0.7 has room, one to 0.3 is refused as too full.
    explicit ResizeFixture(NtfsGeometry shape, double fill = 0.55)
        : AgedDiskTest(shape, 2, fill), expected(ntfs3g::ReadAllContent(aged.volume.Path())) {}

    // Braces zero the fields not set here, so copy is 0, which means in place, and volumeName is
    // empty. A test that needs anything else changes the returned value.
    NtfsResizeParam Param(uint64_t newSectors) const {
        NtfsResizeParam param{};
        param.disk = 0;
        param.startSector = start;
        param.oldSectors = volumeSectors;
        param.volumeSectors = volumeSectors;
        param.newSectors = newSectors;
        param.sectorsPerCluster = ClusterSectors();
        param.source = INVALID_HANDLE_VALUE;
        return param;
    }

    // Starts from the in-place request, so the source is described the same way in both kinds of
    // run. Target positions are in sectors of the disk, not of the volume.
    NtfsResizeParam CopyParam(uint64_t newSectors, uint64_t targetStart, uint32_t targetDisk = 0) const {
        NtfsResizeParam param = Param(newSectors);
        param.copy = 1;
        param.targetDisk = targetDisk;
        param.targetStart = targetStart;
        return param;
    }

    // Takes the request by value and passes the address of that copy, so one request can be run
    // many times without a former run showing in it. The result is 1 on success and 0 on failure;
    // a useShared of 1 picks the shared instance, whose state outlives the call.
    int Resize(NtfsResizeParam param, uint32_t useShared = 0) {
        return GetNtfsStd()->Resize(&param, &host, useShared, 0);
    }

    // The volume of so many sectors at a place is sound and has every file of the aged one.
    void ExpectSound(const Image& image, uint64_t at, uint64_t sectors) const {
        // Cutting the volume out puts its boot sector at offset 0 of an image of its own, where
        // the ntfs3g helpers can open it by path. With the wrong size or place the judgement would
        // fail even after a good resize.
        const Image volume = image.Extract(at * sectorSize, sectors * sectorSize);
        EXPECT_EQ(JudgeNtfs(volume), "");
        EXPECT_THAT(DifferentFiles(expected, ntfs3g::ReadAllContent(volume.Path())), IsEmpty());
    }

    // Nothing outside [first, first + sectors) of the disk changed.
    struct Outside {
        // A reference, so Unchanged digests the disk as it is at that moment. The object must be
        // made before the resize and must not outlive the image.
        const Image& image;
        uint64_t first;
        uint64_t end;
        uint64_t before;
        uint64_t after;
        // Members are initialised in the order of their declaration, and the digests use first and
        // end, so those two must stay declared ahead of them. The sector size is passed in because
        // a nested struct has no access to the fixture's own members.
        Outside(const Image& disk, uint64_t from, uint64_t to, uint32_t sectorSize)
            : image(disk),
              first(from * sectorSize),
              end(to * sectorSize),
              before(disk.Digest(0, first)),
              after(disk.Digest(end, disk.Size() - end)) {}
        bool Unchanged() const {
            return image.Digest(0, first) == before && image.Digest(end, image.Size() - end) == after;
        }
    };

    // Rounds down to a whole sector but not to a cluster: 0.7 of 10001 sectors gives 7000,
    // whatever the cluster size. The same part gives the same number each time, so tests call it
    // again instead of keeping the result.
    uint64_t Sectors(double part) const {
        return static_cast<uint64_t>(static_cast<double>(volumeSectors) * part);
    }

    std::map<std::string, Bytes> expected;
};

class NtfsResizeTest : public ResizeFixture, public testing::WithParamInterface<NtfsGeometry> {
protected:
    NtfsResizeTest() : ResizeFixture(GetParam()) {}
};

TEST_P(NtfsResizeTest, ShrinksInPlace) {
    // The range is the old volume and not the new size, because a shrink may still write between
    // the new end and the old one.
    const Outside outside(disk, start, start + volumeSectors, sectorSize);
    const uint64_t size = Sectors(0.7);
    ASSERT_EQ(Resize(Param(size)), 1) << LogText();
    EXPECT_THAT(host.statuses, IsEmpty());
    EXPECT_TRUE(outside.Unchanged());
    ExpectSound(disk, start, size);
}

TEST_P(NtfsResizeTest, ExtendsInPlace) {
    const uint64_t size = Sectors(1.6);
    // Here the range is the new, larger size, since the added sectors now belong to the volume.
    const Outside outside(disk, start, start + size, sectorSize);
    ASSERT_EQ(Resize(Param(size), 1), 1) << LogText();
    EXPECT_TRUE(outside.Unchanged());
    ExpectSound(disk, start, size);
}

TEST_P(NtfsResizeTest, CopiesAtEverySize) {
    for (const double part : {0.7, 1.0, 1.3}) {
        // Sixteen sectors past the end of the source, so source and target cannot overlap at any
        // of the three sizes.
        const uint64_t target = start + volumeSectors + 16;
        const uint64_t size = Sectors(part);
        const Outside outside(disk, target, target + size, sectorSize);
        // Taken anew in each round. The source is not inserted again between rounds, so a copy
        // that altered it would also spoil the rounds after it.
        const uint64_t source = disk.Digest(0, target * sectorSize);
        host = RecordingProgress();
        ASSERT_EQ(Resize(CopyParam(size, target)), 1) << part << LogText();
        EXPECT_TRUE(outside.Unchanged()) << part;
        EXPECT_EQ(disk.Digest(0, target * sectorSize), source) << part;
        ExpectSound(disk, target, size);
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, NtfsResizeTest, testing::ValuesIn(kRelocationGeometries));

class NtfsResizeCases : public ResizeFixture {
protected:
    NtfsResizeCases() : ResizeFixture({512, 4096}) {}
};

// mkntfs puts $MFTMirr and $LogFile in the middle of the volume.
class NtfsResizeBelowTheMiddle : public ResizeFixture, public testing::WithParamInterface<NtfsGeometry> {
protected:
    // Filled to only 0.2, since the volume is cut to less than half and its files must still fit.
    NtfsResizeBelowTheMiddle() : ResizeFixture(GetParam(), 0.2) {}
};

TEST_P(NtfsResizeBelowTheMiddle, MovesTheMirrorAndTheLogInPlaceAndToATarget) {
    // Just short of the middle, so what mkntfs placed there lies past the new end and has to move.
    const uint64_t size = Sectors(0.48);
    const uint64_t target = start + volumeSectors + 16;
    // The copy comes first because it leaves the source whole for the shrink that follows. In the
    // other order there would be no full-size volume left to copy.
    ASSERT_EQ(Resize(CopyParam(size, target)), 1) << LogText();
    ExpectSound(disk, target, size);
    // The finished copy lies outside this range, so the check also shows that the shrink does not
    // touch it.
    const Outside outside(disk, start, start + volumeSectors, sectorSize);
    ASSERT_EQ(Resize(Param(size)), 1) << LogText();
    EXPECT_TRUE(outside.Unchanged());
    ExpectSound(disk, start, size);
    // The boot sector is read back from the disk, and its mirror cluster is turned into sectors to
    // compare with the new size. The earlier boot can still supply the cluster size, as a resize
    // keeps it.
    const NtfsDbrInfo moved = CNtfsDBR::Parse(disk.Read(start * sectorSize, sectorSize));
    EXPECT_LT(moved.mftMirrCluster * SectorsPerCluster(boot), size);
}

// Clusters of one sector at both sector sizes, and of 65536 / 512 = 128 sectors.
INSTANTIATE_TEST_SUITE_P(Volumes, NtfsResizeBelowTheMiddle,
                         testing::Values(NtfsGeometry{512, 512}, NtfsGeometry{4096, 4096},
                                         NtfsGeometry{512, 65536}));

TEST_F(MachineTest, MovesTheDataOfMftInPlaceAndToATarget) {
    NtfsDisk ntfs({512, 4096});
    ntfs3g::AgeVolume(ntfs.volume.Path(), 0.2, 11);
    ntfs3g::GrowMftPast(ntfs.volume.Path(), 0.6, 3000);
    // Record 0 is $MFT and 0x80 its data attribute, so these runs tell where the file records lie.
    const auto mft = ntfs3g::ReadRuns(ntfs.volume.Path(), 0, 0x80);
    const uint32_t spc = 8;
    const uint64_t size = ntfs.VolumeSectors() / 2;
    // The end of the last run, in sectors. If it lay below the new size, a resize that cannot move
    // $MFT would pass unnoticed, so the test stops here.
    ASSERT_GT((mft.back().lcn + mft.back().count) * spc, size) << "the fixture has $MFT past the new end";
    const auto expected = ntfs3g::ReadAllContent(ntfs.volume.Path());
    // Room for the first MiB, the source, a gap of 8 sectors and a target of half the volume.
    const Image disk(3 * ntfs.volume.Size() + 2 * kMiB);
    disk.FillWithPattern();
    disk.Insert(kMiB, ntfs.volume);
    Attach(disk);
    NtfsResizeParam param{};
    param.startSector = kMiB / 512;
    param.oldSectors = param.volumeSectors = ntfs.VolumeSectors();
    param.newSectors = size;
    param.sectorsPerCluster = spc;
    param.source = INVALID_HANDLE_VALUE;
    RecordingProgress progress;
    // The copy goes first and leaves the source intact, so the shrink in the second round still
    // has $MFT past the new end.
    for (const bool copy : {true, false}) {
        param.copy = copy ? 1 : 0;
        param.targetStart = param.startSector + ntfs.VolumeSectors() + 8;
        ASSERT_EQ(GetNtfsStd()->Resize(&param, &progress, 0, 0), 1) << copy << LogText();
        const Image volume = disk.Extract((copy ? param.targetStart : param.startSector) * 512, size * 512);
        EXPECT_EQ(JudgeNtfs(volume), "") << copy;
        EXPECT_THAT(DifferentFiles(expected, ntfs3g::ReadAllContent(volume.Path())), IsEmpty()) << copy;
    }
}

// The user is told in the caller's name of the volume, or "volume" without one, and so is the log.
TEST_F(NtfsResizeCases, RefusesAVolumeTooFullBeforeTheFirstWrite) {
    const std::string advice =
        " has too much file fragment, please defragment at first or reserve free space of 2GB or more for "
        "the partition, and retry!";
    const uint64_t before = disk.Digest();
    // The percent sign shows that a caller's name reaches the message and the log as plain text:
    // "Data 100%s" must come out unchanged. The empty name must come out as "volume".
    for (const std::string name : {"Data 100%s", ""}) {
        const std::string shown = name.empty() ? "volume" : name;
        // A size of 0.3 is well below the 0.55 in use, so the files cannot fit.
        NtfsResizeParam param = Param(Sectors(0.3));
        // Only the characters are copied; the zeroed rest of volumeName ends the string.
        std::copy(name.begin(), name.end(), param.volumeName);
        host = RecordingProgress();
        EXPECT_EQ(Resize(param), 0) << name;
        EXPECT_EQ(host.Status(), kStatusTooFragmented) << name;
        EXPECT_THAT(host.messages, testing::ElementsAre("The " + shown + advice)) << name;
        EXPECT_THAT(LogText(), testing::HasSubstr(": Shrink Work on " + shown + ".")) << name;
        EXPECT_EQ(disk.Digest(), before) << name;
    }
    // Works on the same disk without inserting the volume again, because the refusals above wrote
    // nothing.
    NtfsResizeParam param = Param(Sectors(1.2));
    std::copy_n(TEXT("Data"), 4, param.volumeName);
    ASSERT_EQ(Resize(param), 1) << LogText();
    EXPECT_THAT(LogText(), testing::HasSubstr(": Expand Work on Data."));
}

TEST_F(NtfsResizeCases, RefusesBadRequestsBeforeTheFirstWrite) {
    const uint64_t before = disk.Digest();
    // Clears the statuses first, so the one checked comes from this request and not from an
    // earlier refusal.
    const auto refuse = [&](NtfsResizeParam param, const char* why) {
        host.statuses.clear();
        EXPECT_EQ(Resize(param), 0) << why;
        EXPECT_EQ(host.Status(), kStatusInvalidParameter) << why;
        EXPECT_EQ(disk.Digest(), before) << why;
    };
    const uint64_t apart = start + volumeSectors + 16;
    // The volume has 4096 / 512 = 8 sectors per cluster. 0 is no size, 3 no power of two, and 16
    // is a power of two that disagrees with the boot record.
    for (const uint16_t sectors : {uint16_t{0}, uint16_t{3}, uint16_t{16}}) {
        NtfsResizeParam param = Param(Sectors(0.8));
        param.sectorsPerCluster = sectors;
        refuse(param, "in place: no cluster size, no power of two, or not the boot record's");
        param = CopyParam(Sectors(0.8), apart);
        param.sectorsPerCluster = sectors;
        refuse(param, "a copy: no cluster size, no power of two, or not the boot record's");
    }
    // As many sectors as the whole disk has, but counted from start, so the end lies start sectors
    // too far.
    refuse(Param(disk.Size() / sectorSize), "past the end of the disk");
    // The target begins 0.4 of a volume before the end of the disk and needs 0.8, so half of it
    // would not fit.
    refuse(CopyParam(Sectors(0.8), disk.Size() / sectorSize - Sectors(0.4)),
           "a target past the end of the disk");
    refuse(CopyParam(Sectors(0.8), start + volumeSectors / 2), "a target over the source");
    // Becomes disk 1, with sectors of 4096 bytes against the source's 512.
    Attach(Image(aged.volume.Size() + 2 * kMiB), 4096);
    refuse(CopyParam(Sectors(0.8), 8, 1), "a target of another sector size");

    // A boot record that claims more sectors than the disk has; and one of another sector size.
    const Bytes sector = disk.Read(kMiB, sectorSize);
    for (const auto& [field, value] : {std::pair{0, disk.Size() / sectorSize}, std::pair{1, uint64_t{0}}}) {
        // Each round begins with the intact sector, so just one field is wrong at a time. For
        // field 1 the value of the pair is not used.
        Bytes changed = sector;
        if (field == 0) MutableByteView(changed).Set(NtfsBootSector::kTotalSectors, value);
        if (field == 1) MutableByteView(changed).Set(NtfsBootSector::kBytesPerSector, uint16_t{4096});
        disk.Write(kMiB, changed);
        // Digested after the damage is written, since the damaged disk is what a refusal must
        // leave alone.
        const uint64_t changedDisk = disk.Digest();
        for (const bool copy : {false, true}) {
            host.statuses.clear();
            EXPECT_EQ(Resize(copy ? CopyParam(Sectors(0.8), apart) : Param(Sectors(0.8))), 0)
                << field << copy;
            EXPECT_EQ(host.Status(), kStatusInvalidParameter) << field << copy << LogText();
            EXPECT_EQ(disk.Digest(), changedDisk) << field << copy;
        }
    }
    disk.Write(kMiB, sector);
}

// $BadClus with an attribute list would be rewritten wrongly: refused before the first write.
TEST_F(NtfsResizeCases, RefusesBadClusWithAnAttributeListBeforeTheFirstWrite) {
    // Record 8 is $BadClus. The list is added to a clone, so aged.volume stays as it was.
    Image listed = aged.volume.Clone();
    ntfs3g::AddAttributeList(listed.Path(), 8);
    disk.Insert(kMiB, listed);
    const uint64_t before = disk.Digest();
    for (const bool copy : {false, true}) {
        host = RecordingProgress();
        EXPECT_EQ(Resize(copy ? CopyParam(Sectors(0.7), start + volumeSectors + 16) : Param(Sectors(0.7))), 0)
            << copy;
        EXPECT_EQ(host.Status(), kStatusUnsupportedLayout) << copy << LogText();
        EXPECT_EQ(disk.Digest(), before) << copy;
    }
}

// A record in use that is torn, or a record bitmap that calls $MFT's own record free, would leave
// clusters in use unguarded: both are refused before the first write.
TEST_F(NtfsResizeCases, RefusesADamagedVolumeBeforeTheFirstWrite) {
    const uint64_t clusterBytes = uint64_t{ClusterSectors()} * sectorSize;
    // 0xB0 is the bitmap attribute of record 0, and the first byte of its first run holds the bits
    // of records 0 to 7.
    const uint64_t recordBitmap =
        static_cast<uint64_t>(ntfs3g::ReadRuns(aged.volume.Path(), 0, 0xB0).front().lcn) * clusterBytes;
    struct Case {
        const char* what;
        uint64_t at;  // a byte of the volume
        uint8_t mask;
        int status;
    };
    // Both places are byte offsets in the volume. With $MFT at cluster 4 of 4096 bytes and records
    // of 1024 bytes, the first is 16384 + 5 * 1024 + 1022 = 22526, where record 5 must repeat its
    // update sequence number. The second mask flips bit 0, which stands for record 0.
    const Case cases[] = {
        // The last bytes of the root directory's second stride, neither the update sequence's nor the data.
        {"a torn record in use", boot.mftCluster * clusterBytes + 5 * boot.fileRecordSize + 1022, 0x5A,
         kStatusInvalidFileRecord},
        {"record 0 free in the record bitmap", recordBitmap, 0x01, kStatusMftBitmapUnusable},
    };
    for (const Case& c : cases) {
        for (const bool copy : {false, true}) {
            // The damage is an exclusive or, so applying it twice would repair the volume.
            // Inserting the volume again gives the second round the same damage as the first.
            disk.Insert(kMiB, aged.volume);
            Bytes byte = disk.Read(kMiB + c.at, 1);
            byte[0] ^= c.mask;
            disk.Write(kMiB + c.at, byte);
            const uint64_t before = disk.Digest();
            host = RecordingProgress();
            EXPECT_EQ(
                Resize(copy ? CopyParam(Sectors(0.7), start + volumeSectors + 16) : Param(Sectors(0.7))), 0)
                << c.what << copy;
            EXPECT_EQ(host.Status(), c.status) << c.what << copy << LogText();
            EXPECT_EQ(disk.Digest(), before) << c.what << copy;
        }
    }
}

// Every write that fails, the first, one in the middle and the last two included, fails the operation
// with the status of its step; the shared instance serves again after.
TEST_F(NtfsResizeCases, AFailedWriteFailsEveryResizeAndCopy) {
    struct Case {
        const char* what;
        double part;
        bool copy;
    };
    auto& drive = *machine.drives[0];
    const uint64_t apart = start + volumeSectors + 16;
    for (const Case& c :
         {Case{"shrink", 0.7, false}, Case{"extend", 1.4, false}, Case{"copy smaller", 0.7, true},
          Case{"copy of the same size", 1.0, true}, Case{"copy larger", 1.4, true}}) {
        const NtfsResizeParam param = c.copy ? CopyParam(Sectors(c.part), apart) : Param(Sectors(c.part));
        disk.Insert(kMiB, aged.volume);
        host = RecordingProgress();
        // The drive's count runs on across rounds, so the writes of one run are a difference. It
        // is read after the volume is inserted.
        const uint64_t first = drive.writes;
        ASSERT_EQ(Resize(param, 1), 1) << c.what << LogText();
        const uint64_t count = drive.writes - first;
        // Keeps the chosen writes distinct and the middle one apart from the ends: 5 writes give
        // 1, 2, 4 and 5.
        ASSERT_GT(count, 4u) << c.what;
        for (const uint64_t failing : {uint64_t{1}, count / 2, count - 1, count}) {
            // The run before left the volume resized or half moved. From the same start the writes
            // come in the same number, so count still names the last one.
            disk.Insert(kMiB, aged.volume);
            host = RecordingProgress();
            // Given as a position in the drive's running count: after 100 writes, failing 3 means
            // write 103.
            drive.faults.failingWrite = drive.writes + failing;
            EXPECT_EQ(Resize(param, 1), 0) << c.what << ": write " << failing << " of " << count;
            // Which of the two statuses is reported depends on the step the failing write belongs
            // to, so either is accepted.
            EXPECT_THAT(host.Status(), testing::AnyOf(kStatusWriteFailed, kStatusRecordTransferFailed))
                << c.what << ": write " << failing;
            drive.faults.failingWrite = 0;
        }
    }
}

// A record points to its new clusters only once its data lies there: a shrink that stops at any of its
// first writes leaves every file readable in the volume as it was.
TEST_F(NtfsResizeCases, AShrinkStoppedByAFailedWriteLeavesEveryFileReadable) {
    auto& drive = *machine.drives[0];
    for (uint64_t failing = 1; failing <= 6; ++failing) {
        disk.Insert(kMiB, aged.volume);
        host = RecordingProgress();
        drive.faults.failingWrite = drive.writes + failing;
        EXPECT_EQ(Resize(Param(Sectors(0.7))), 0) << failing;
        drive.faults.failingWrite = 0;
        // Cut out at the old size, since the volume has not become the smaller one yet. Only the
        // file contents are compared, as a shrink stopped halfway need not leave a volume that is
        // judged sound.
        const Image volume = disk.Extract(start * sectorSize, volumeSectors * sectorSize);
        EXPECT_THAT(DifferentFiles(expected, ntfs3g::ReadAllContent(volume.Path())), IsEmpty()) << failing;
    }
}

// From the moment the host is told that the shrink can no longer stop, a cancel is not acted on.
TEST_F(NtfsResizeCases, ALateCancelIsNotActedOn) {
    // Asks for the cancel inside the notification itself, the earliest moment at which it comes
    // too late.
    host.onCancelable = [&](int value) {
        if (value == 0) host.cancelAtPoll = 0;
    };
    ASSERT_EQ(Resize(Param(Sectors(0.7))), 1) << LogText();
    EXPECT_THAT(host.statuses, IsEmpty());
    // The last notice is still 0, so the shrink did not offer to be cancelled again.
    EXPECT_EQ(host.cancelable.back(), 0);
    ExpectSound(disk, start, Sectors(0.7));
}

TEST_F(NtfsResizeCases, AFailedWriteFailsTheShrinkAndTheSharedInstanceServesAgain) {
    machine.drives[0]->faults.failingWrite = machine.drives[0]->writes + 3;
    EXPECT_EQ(Resize(Param(Sectors(0.7)), 1), 0);
    EXPECT_THAT(host.Status(), testing::AnyOf(kStatusWriteFailed, kStatusRecordTransferFailed));

    // A volume left half moved is no longer this test's; a fresh copy is shrunk on the same instance.
    machine.drives[0]->faults.failingWrite = 0;
    disk.Insert(kMiB, aged.volume);
    host = RecordingProgress();
    // Both calls pass 1 for the shared instance; anything the failed run left behind in it would
    // show here.
    ASSERT_EQ(Resize(Param(Sectors(0.7)), 1), 1) << LogText();
    ExpectSound(disk, start, Sectors(0.7));
}

// Also where $MFT's attributes are found through its attribute list.
TEST_F(NtfsResizeCases, CopiesThroughTheCallersVolumeHandle) {
    // Gives the source's sectors a drive letter, so that the handle below can be opened by the
    // volume's name.
    machine.AddVolume(0, start, volumeSectors, 'F');
    const UniqueHandle handle(OpenDevicePath(TEXT("\\\\.\\F:"), GENERIC_READ));
    ASSERT_TRUE(handle);
    // Record 0 is $MFT. The changed volume is judged before use, so that a later failure points to
    // the copy and not to the fixture.
    Image listed = aged.volume.Clone();
    ntfs3g::AddAttributeList(listed.Path(), 0);
    ASSERT_EQ(JudgeNtfs(listed), "") << "the fixture";
    for (const Image* volume :
         {static_cast<const Image*>(&aged.volume), static_cast<const Image*>(&listed)}) {
        disk.Insert(kMiB, *volume);
        host = RecordingProgress();
        NtfsResizeParam param = CopyParam(Sectors(0.7), start + volumeSectors + 16);
        // Replaces the invalid handle set by Param. The handle is owned by the test and stays open
        // for both rounds.
        param.source = handle.Get();
        ASSERT_EQ(Resize(param), 1) << (volume == &listed) << LogText();
        ExpectSound(disk, start + volumeSectors + 16, Sectors(0.7));
    }
}

// A shrink forgets the bad clusters and moves nothing onto them; extending leaves them listed and taken.
TEST_F(NtfsResizeCases, ForgetsBadClustersWhenShrinkingAndKeepsThemWhenExtending) {
    uint64_t lcn = 0;
    // Sets lcn to the first of the 4 bad clusters.
    const Image marked = WithBadClusters(aged.volume, 0, 4, lcn);
    // Record 6 is $Bitmap, with one bit for each cluster, lowest bit first: cluster 1003 is bit 3
    // of byte 125. The cluster must lie inside the volume given, also after a shrink.
    const auto taken = [&](const Image& volume) {
        const Bytes bitmap = ntfs3g::ReadData(volume.Path(), 6);
        return (bitmap[lcn / 8] >> (lcn % 8) & 1) != 0;
    };
    for (const double part : {0.7, 1.4}) {
        disk.Insert(kMiB, marked);
        host = RecordingProgress();
        const uint64_t size = Sectors(part);
        ASSERT_EQ(Resize(Param(size)), 1) << part << LogText();
        const Image volume = disk.Extract(start * sectorSize, size * sectorSize);
        EXPECT_THAT(DifferentFiles(expected, ntfs3g::ReadAllContent(volume.Path())), IsEmpty()) << part;
        const bool shrunk = part < 1;
        // The second argument lets the judge accept listed bad clusters. It is set only for the
        // extended volume, so the shrunk one must be sound without that allowance.
        EXPECT_EQ(JudgeNtfs(volume, !shrunk), "") << part;
        EXPECT_EQ(taken(volume), !shrunk) << part;
        const auto bad = ntfs3g::ReadBadClusterRuns(volume.Path());
        // $BadClus is one sparse stretch when no cluster is bad, so a run that is not sparse is a
        // listed bad cluster.
        const bool listed =
            std::any_of(bad.begin(), bad.end(), [&](const DataRun& run) { return !run.IsSparse(); });
        EXPECT_EQ(listed, !shrunk) << part;
    }
}

// A copy forgets the bad clusters when it shrinks and keeps them when it extends, as in place; it reads
// none of them, and the source stays as it was.
TEST_F(NtfsResizeCases, ACopyForgetsBadClustersWhenShrinkingAndKeepsThemWhenExtending) {
    uint64_t lcn = 0;
    const Image marked = WithBadClusters(aged.volume, 0, 4, lcn);
    disk.Insert(kMiB, marked);
    // In sectors of the disk: with lcn 1000 the range starts 8000 sectors into the volume and is
    // 32 long. A copy that read it would fail, so its success shows that the clusters were
    // skipped.
    machine.drives[0]->faults.unreadable.push_back({start + lcn * ClusterSectors(), 4U * ClusterSectors()});
    const uint64_t target = start + volumeSectors + 16;
    for (const double part : {0.7, 1.4}) {
        const uint64_t source = disk.Digest(0, target * sectorSize);
        host = RecordingProgress();
        const uint64_t size = Sectors(part);
        ASSERT_EQ(Resize(CopyParam(size, target)), 1) << part << LogText();
        EXPECT_EQ(disk.Digest(0, target * sectorSize), source) << part;
        const Image volume = disk.Extract(target * sectorSize, size * sectorSize);
        EXPECT_THAT(DifferentFiles(expected, ntfs3g::ReadAllContent(volume.Path())), IsEmpty()) << part;
        const bool shrunk = part < 1;
        EXPECT_EQ(JudgeNtfs(volume, !shrunk), "") << part;
        const auto bad = ntfs3g::ReadBadClusterRuns(volume.Path());
        const bool listed =
            std::any_of(bad.begin(), bad.end(), [&](const DataRun& run) { return !run.IsSparse(); });
        EXPECT_EQ(listed, !shrunk) << part;
        if (!shrunk) {
            // Run numbers count from the start of the volume, so the copy must list the same runs
            // as the source although it lies elsewhere on the disk.
            EXPECT_EQ(bad, ntfs3g::ReadBadClusterRuns(marked.Path()));
        }
    }
}

// A target before the source on the same disk, smaller and larger.
TEST_F(NtfsResizeCases, CopiesToATargetBeforeTheSource) {
    const uint64_t target = start;
    // Param and CopyParam read start, so moving it moves the source of the requests below. The
    // larger target ends at 1.3 volumes and the source begins at 1.5, which keeps them apart.
    start += volumeSectors * 3 / 2;
    // Wipes the volume from its first place, which is now the target, so nothing found there
    // afterwards can be a leftover. It has to come before the insert, or it would wipe the source
    // too.
    disk.FillWithPattern();
    disk.Insert(start * sectorSize, aged.volume);
    for (const double part : {0.7, 1.3}) {
        const uint64_t size = Sectors(part);
        const Outside outside(disk, target, target + size, sectorSize);
        const uint64_t source = disk.Digest(start * sectorSize, volumeSectors * sectorSize);
        host = RecordingProgress();
        ASSERT_EQ(Resize(CopyParam(size, target)), 1) << part << LogText();
        EXPECT_TRUE(outside.Unchanged()) << part;
        EXPECT_EQ(disk.Digest(start * sectorSize, volumeSectors * sectorSize), source) << part;
        ExpectSound(disk, target, size);
    }
}

// Extending writes the mirror where the boot sector says it lies; a damaged one is refused first.
TEST_F(NtfsResizeCases, RefusesToExtendOverAMirrorOutsideTheVolume) {
    Bytes sector = disk.Read(kMiB, sectorSize);
    // Two and a half volumes from the start, in clusters: 80000 sectors give 200000 / 8 = 25000.
    // That is outside even the extended volume of 1.4.
    MutableByteView(sector).Set(NtfsBootSector::kMftMirrCluster,
                                uint64_t{5} * volumeSectors / 2 / ClusterSectors());
    disk.Write(kMiB, sector);
    const uint64_t before = disk.Digest();
    EXPECT_EQ(Resize(Param(Sectors(1.4))), 0);
    EXPECT_EQ(host.Status(), kStatusMftMirrorUnusable);
    EXPECT_EQ(disk.Digest(), before);
}

// In place in the analysis; a copy also late in its writing, when only the target has changed.
TEST_F(NtfsResizeCases, AnAcceptedCancelLeavesTheSourceAsItWas) {
    const uint64_t apart = start + volumeSectors + 16;
    ASSERT_EQ(Resize(CopyParam(Sectors(0.7), apart)), 1) << LogText();
    // Kept from a full copy before host is replaced, so that a later cancel can be placed near the
    // end.
    const uint64_t polls = host.polls;
    // Poll 20 comes early, while polls - 1 is the last but one of a copy of the same size.
    for (const auto& [copy, poll] :
         {std::pair{false, uint64_t{20}}, std::pair{true, uint64_t{20}}, std::pair{true, polls - 1}}) {
        // Stops short of the target, which a cancelled copy may have changed. The source is not
        // inserted again between rounds, as each must leave it intact.
        const uint64_t before = disk.Digest(0, apart * sectorSize);
        host = RecordingProgress();
        host.cancelAtPoll = poll;
        EXPECT_EQ(Resize(copy ? CopyParam(Sectors(0.7), apart) : Param(Sectors(0.7))), 0) << copy << poll;
        EXPECT_EQ(host.Status(), kStatusCancelled) << copy << poll;
        EXPECT_EQ(disk.Digest(0, apart * sectorSize), before) << copy << poll;
    }
}

// Shrinking forgets the bad clusters, those past the new end too; extending keeps them.
class BadClusterResize : public MachineTest {
protected:
    // Returns void because ASSERT_EQ leaves the function with a bare return.
    void ResizeAndJudge(bool shrink) {
        NtfsDisk ntfs({512, 4096});
        const uint64_t sectors = ntfs.VolumeSectors();
        // The last sector holds the spare boot sector and is left out of the count. With 80000
        // sectors the marks cover clusters 9935 to 9950, far past a new end at cluster 6000.
        ntfs3g::MarkBadClusters(ntfs.volume.Path(), (sectors - 1) / 8 - 64, 16);
        // The marks are made in ntfs.volume while the resize works on ntfs.disk, so this has to
        // come between the two.
        ntfs.Refresh();
        Attach(ntfs.disk);
        NtfsResizeParam param{};
        param.startSector = ntfs.start;
        param.oldSectors = param.volumeSectors = sectors;
        param.newSectors = shrink ? sectors * 6 / 10 : sectors + 1024;
        param.sectorsPerCluster = 8;
        param.source = INVALID_HANDLE_VALUE;
        RecordingProgress progress;
        ASSERT_EQ(GetNtfsStd()->Resize(&param, &progress, 0, 0), 1) << LogText();
        const Image volume = ntfs.disk.Extract(ntfs.start * 512, param.newSectors * 512);
        EXPECT_EQ(JudgeNtfs(volume, true), "");
        // The check above passes with bad clusters allowed, so a complaint without that allowance
        // can only be about them. The verdict must therefore be empty after a shrink and not after
        // an extension.
        EXPECT_EQ(JudgeNtfs(volume).empty(), shrink) << "whether the bad clusters are gone";
    }
};

TEST_F(BadClusterResize, ShrinkForgetsThem) { ResizeAndJudge(true); }

TEST_F(BadClusterResize, ExtendKeepsThem) { ResizeAndJudge(false); }

}  // namespace
}  // namespace lostpart::test
