/*
 * Builds, parses and damages the value of an $ATTRIBUTE_LIST attribute. BuildAttributeList sorts
 * the entries it is given in place and then writes them, so the same vector afterwards serves as
 * the expected result of ParseAttributeList. The last test takes a real list from a volume written
 * by ntfs-3g, checks that its entries lead to existing attributes, and requires the rebuilt value
 * to match byte for byte.
 */
#include <gmock/gmock.h>

#include "Ntfs/Records/FileRecord.h"
#include "Ntfs/ResizeMove/Records/AttributeList.h"
#include "support/FailingAllocation.h"
#include "support/Image.h"
#include "support/Ntfs3g.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

using testing::ElementsAreArray;

std::vector<uint32_t> TypesOf(const std::vector<AttrListEntry>& entries) {
    std::vector<uint32_t> types;
    for (const AttrListEntry& entry : entries) types.push_back(entry.type);
    return types;
}

TEST(AttributeListTest, SortsByTypeAloneAndKeepsTheVolumesOrderWithinOne) {
    // The top 16 bits hold a sequence number of 7 and the low 48 bits record 40.
    const uint64_t reference = uint64_t{7} << 48 | 40;
    std::vector<AttrListEntry> entries{
        {0x80, 0, reference, 5, u"b"},  {0x80, 0, reference, 6, u"aa"}, {0x30, 0, 40, 2, u""},
        {0x80, 100, reference, 3, u""}, {0x80, 0, 41, 4, u""},          {0x10, 0, 40, 0, u"$I30"},
    };
    Bytes value;
    ASSERT_TRUE(BuildAttributeList(entries, value));
    EXPECT_THAT(TypesOf(entries), ElementsAreArray({0x10u, 0x30u, 0x80u, 0x80u, 0x80u, 0x80u}));
    EXPECT_EQ(entries[2].name, u"b") << "\"aa\" stays after \"b\", as the volume has them";
    EXPECT_EQ(entries[4].lowestVcn, 100u);
    EXPECT_EQ(entries[5].lowestVcn, 0u);
    // An entry is 26 bytes plus two per name unit, rounded up to 8. Four units give 34 and so 40,
    // while names of up to three units fit in 32.
    EXPECT_EQ(AttrListEntryLength(4), 40u);
    EXPECT_EQ(AttrListEntryLength(0), 32u);
    EXPECT_EQ(value.size(), 40u + 32 + 32 + 32 + 32 + 32);
    // After the sort the 0x10 entry comes first, so these offsets read its fields: the length at
    // 4, the name's offset at 7 and the record reference at 16.
    EXPECT_EQ(ByteView(value).Get(Field<uint16_t>{4}), 40) << "a name of 4 units";
    EXPECT_EQ(ByteView(value).Get(Field<uint8_t>{7}), 26);
    EXPECT_EQ(ByteView(value).Get(Field<uint64_t>{16}), 40u);

    std::vector<AttrListEntry> parsed;
    ASSERT_TRUE(ParseAttributeList(parsed, value));
    EXPECT_EQ(parsed, entries);
    EXPECT_EQ(parsed[2].RecordNumber(), 40u) << "the sequence number is not part of the record number";

    std::vector<AttrListEntry> none;
    EXPECT_FALSE(BuildAttributeList(none, value));
    // The name length is stored in one byte, so 255 units are the most an entry can hold.
    std::vector<AttrListEntry> tooLong{{0x80, 0, 40, 1, std::u16string(256, u'x')}};
    EXPECT_FALSE(BuildAttributeList(tooLong, value));
    // The sort copes without its scratch; the value cannot.
    int refused = 0;
    test::FailEachAllocation(
        [&] {
            Bytes fresh;
            const bool built = BuildAttributeList(entries, fresh);
            // When an allocation fails, the call either reports failure or still produces the
            // complete value. A shortened value must not pass as success.
            EXPECT_TRUE(!built || fresh == value);
            return built;
        },
        [&](bool built) { refused += !built; });
    EXPECT_EQ(refused, 1);
}

// Damage ends the list without making the parse fail: the entries before the damaged one are kept
// and the call returns true.
TEST(AttributeListTest, EndsTheListAtWhatIsNotAWholeEntry) {
    std::vector<AttrListEntry> entries{{0x10, 0, 40, 0, u""}, {0x80, 0, 41, 1, u"ab"}, {0x80, 9, 42, 2, u""}};
    Bytes value;
    ASSERT_TRUE(BuildAttributeList(entries, value));
    // All three entries are 32 bytes long, so the value has 96. A length of 0x28 in the third
    // would end at 64 + 40 = 104. A name of 20 units in the second would need 26 + 40 = 66 bytes
    // of its 32.
    const size_t second = 32;
    const size_t third = 64;
    struct Case {
        const char* what;
        size_t offset;
        Bytes bytes;
        size_t kept;
    };
    const Case cases[] = {
        {"a type of 0", third, {0, 0, 0, 0}, 2},
        {"an entry length of 0", second + 4, {0, 0}, 1},
        {"an entry past the value", third + 4, {0x28, 0}, 2},
        {"a name past its entry", second + 6, {20}, 1},
        {"a name that ends early", second + 28, {0, 0}, 3},
    };
    for (const Case& c : cases) {
        Bytes damaged = value;
        MutableByteView(damaged).Put(c.offset, c.bytes);
        // The vector starts with an unrelated entry, which the parse must drop and not append to.
        std::vector<AttrListEntry> parsed{{0x20, 0, 0, 0, u"old"}};
        ASSERT_TRUE(ParseAttributeList(parsed, damaged)) << c.what;
        ASSERT_EQ(parsed.size(), c.kept) << c.what;
        if (c.kept == 3) {
            // Zeroing the second unit of "ab" leaves a terminator inside the name. The name is cut
            // there, and the entry and its successor survive.
            EXPECT_EQ(parsed[1].name, u"a") << c.what;
        }
    }
}

TEST(AttributeListTest, ReadsAndWritesTheListOfAFileThatNtfs3gSpreadOverRecords) {
    const test::Image volume(64 * kMiB);
    test::ntfs3g::MakeVolume(volume.Path(), 512, 4096, 2048);
    const uint64_t number = test::ntfs3g::WriteFragmentedFile(volume.Path(), "listed", 600);
    const Bytes base = test::ntfs3g::ReadRecord(volume.Path(), number);
    const ByteView list = FindFirstOfType(base, AttributeType::kAttributeList);
    // ntfs-3g keeps the list in clusters of its own.
    ASSERT_FALSE(IsResident(list));
    Bytes value;
    for (const DataRun& run : test::ntfs3g::ReadRuns(volume.Path(), number, AttributeType::kAttributeList)) {
        const Bytes clusters = volume.Read(run.lcn * 4096, run.count * 4096);
        value.insert(value.end(), clusters.begin(), clusters.end());
    }
    // The runs cover whole clusters, so the bytes behind the list's real size must go before
    // parsing.
    value.resize(list.Get(AttributeHeader::kRealSize));

    std::vector<AttrListEntry> entries;
    ASSERT_TRUE(ParseAttributeList(entries, value));
    ASSERT_GT(entries.size(), 3u);
    std::vector<uint64_t> extensions;
    for (const AttrListEntry& entry : entries) {
        // Each entry names a record that holds an attribute of its type and id.
        const Bytes record = test::ntfs3g::ReadRecord(volume.Path(), entry.RecordNumber());
        bool found = false;
        AttributeWalk walk(record, ByteView(record).Get(FileRecordHeader::kFirstAttribute));
        for (ByteView attribute = walk.Next(); !attribute.empty(); attribute = walk.Next()) {
            // The type alone would not do, since a record can hold several attributes of one type.
            // The id tells them apart within the record.
            found |= AttributeTypeOf(attribute) == entry.type &&
                     attribute.Get(AttributeHeader::kInstance) == entry.attributeId;
        }
        EXPECT_TRUE(found) << entry.type << " in " << entry.RecordNumber();
        if (entry.RecordNumber() != number) extensions.push_back(entry.RecordNumber());
    }
    // If every entry pointed back to the base record, the file would not be spread over records
    // and the test would prove little.
    EXPECT_FALSE(extensions.empty());

    Bytes rebuilt;
    ASSERT_TRUE(BuildAttributeList(entries, rebuilt));
    // Equality of the raw bytes covers the order of the entries, the name offsets and the padding
    // as well as the fields.
    EXPECT_THAT(rebuilt, ElementsAreArray(value));
}

}  // namespace
}  // namespace lostpart::NTFSRESIZEMOVE
