/*
 * Checks the steps by which an MFT record is taken apart and rebuilt: run lists coded as mapping
 * pairs, attributes that carry such pairs or a resident value, and records made of a header and
 * attributes. Data goes from a raw record through Parse to attributes and through GetRuns to runs,
 * and comes back through SetRuns and BuildImage. Runs and attributes are tested on bytes made by
 * hand, records mostly on a volume made by ntfs-3g. A built image has its disk form, with the
 * update sequence applied, so it can be written as it is but needs Unfixup before it is compared
 * with a restored record.
 */
#include <random>

#include <gmock/gmock.h>

#include "Ntfs/Records/FileRecord.h"
#include "Ntfs/Records/MftFile.h"
#include "Ntfs/ResizeMove/Records/NtfsFileRecord.h"
#include "support/Command.h"
#include "support/FailingAllocation.h"
#include "support/Image.h"
#include "support/Ntfs3g.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// Takes pairs of LCN and count and lays them end to end from VCN 0, as a run list must have no
// gaps: counts of 1, 2 and 1 start at VCN 0, 1 and 3. A hole is a run of its own with kSparseLcn.
DataRunArray RunsOf(std::initializer_list<std::pair<int64_t, uint64_t>> extents) {
    DataRunArray runs;
    uint64_t vcn = 0;
    for (const auto& [lcn, count] : extents) {
        EXPECT_TRUE(runs.Append({lcn, vcn, count}));
        vcn += count;
    }
    return runs;
}

// A pair begins with a byte whose low four bits give the bytes of the count and whose high four
// bits give those of the step from the last LCN. Both numbers are signed and little-endian, so
// 0x80 needs a second byte to stay positive, while -1 fits in 0xFF. A zero byte ends the pairs and
// zeros pad them to a multiple of 8.
TEST(DataRunArrayTest, EncodesEachPairInTheFewestBytesAndDecodesItBack) {
    struct Case {
        const char* what;
        DataRunArray runs;
        Bytes pairs;
    };
    // The widest case shows the limit: 2^55 - 1 is the largest number that seven signed bytes
    // hold, so the pair takes 1 + 7 + 7 = 15 bytes and the end byte makes 16. In the last case the
    // step is 0 - 0x40 = -0x40, written as 0xC0; LCN 0 is a real place and not a hole.
    const Case cases[] = {
        {"no runs", RunsOf({}), Bytes(8, 0)},
        {"a count of 0x80 takes two bytes", RunsOf({{0x10, 0x80}}), {0x12, 0x80, 0x00, 0x10, 0, 0, 0, 0}},
        {"a step of -1 takes one byte",
         RunsOf({{100, 1}, {99, 1}}),
         {0x11, 0x01, 0x64, 0x11, 0x01, 0xFF, 0, 0}},
        {"a step of 128 takes two bytes", RunsOf({{128, 1}}), {0x21, 0x01, 0x80, 0x00, 0, 0, 0, 0}},
        {"a sparse run has no step, and the next steps from the run before it",
         RunsOf({{5, 1}, {kSparseLcn, 2}, {6, 1}}),
         {0x11, 0x01, 0x05, 0x01, 0x02, 0x11, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"pairs of 7 bytes fit 8 with the end byte",
         RunsOf({{1, 1}, {2, 1}, {0x7F, 0x7F}}),
         {0x11, 0x01, 0x01, 0x11, 0x01, 0x01, 0x11, 0x7F, 0x7D, 0, 0, 0, 0, 0, 0, 0}},
        {"pairs of 8 bytes need 16",
         RunsOf({{0x1234, 0x100}, {0x1000, 1}}),
         {0x22, 0x00, 0x01, 0x34, 0x12, 0x21, 0x01, 0xCC, 0xFD, 0, 0, 0, 0, 0, 0, 0}},
        {"the widest step and count",
         RunsOf({{(int64_t{1} << 55) - 1, (uint64_t{1} << 55) - 1}}),
         {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0}},
        {"a step down to LCN 0", RunsOf({{0x40, 1}, {0, 1}}), {0x11, 0x01, 0x40, 0x11, 0x01, 0xC0, 0, 0}},
    };
    for (const Case& c : cases) {
        Bytes encoded;
        ASSERT_TRUE(c.runs.Encode(encoded)) << c.what;
        EXPECT_THAT(encoded, ElementsAreArray(c.pairs)) << c.what;
        // EncodedSize must agree with what Encode writes, padding included, since groups are
        // measured by it.
        EXPECT_EQ(c.runs.EncodedSize(), c.pairs.size()) << c.what;
        DataRunArray decoded;
        ASSERT_TRUE(decoded.Decode(encoded)) << c.what;
        EXPECT_EQ(decoded.Runs(), c.runs.Runs()) << c.what;
    }
}

TEST(DataRunArrayTest, DecodesUpToTheFirstZeroAndRefusesWhatCannotBeRead) {
    DataRunArray runs;
    // The pair 11 04 10 is 4 clusters at LCN 0x10. The zero ends the list, and the good pair after
    // it is not looked at.
    ASSERT_TRUE(runs.Decode(Bytes{0x11, 0x04, 0x10, 0x00, 0x11, 0x01, 0x01}));
    EXPECT_THAT(runs.Runs(), ElementsAre(DataRun{0x10, 0, 4}));
    // Here 01 02 has no step bytes and so is a hole of 2 clusters, which starts at VCN 4 behind
    // the first run.
    ASSERT_TRUE(runs.Decode(Bytes{0x11, 0x04, 0x10, 0x01, 0x02})) << "the end of the bytes ends the pairs";
    EXPECT_THAT(runs.Runs(), ElementsAre(DataRun{0x10, 0, 4}, DataRun{kSparseLcn, 4, 2}));

    EXPECT_FALSE(runs.Decode(Bytes{})) << "no bytes";
    EXPECT_FALSE(runs.Decode(Bytes{0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})) << "a count of 8 bytes";
    EXPECT_FALSE(runs.Decode(Bytes{0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})) << "a step of 8 bytes";
    // 0x21 asks for one byte of count and two of step, but only two bytes are left. The first pair
    // has been taken by then, so after a failure the array is neither empty nor complete and must
    // not be used as the file's runs.
    EXPECT_FALSE(runs.Decode(Bytes{0x11, 0x04, 0x10, 0x21, 0x01, 0x02})) << "a pair cut off by the end";
    EXPECT_THAT(runs.Runs(), ElementsAre(DataRun{0x10, 0, 4})) << "the runs decoded so far stay";
    // The bytes are built before the failing allocation is set up, so the one that fails is inside
    // Decode.
    const Bytes four{0x11, 0x04, 0x10, 0x11, 0x04, 0x10, 0x11, 0x04, 0x10, 0x11, 0x04, 0x10};
    const test::FailingAllocation failing(1);
    EXPECT_FALSE(runs.Decode(four)) << "no memory for the runs";
}

TEST(DataRunArrayTest, RandomRunsComeBackFromTheirPairs) {
    std::mt19937_64 random(7);
    for (int round = 0; round < 200; ++round) {
        DataRunArray runs;
        uint64_t vcn = 0;
        for (auto index = random() % 40; index > 0; --index) {
            // Seven bytes hold any count or step of a volume of 2^64 bytes.
            const auto width = 1 + random() % 54;
            // The LCN has at most 54 bits, so even a step between the two ends of that range fits
            // seven signed bytes. About one run in eight is a hole.
            const auto lcn = random() % 8 == 0 ? kSparseLcn : static_cast<int64_t>(random() >> (64 - width));
            // The shift is 10 to 63 bits, which gives counts from 1 to 2^54; the added 1 rules out
            // an empty run.
            const uint64_t count = 1 + (random() >> (10 + random() % 54));
            ASSERT_TRUE(runs.Append({lcn, vcn, count}));
            vcn += count;
        }
        Bytes encoded;
        ASSERT_TRUE(runs.Encode(encoded));
        DataRunArray decoded;
        ASSERT_TRUE(decoded.Decode(encoded));
        ASSERT_EQ(decoded.Runs(), runs.Runs()) << round;

        // Each group decodes on its own to its own runs, and together they are all of them.
        std::vector<DataRunArray> groups;
        // At least 32, while a single run takes at most 15 bytes and an end byte. No run can reach
        // the limit on its own, so the strict check on each group's size below holds.
        const uint64_t limit = 32 + random() % 300;
        const int32_t count = runs.Split(groups, limit);
        ASSERT_EQ(count, static_cast<int32_t>(groups.size()));
        DataRunArray joined;
        for (const DataRunArray& group : groups) {
            EXPECT_LT(group.EncodedSize(), limit);
            ASSERT_TRUE(group.Encode(encoded));
            ASSERT_TRUE(decoded.Decode(encoded));
            // Only LCNs are compared: pairs carry no starting VCN, so a decoded group counts from
            // 0 even if it belongs in the middle of the file.
            for (size_t index = 0; index < decoded.Runs().size(); ++index)
                EXPECT_EQ(decoded.Runs()[index].lcn, group.Runs()[index].lcn);
            ASSERT_TRUE(joined.AppendAll(group));
        }
        EXPECT_EQ(joined.Runs(), runs.Runs());
    }
}

TEST(DataRunArrayTest, SplitsWhereTheNextRunWouldReachTheLimit) {
    // Every pair takes 5 bytes within its group: 4 of them and the end byte pad to 24, 5 to 32.
    DataRunArray runs;
    for (uint64_t index = 0; index < 10; ++index)
        ASSERT_TRUE(runs.Append({static_cast<int64_t>(0x1000 * (index + 1)), 0x100 * index, 0x100}));
    // The vector starts with three entries to show that Split replaces what it is given.
    std::vector<DataRunArray> groups(3);
    // A group must stay below the limit: 24 bytes for four runs pass, 32 for five do not, so ten
    // runs fall into 4, 4 and 2.
    ASSERT_EQ(runs.Split(groups, 32), 3);
    EXPECT_EQ(groups[0].Count(), 4);
    EXPECT_EQ(groups[1].Count(), 4);
    EXPECT_EQ(groups[2].Count(), 2);
    // All ten runs take 50 bytes, with the end byte and padding 56. A limit of 57 is the smallest
    // that keeps them together.
    ASSERT_EQ(runs.Split(groups, runs.EncodedSize() + 1), 1);
    EXPECT_EQ(groups[0].Runs(), runs.Runs());
    ASSERT_EQ(runs.Split(groups, 8), 10) << "a run that alone reaches the limit still takes a group";
    // No runs give no groups at all, and what the vector held before is gone.
    EXPECT_EQ(RunsOf({}).Split(groups, 32), 0);
    EXPECT_TRUE(groups.empty());
}

// A resident attribute of a given length, the value filling it from offset 24.
CNtfsAttribute Resident(uint32_t type, uint32_t length, uint8_t fill = 0x5A) {
    // The fill goes in first and the fields over it, so header bytes that are not set below hold
    // the fill too. A length of 124 gives a header of 24 and a value of 100.
    Bytes bytes(length, fill);
    const MutableByteView view(bytes);
    view.Set(AttributeHeader::kType, type);
    view.Set(AttributeHeader::kLength, length);
    view.Set(AttributeHeader::kNonResident, 0);
    view.Set(AttributeHeader::kNameLength, 0);
    view.Set(AttributeHeader::kNameOffset, 24);
    view.Set(AttributeHeader::kValueLength, length - 24);
    view.Set(AttributeHeader::kValueOffset, 24);
    CNtfsAttribute attribute;
    EXPECT_TRUE(attribute.Set(bytes));
    return attribute;
}

TEST(NtfsAttributeTest, RewritesAResidentValueAndShortensTheRecord) {
    CNtfsAttribute attribute = Resident(0x80, 24 + 100);
    Bytes value(200);
    // The result is the number of bytes copied, the smaller of the value and the room: 100 into
    // 200 bytes, 10 into 10.
    EXPECT_EQ(attribute.ReadResidentValue(value), 100u);
    EXPECT_EQ(attribute.ReadResidentValue(MutableByteView(value).Sub(0, 10)), 10u);

    const Bytes shorter(70, 0x33);
    ASSERT_TRUE(attribute.WriteResidentValue(shorter));
    // 24 bytes of header and 70 of value make 94, rounded up to 96. The record length takes the
    // rounded size, the value length stays exact.
    EXPECT_EQ(attribute.Size(), 96);
    EXPECT_EQ(attribute.Bytes().Get(AttributeHeader::kLength), 96u);
    EXPECT_EQ(attribute.Bytes().Get(AttributeHeader::kValueLength), 70u);
    EXPECT_EQ(attribute.ReadResidentValue(value), 70u);
    EXPECT_THAT(ByteView(value).first(70), ElementsAreArray(shorter));
    // 71 bytes would fit the 72 behind the header, but the value length is the limit and not the
    // padded room.
    EXPECT_FALSE(attribute.WriteResidentValue(Bytes(71))) << "longer than the value";

    DataRunArray runs;
    EXPECT_FALSE(attribute.GetRuns(runs)) << "resident";
    EXPECT_FALSE(attribute.SetRuns(runs)) << "resident";
    // A failed Set leaves the attribute empty and does not keep the old bytes, which the read of 0
    // bytes shows.
    EXPECT_FALSE(attribute.Set(Bytes{}));
    EXPECT_EQ(attribute.ReadResidentValue(value), 0u) << "empty";

    const CNtfsAttribute original = Resident(0x80, 32);
    const test::FailingAllocation failing(1);
    // A copy constructor has no result to report a failure with, so a caller learns of it from a
    // size of 0.
    const CNtfsAttribute copy(original);
    EXPECT_EQ(copy.Size(), 0) << "a copy without memory is empty";
}

// Works on a plain image of a volume with clusters of 4096 bytes. ReadRecord gives a record as
// ntfs-3g sees it, with the sector ends restored; OnDisk gives the same record raw, the form that
// Parse expects.
class NtfsFileRecordTest : public testing::TestWithParam<uint32_t> {
protected:
    NtfsFileRecordTest() { test::ntfs3g::MakeVolume(volume.Path(), GetParam(), 4096, 2048); }

    // Where a record lies in the volume image.
    uint64_t RecordPosition(uint64_t number) const {
        // The $MFT is a file with runs of its own, so a record's place follows from them. Record
        // 70 of 1024 bytes starts at byte 71680 of the $MFT; in a run of 16 clusters at LCN 100
        // and VCN 16 that is 100 * 4096 + 71680 - 65536 = 415744.
        const uint64_t byte = number * RecordSize();
        for (const DataRun& run : test::ntfs3g::ReadRuns(volume.Path(), 0, AttributeType::kData)) {
            if (byte < (run.vcn + run.count) * 4096 && byte >= run.vcn * 4096) {
                // A record cut in two by the end of a run could not be read or written in one
                // piece from this position.
                EXPECT_LE(byte + RecordSize(), (run.vcn + run.count) * 4096);
                return run.lcn * 4096 + byte - run.vcn * 4096;
            }
        }
        ADD_FAILURE() << "record " << number << " lies outside the $MFT";
        return 0;
    }
    uint64_t RecordSize() const { return test::ntfs3g::ReadRecord(volume.Path(), 0).size(); }
    Bytes OnDisk(uint64_t number) const { return volume.Read(RecordPosition(number), RecordSize()); }
    // Overwrites the record in place and adds no update sequence, so the image must already have
    // its disk form.
    void PutOnDisk(uint64_t number, ByteView image) const { volume.Write(RecordPosition(number), image); }

    const test::Image volume{64 * kMiB};
};

INSTANTIATE_TEST_SUITE_P(SectorSizes, NtfsFileRecordTest, testing::Values(512u, 4096u));

TEST_P(NtfsFileRecordTest, TakesRecordsApartAndBuildsThemAgainAsNtfs3gHasThem) {
    const std::string path = volume.Path();
    const uint64_t resident = test::ntfs3g::WriteFile(path, "small", Bytes(100, 0x42));
    const uint64_t sparse = test::ntfs3g::WriteFile(path, "sparse", Bytes(5000, 0x17), 3 * kMiB);
    const uint64_t fragmented = test::ntfs3g::WriteFragmentedFile(path, "fragmented", 60);
    // 1500 pieces are too many for one record even with the larger record size, so this is the
    // file that must show an attribute list.
    const uint64_t listed = test::ntfs3g::WriteFragmentedFile(path, "listed", 1500);
    std::vector<uint64_t> numbers{resident, sparse, fragmented, listed};
    // The first 16 records belong to the volume's own metadata files and bring attribute types
    // that plain files lack.
    for (uint64_t number = 0; number < 16; ++number) numbers.push_back(number);

    for (const uint64_t number : numbers) {
        const Bytes restored = test::ntfs3g::ReadRecord(path, number);
        CNtfsFileRecord record;
        ASSERT_TRUE(record.Parse(OnDisk(number))) << number;
        EXPECT_EQ(record.RecordSize(), restored.size());

        // The attributes are those between the first offset and the end marker, one after another.
        Bytes attributes;
        for (const CNtfsAttribute& attribute : record.Attributes())
            attributes.insert(attributes.end(), attribute.Bytes().begin(), attribute.Bytes().end());
        const ByteView expected(restored);
        const uint32_t first = expected.Get(FileRecordHeader::kFirstAttribute);
        const uint32_t inUse = expected.Get(FileRecordHeader::kBytesInUse);
        // The last 8 bytes in use are the end marker and its padding, which are no attribute. With
        // a first offset of 56 and 416 bytes in use, 352 bytes of attributes are compared.
        EXPECT_THAT(attributes, ElementsAreArray(expected.Sub(first, inUse - 8 - first))) << number;
        EXPECT_EQ(record.HasAttributeList(), number == listed) << number;
        EXPECT_EQ(record.HasAttributeList(),
                  !FindFirstOfType(restored, AttributeType::kAttributeList).empty());

        Bytes image;
        ASSERT_TRUE(record.BuildImage(image)) << number;
        ASSERT_TRUE(CMftFile::Unfixup(image)) << number;
        // Stops behind the end marker; the 4 bytes of padding after it need not match.
        EXPECT_THAT(ByteView(image).first(inUse - 4), ElementsAreArray(expected.first(inUse - 4))) << number;
    }

    CNtfsFileRecord record;
    // A file with a hole and one with many runs, both still within a single record.
    for (const uint64_t number : {sparse, fragmented}) {
        ASSERT_TRUE(record.Parse(OnDisk(number)));
        for (CNtfsAttribute& attribute : record.Attributes()) {
            if (attribute.Type() != AttributeType::kData) continue;
            DataRunArray runs;
            ASSERT_TRUE(attribute.GetRuns(runs));
            EXPECT_EQ(runs.Runs(), test::ntfs3g::ReadRuns(path, number, AttributeType::kData)) << number;
            // ntfs-3g writes each pair in the fewest bytes too; what follows its end byte is padding.
            const Bytes before(attribute.Bytes().begin(), attribute.Bytes().end());
            ASSERT_TRUE(attribute.SetRuns(runs));
            Bytes pairs;
            ASSERT_TRUE(runs.Encode(pairs));
            while (!pairs.empty() && pairs.back() == 0) pairs.pop_back();
            // Compares from the start of the attribute to the last byte of the pairs that is not
            // zero. The trimming may also take a zero that belongs to the last pair, as in 21 01
            // 80 00, which only makes the comparison shorter.
            const size_t compared =
                attribute.Bytes().Get(AttributeHeader::kMappingPairsOffset) + pairs.size();
            EXPECT_THAT(attribute.Bytes().first(compared),
                        ElementsAreArray(ByteView(before).first(compared)));
            EXPECT_LE(attribute.Size(), static_cast<int32_t>(before.size()));
        }
    }
}

TEST_P(NtfsFileRecordTest, WritesRecordsThatNtfs3gAndNtfsfixAccept) {
    const std::string path = volume.Path();
    const uint64_t resident = test::ntfs3g::WriteFile(path, "small", Bytes(300, 0x42));
    const uint64_t fragmented = test::ntfs3g::WriteFragmentedFile(path, "fragmented", 40);
    const Bytes content = test::ntfs3g::ReadData(path, fragmented);

    CNtfsFileRecord record;
    ASSERT_TRUE(record.Parse(OnDisk(resident)));
    for (CNtfsAttribute& attribute : record.Attributes()) {
        if (attribute.Type() == AttributeType::kData) {
            // Shortens the value from 300 to 70 bytes, so the attributes behind it move up when
            // the image is built.
            ASSERT_TRUE(attribute.WriteResidentValue(Bytes(70, 0x61)));
        }
    }
    Bytes image;
    ASSERT_TRUE(record.BuildImage(image));
    PutOnDisk(resident, image);

    // The same extents in a new order of records: the first extent again, a group of its own.
    ASSERT_TRUE(record.Parse(OnDisk(fragmented)));
    for (CNtfsAttribute& attribute : record.Attributes()) {
        if (attribute.Type() != AttributeType::kData) continue;
        DataRunArray runs;
        ASSERT_TRUE(attribute.GetRuns(runs));
        std::vector<DataRunArray> groups;
        // More than one group is required here, or the joining below would prove nothing.
        ASSERT_GT(runs.Split(groups, 64), 1);
        DataRunArray joined;
        for (const DataRunArray& group : groups) ASSERT_TRUE(joined.AppendAll(group));
        // Groups joined in their order give the same runs again, so the content must read as it
        // did before the record was rewritten.
        ASSERT_TRUE(attribute.SetRuns(joined));
    }
    ASSERT_TRUE(record.BuildImage(image));
    PutOnDisk(fragmented, image);

    EXPECT_EQ(test::ntfs3g::ReadData(path, resident), Bytes(70, 0x61));
    EXPECT_EQ(test::ntfs3g::ReadData(path, fragmented), content);
    test::MustRun({"ntfsfix", "-n", path});
}

// Breaks one field of a good record at a time. Parse must refuse the result, as attributes it
// misread would be written back wrong by BuildImage.
TEST_P(NtfsFileRecordTest, RefusesRecordsThatARewriteWouldDamage) {
    const uint64_t number = test::ntfs3g::WriteFragmentedFile(volume.Path(), "named", 30);
    const Bytes restored = test::ntfs3g::ReadRecord(volume.Path(), number);
    const uint32_t first = ByteView(restored).Get(FileRecordHeader::kFirstAttribute);
    const auto offsetOf = [&](uint32_t type) {
        // FindFirstOfType returns a view into the record, so the difference of the pointers is the
        // attribute's offset.
        return static_cast<uint64_t>(FindFirstOfType(restored, type).data() - restored.data());
    };
    const uint64_t name = offsetOf(AttributeType::kFileName);
    const uint64_t data = offsetOf(AttributeType::kData);
    // The cases rely on this: mapping pairs exist only in a non-resident attribute, and the name
    // must not be the first attribute.
    ASSERT_TRUE(!IsResident(ByteView(restored).From(data)) && name > first);

    struct Case {
        const char* what;
        uint64_t offset;
        std::vector<uint8_t> bytes;
    };
    // Both helpers write the low byte first, the order in which NTFS stores its numbers: 0x300
    // becomes 00 03.
    const auto u16 = [](uint16_t value) { return std::vector<uint8_t>{uint8_t(value), uint8_t(value >> 8)}; };
    const auto u32 = [](uint32_t value) {
        return std::vector<uint8_t>{uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                                    uint8_t(value >> 24)};
    };
    // The wrong lengths are far outside: 0x7F characters of a name take 254 bytes, and a value of
    // 0x400 is 1024 bytes. In the last case the bytes in use end where the data attribute begins,
    // so the walk comes to its end without having met a marker.
    const Case cases[] = {
        {"not a file record", 0, {'B', 'A', 'A', 'D'}},
        {"bytes allocated other than the record size", FileRecordHeader::kAllocatedSize.offset,
         u32(static_cast<uint32_t>(restored.size() * 2))},
        {"a record length of 0", name + AttributeHeader::kLength.offset, u32(0)},
        {"an attribute past the bytes in use", data + AttributeHeader::kLength.offset, u32(0x1000)},
        {"an unknown type", data, u32(0x1234)},
        {"a name outside its attribute", name + AttributeHeader::kNameLength.offset, {0x7F}},
        {"a value outside its attribute", name + AttributeHeader::kValueLength.offset, u32(0x400)},
        {"mapping pairs outside their attribute", data + AttributeHeader::kMappingPairsOffset.offset,
         u16(0x300)},
        {"no end marker", FileRecordHeader::kBytesInUse.offset, u32(static_cast<uint32_t>(data))},
    };
    for (const Case& c : cases) {
        Bytes image = restored;
        MutableByteView(image).Put(c.offset, c.bytes);
        // The bytes were changed in the restored form and need the update sequence again, or Parse
        // would refuse them as torn and not for the field under test. A wrong allocated size may
        // already stop Fixup, hence the exception.
        ASSERT_TRUE(CMftFile::Fixup(image) || c.offset == FileRecordHeader::kAllocatedSize.offset) << c.what;
        CNtfsFileRecord record;
        EXPECT_FALSE(record.Parse(image)) << c.what;
        // A refused record must be left empty, so that no half of it can be built into an image.
        EXPECT_TRUE(record.IsEmpty()) << c.what;
    }

    Bytes torn = OnDisk(number);
    // The last two bytes of the second stride hold a copy of the update sequence number, at offset
    // 1022 for strides of 512. Another value there means that the two strides were not written
    // together.
    MutableByteView(torn).Set(Field<uint16_t>{2 * kUpdateStride - 2}, 0xBEEF);
    CNtfsFileRecord record;
    EXPECT_FALSE(record.Parse(torn)) << "a torn write";
    // The same record as it lies on the disk is accepted, by the object that has just refused the
    // torn one.
    ASSERT_TRUE(record.Parse(OnDisk(number)));
}

TEST(NtfsFileRecordBuildTest, BuildsAnImageOnlyWhenTheAttributesFit) {
    // The update sequence starts right behind the 48 bytes. Its 3 entries are the number itself
    // and one for each 512 bytes of a 1024-byte record; they take 6 bytes, and 54 rounded up to 8
    // puts the first attribute at 56. A record of 4096 bytes would need 9 entries.
    Bytes header(48, 0);
    const MutableByteView head(header);
    head.SetText(FileRecordHeader::kMagic, FileRecordHeader::kMagicValue);
    head.Set(FileRecordHeader::kUpdateSequenceOffset, 48);
    head.Set(FileRecordHeader::kUpdateSequenceCount, 3);
    head.Set(FileRecordHeader::kFirstAttribute, 56);

    CNtfsFileRecord record;
    EXPECT_FALSE(record.InitFromHeader(header, 4096)) << "an update sequence for 1024 bytes";
    ASSERT_TRUE(record.InitFromHeader(header, 1024));
    RecordHeaderBlock block;
    ASSERT_TRUE(record.GetHeader(block));
    // Without attributes the bytes in use are just the header area. The allocated size comes from
    // the argument, as the header passed in left it at 0.
    EXPECT_EQ(ByteView(block).Get(FileRecordHeader::kBytesInUse), 56u);
    EXPECT_EQ(ByteView(block).Get(FileRecordHeader::kAllocatedSize), 1024u);
    EXPECT_EQ(record.HeaderArea().Get(Field<uint16_t>{48}), 0x1234);

    // 56 bytes of header, 960 of attributes and the end marker: 1020, padded to 1024.
    ASSERT_TRUE(record.AppendAttribute(Resident(0x10, 480)));
    ASSERT_TRUE(record.AppendAttribute(Resident(0x80, 480)));
    Bytes image;
    ASSERT_TRUE(record.BuildImage(image));
    ASSERT_EQ(image.size(), 1024u);
    ASSERT_TRUE(CMftFile::Unfixup(image));
    EXPECT_EQ(ByteView(image).Get(FileRecordHeader::kBytesInUse), 1024u);
    EXPECT_EQ(ByteView(image).Get(Field<uint32_t>{1016}), AttributeType::kEnd);
    CNtfsFileRecord parsed;
    // A second image, because Unfixup has changed the first in place and Parse needs the disk
    // form.
    Bytes onDisk;
    ASSERT_TRUE(record.BuildImage(onDisk));
    ASSERT_TRUE(parsed.Parse(onDisk));
    ASSERT_EQ(parsed.Attributes().size(), 2u);
    EXPECT_THAT(parsed.Attributes()[1].Bytes(), ElementsAreArray(record.Attributes()[1].Bytes()));

    // 56 + 480 + 488 + 4 for the end marker is 1028, four bytes more than the record has.
    // BuildImage reports this; assigning the attribute did not.
    record.Attributes()[1] = Resident(0x80, 488);
    EXPECT_FALSE(record.BuildImage(image)) << "1028 bytes";
    record.ClearAttributes();
    EXPECT_FALSE(record.HasAttributeList());
    ASSERT_TRUE(record.AppendAttribute(Resident(AttributeType::kAttributeList, 32)));
    EXPECT_TRUE(record.HasAttributeList());

    // A record that was neither parsed nor given a header has nothing to build on, and SetHeader
    // does not stand in for InitFromHeader.
    CNtfsFileRecord empty;
    EXPECT_FALSE(empty.BuildImage(image));
    EXPECT_FALSE(empty.GetHeader(block));
    EXPECT_FALSE(empty.SetHeader(block));
    // A copy takes the header area along with the attributes, update sequence included.
    const CNtfsFileRecord copy(record);
    EXPECT_THAT(copy.HeaderArea(), ElementsAreArray(record.HeaderArea()));
    EXPECT_EQ(copy.Attributes().size(), 1u);
}

}  // namespace
}  // namespace lostpart::NTFSRESIZEMOVE
