#include <functional>
#include <regex>

#include <gmock/gmock.h>

#include "Fat/FatDbr.h"
#include "FatVolume.h"

namespace lostpart::test {
namespace {

// What fsck.fat says of a volume's boot sector.
uint64_t FsckFigure(const std::string& report, const std::string& pattern) {
    std::smatch match;
    if (!std::regex_search(report, match, std::regex(pattern))) throw std::runtime_error("no " + pattern);
    return std::stoull(match[1]);
}

class FatDbrVolumeTest : public testing::TestWithParam<FatVolumeShape> {};

TEST_P(FatDbrVolumeTest, DigestsWhatTheToolMade) {
    const FatVolumeShape& shape = GetParam();
    const FatVolume volume(shape);
    const std::string report = MustRun({"fsck.fat", "-v", "-n", volume.File().Path()});
    const Bytes sector = volume.File().Read(0, 512);

    CFatDBR parser;
    ASSERT_EQ(parser.IsValidDBR(sector.data()), 1);
    FatDbrInfo info{};
    parser.ParseDBR(sector.data(), &info);
    const uint32_t expectedType = shape.bits == 12 ? kFatType12 : shape.bits == 16 ? kFatType16 : kFatType32;
    EXPECT_EQ(info.fatType, expectedType);
    EXPECT_EQ(info.bytesPerSector, FsckFigure(report, R"((\d+) bytes per logical sector)"));
    EXPECT_EQ(info.sectorsPerCluster * info.bytesPerSector, FsckFigure(report, R"((\d+) bytes per cluster)"));
    EXPECT_EQ(info.reservedSectors, FsckFigure(report, R"((\d+) reserved sectors?)"));
    EXPECT_EQ(info.firstFatSector, FsckFigure(report, R"(First FAT starts at byte \d+ \(sector (\d+)\))"));
    EXPECT_EQ(info.fatCount, FsckFigure(report, R"((\d+) FATs)"));
    EXPECT_EQ(info.fatSectors, FsckFigure(report, R"(bytes per FAT \(= (\d+) sectors\))"));
    EXPECT_EQ(info.totalSectors, FsckFigure(report, R"((\d+) sectors total)"));
    if (shape.bits == 32) {
        EXPECT_EQ(info.rootEntries, 0U);
        EXPECT_EQ(info.rootCluster, 2U);
        EXPECT_EQ(info.backupBootSector, 6U);
    } else {
        EXPECT_EQ(info.rootEntries, FsckFigure(report, R"((\d+) root directory entries)"));
        EXPECT_EQ(info.rootCluster, 0U);
    }
    EXPECT_EQ(info.volumeId,
              ByteView(sector).Get(shape.bits == 32 ? FatBoot::kVolumeId32 : FatBoot::kVolumeId16));

    IFatDBR* heap = CreateFatDBR();
    EXPECT_EQ(heap->IsValidDBR(sector.data()), 1);
    EXPECT_EQ(heap->CheckFat(), 1);
    heap->Release();
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatDbrVolumeTest, testing::ValuesIn(kToolVolumes),
                         testing::PrintToStringParamName());

// A FAT16 boot sector as mkfs.fat writes it, with one change.
struct Mutation {
    const char* name;
    std::function<void(MutableByteView)> change;
    bool valid;
};

std::ostream& operator<<(std::ostream& out, const Mutation& m) { return out << m.name; }

Bytes ToolSector(int bits) {
    const FatVolume volume({"", bits, 512, bits == 32 ? 64 * kMiB : 16 * kMiB});
    return volume.File().Read(0, 512);
}

template <typename T>
std::function<void(MutableByteView)> SetTo(Field<T> field, T value) {
    return [=](MutableByteView sector) { sector.Set(field, value); };
}

const Mutation kFat16Mutations[] = {
    {"AsMade", [](MutableByteView) {}, true},
    {"FourFats", SetTo<uint8_t>(FatBoot::kFatCount, 4), false},
    {"NoFats", SetTo<uint8_t>(FatBoot::kFatCount, 0), false},
    {"OneFat", SetTo<uint8_t>(FatBoot::kFatCount, 1), true},
    {"ThreeSectorsPerCluster", SetTo<uint8_t>(FatBoot::kSectorsPerCluster, 3), false},
    {"NoSectorsPerCluster", SetTo<uint8_t>(FatBoot::kSectorsPerCluster, 0), false},
    {"Clusters128", SetTo<uint8_t>(FatBoot::kSectorsPerCluster, 128), true},
    {"RootEntries513", SetTo<uint16_t>(FatBoot::kRootEntries, 513), false},
    {"RootEntries2064", SetTo<uint16_t>(FatBoot::kRootEntries, 2064), false},
    {"NoBytesPerSector", SetTo<uint16_t>(FatBoot::kBytesPerSector, 0), false},
    {"NoFatSize", SetTo<uint16_t>(FatBoot::kFatSize16, 0), false},
    {"NoSignature", SetTo<uint16_t>(FatBoot::kSignature, 0), false},
    {"LargestFat16",
     [](MutableByteView s) {
         s.Set(FatBoot::kTotalSectors16, uint16_t{0});
         s.Set(FatBoot::kTotalSectors32, kMaxFat16Sectors);
     },
     true},
    {"TooLargeForFat16",
     [](MutableByteView s) {
         s.Set(FatBoot::kTotalSectors16, uint16_t{0});
         s.Set(FatBoot::kTotalSectors32, kMaxFat16Sectors + 1);
     },
     false},
    {"NoTypeText", [](MutableByteView s) { s.SetText(FatBoot::kType16, "NTFS    "); }, false},
    {"Fat32TextToo", [](MutableByteView s) { s.SetText(FatBoot::kType32, "FAT32   "); }, true},
};

class FatDbrFat16Test : public testing::TestWithParam<Mutation> {};

TEST_P(FatDbrFat16Test, Validates) {
    static const Bytes made = ToolSector(16);
    Bytes sector = made;
    GetParam().change(sector);
    EXPECT_EQ(CFatDBR().IsValidDBR(sector.data()), GetParam().valid);
    if (GetParam().valid) {
        EXPECT_EQ(ParseFatBootRecord(sector).fatType, uint32_t{kFatType16});
    }
}

INSTANTIATE_TEST_SUITE_P(Mutations, FatDbrFat16Test, testing::ValuesIn(kFat16Mutations),
                         testing::PrintToStringParamName());

TEST(FatDbrTest, BoundsFat12AndFat32ByTheirOwnFields) {
    const Bytes fat12 = ToolSector(12);
    Bytes sector = fat12;
    MutableByteView(sector).Set(FatBoot::kTotalSectors16, uint16_t{kMaxFat12Sectors + 1});
    EXPECT_EQ(IsValidFatBootRecord(sector), false);
    MutableByteView(sector).Set(FatBoot::kTotalSectors16, uint16_t{0});
    MutableByteView(sector).Set(FatBoot::kTotalSectors32, uint32_t{0xFFFFFFFF});
    EXPECT_EQ(IsValidFatBootRecord(sector), true) << "FAT12 does not look at the 32-bit total";

    const Bytes fat32 = ToolSector(32);
    sector = fat32;
    MutableByteView(sector).Set(FatBoot::kTotalSectors32, kMaxFat32Sectors + 1);
    EXPECT_EQ(IsValidFatBootRecord(sector), false);
    sector = fat32;
    MutableByteView(sector).Set(FatBoot::kFatSize32, 0);
    EXPECT_EQ(IsValidFatBootRecord(sector), false);
    sector = fat32;
    MutableByteView(sector).Set(FatBoot::kBytesPerSector, uint16_t{0});
    EXPECT_EQ(IsValidFatBootRecord(sector), true);
    EXPECT_FALSE(ParseFatVolume(sector, 512)) << "no sector size to compute with";
    EXPECT_FALSE(ParseFatVolume(fat32, 4096)) << "not the disk's sector size";
    EXPECT_TRUE(ParseFatVolume(fat32, 512));
}

TEST(FatDbrTest, ParsingSomethingElseLeavesTheDigest) {
    Bytes ntfs(512, 0);
    MutableByteView(ntfs).SetText({3, 8}, "NTFS    ");
    MutableByteView(ntfs).Set(FatBoot::kSignature, FatBoot::kSignatureValue);
    FatDbrInfo info{};
    info.totalSectors = 77;
    info.backupBootSector = 9;
    CFatDBR().ParseDBR(ntfs.data(), &info);
    EXPECT_EQ(info.fatType, uint32_t{kFatTypeNone});
    EXPECT_EQ(info.totalSectors, 77U);
    EXPECT_EQ(CFatDBR().IsValidDBR(ntfs.data()), 0);

    const Bytes fat16 = ToolSector(16);
    CFatDBR().ParseDBR(fat16.data(), &info);
    EXPECT_EQ(info.fatType, uint32_t{kFatType16});
    EXPECT_EQ(info.backupBootSector, 9U) << "FAT16 has none";
}

}  // namespace
}  // namespace lostpart::test
