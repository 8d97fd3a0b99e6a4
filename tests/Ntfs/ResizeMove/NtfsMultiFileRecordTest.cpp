/*
 * Checks that a file whose attributes lie in several MFT records is put back together as one,
 * measured against what ntfs-3g reports for the same volume. The fixture holds a disk with an NTFS
 * volume on it; a test first writes its files into the volume image, then calls Open(), which
 * refreshes the disk, attaches it and opens the MFT from the volume's own data. One file is cut
 * into so many pieces that it needs an attribute list, the other stays within its base record.
 */
#include <set>

#include <gmock/gmock.h>

#include "Ntfs/NtfsDisk.h"
#include "Ntfs/Records/FileRecord.h"
#include "Ntfs/ResizeMove/Records/NtfsMultiFileRecord.h"
#include "support/MachineTest.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

using testing::ElementsAreArray;

class NtfsMultiFileRecordTest : public test::MachineTest {
protected:
    void Open() {
        ntfs.Refresh();
        Attach(ntfs.disk);
        NtfsVolumeInfo info;
        ASSERT_TRUE(ReadNtfsVolumeInfo(info, 0, ntfs.start));
        ASSERT_TRUE(mft.Open(info));
    }

    const test::NtfsDisk ntfs{{512, 4096}};
    CExtendMFT2 mft;
};

TEST_F(NtfsMultiFileRecordTest, JoinsTheExtentsOfAFileSpreadOverRecords) {
    const std::string path = ntfs.volume.Path();
    const uint64_t number = test::ntfs3g::WriteFragmentedFile(path, "listed", 600);
    const uint64_t single = test::ntfs3g::WriteFragmentedFile(path, "single", 20);
    Open();

    CNtfsMultiFileRecord2 file;
    ASSERT_TRUE(file.Load(mft, static_cast<uint32_t>(number)));
    std::set<uint64_t> listed;
    size_t dataExtents = 0;
    size_t lists = 0;
    for (const AttrListEntry& entry : file.Entries()) {
        // Entries for the base record itself are left out, and the set folds several entries of
        // one record, because an extension is loaded once however many attributes it holds.
        if (entry.RecordNumber() != number) listed.insert(entry.RecordNumber());
        dataExtents += entry.type == AttributeType::kData;
        lists += entry.type == AttributeType::kAttributeList;
    }
    ASSERT_GT(dataExtents, 1u);
    ASSERT_EQ(file.Extensions().size(), listed.size());
    for (const auto& extension : file.Extensions()) EXPECT_TRUE(listed.contains(extension.number));

    std::vector<CNtfsAttribute> merged;
    ASSERT_TRUE(file.GetMergedAttributes(merged));
    // The extents of the data attribute fold into one, and the attribute list does not appear in
    // the result. With 8 entries, 3 of them data extents and 1 the list, 8 - 1 - 2 leaves 5
    // attributes.
    EXPECT_EQ(merged.size(), file.Entries().size() - lists - (dataExtents - 1));
    const auto data = std::find_if(merged.begin(), merged.end(),
                                   [](const CNtfsAttribute& a) { return a.Type() == AttributeType::kData; });
    ASSERT_NE(data, merged.end());
    DataRunArray runs;
    ASSERT_TRUE(data->GetRuns(runs));
    const auto expected = test::ntfs3g::ReadRuns(path, number, AttributeType::kData);
    EXPECT_EQ(runs.Runs(), expected);
    EXPECT_EQ(data->Bytes().Get(AttributeHeader::kStartingVcn), 0u);
    // The last VCN is inclusive: a final run at VCN 596 with 4 clusters ends at 599.
    EXPECT_EQ(data->Bytes().Get(AttributeHeader::kLastVcn), expected.back().vcn + expected.back().count - 1);

    // A list entry whose record is missing makes the merge fail.
    file.Extensions().pop_back();
    EXPECT_FALSE(file.GetMergedAttributes(merged));

    CNtfsMultiFileRecord2 alone;
    ASSERT_TRUE(alone.Load(mft, static_cast<uint32_t>(single)));
    // Without an attribute list there are no entries to follow, so the merge hands back the base
    // record's attributes in their order, byte for byte.
    EXPECT_TRUE(alone.Entries().empty());
    EXPECT_TRUE(alone.Extensions().empty());
    ASSERT_TRUE(alone.GetMergedAttributes(merged));
    ASSERT_EQ(merged.size(), alone.Base().Attributes().size());
    for (size_t index = 0; index < merged.size(); ++index)
        EXPECT_THAT(merged[index].Bytes(), ElementsAreArray(alone.Base().Attributes()[index].Bytes()));

    // Records count from 0, so RecordCount() is the first number past the end.
    EXPECT_FALSE(alone.Load(mft, static_cast<uint32_t>(mft.RecordCount())));
}

}  // namespace
}  // namespace lostpart::NTFSRESIZEMOVE
