// The cluster sizes that a volume of a given size may have, by type and sector size.
#include <array>
#include <initializer_list>

#include "Fat/FatStd.h"

namespace lostpart {
namespace {

// From `from` sectors on, until the next step.
struct Step {
    int64_t from;
    int sectors;
};

// The steps hold from the first one's `from` until `below`; every other size gets `otherwise`.
struct Ladder {
    constexpr Ladder(int otherwiseSectors) : otherwise(otherwiseSectors) {}
    constexpr Ladder(std::initializer_list<Step> list, int64_t end, int otherwiseSectors)
        : below(end), otherwise(otherwiseSectors) {
        for (const Step& step : list) steps[count++] = step;
    }

    constexpr int For(int64_t totalSectors) const {
        if (count == 0 || totalSectors < steps[0].from || totalSectors >= below) return otherwise;
        size_t at = 0;
        while (at + 1 < count && steps[at + 1].from <= totalSectors) ++at;
        return steps[at].sectors;
    }

    std::array<Step, 8> steps{};
    size_t count = 0;
    int64_t below = 0;
    int otherwise;
};

// The sector sizes 512, 1024, 2048 and 4096, for FAT12, FAT16, FAT32 and any other type.
using Table = std::array<std::array<Ladder, 4>, 4>;

constexpr int64_t kFat12End = 32131;
constexpr int64_t kFat16End = 8385931;
constexpr int64_t kFat32End = 4294967297;

// Clusters of 256 sectors would not fit the boot sector's byte, so the largest that does stands in.
constexpr int kLargest = 128;

constexpr Table kDefault = {{
    {{{{{1827, 2}, {8192, 4}, {16384, 8}}, kFat12End, 8}, 4, 2, 1}},
    {{{{{33012, 1},
        {65515, 2},
        {131030, 4},
        {262060, 8},
        {524120, 16},
        {1048241, 32},
        {2096482, 64},
        {4192965, 128}},
       kFat16End,
       8},
      {{{16506, 4}, {262060, 8}, {524120, 16}, {1048241, 32}, {2096482, 64}}, kFat16End, 0},
      {{{8253, 2}, {131030, 4}, {262060, 8}, {524120, 16}, {1048241, 32}}, kFat16End, 0},
      {{{4126, 1}, {65515, 2}, {131030, 4}, {262060, 8}, {524120, 16}}, kFat16End, 0}}},
    {{{{{80262, 1},
        {133000, 2},
        {266000, 4},
        {532000, 8},
        {16777216, 16},
        {33554432, 32},
        {67108864, 64},
        {1073741824, 128}},
       kFat32End,
       8},
      {{{40131, 4}, {8388608, 8}, {16777216, 16}, {33554432, 32}, {536870912, 64}, {2147483648, kLargest}},
       kFat32End,
       0},
      {{{20065, 2}, {4194304, 4}, {8388608, 8}, {16777216, 16}, {268435456, 32}, {1073741824, 128}},
       kFat32End,
       0},
      {{{10032, 1}, {2097152, 2}, {4194304, 4}, {8388608, 8}, {134217728, 16}, {536870912, 64}},
       kFat32End,
       0}}},
    {{8, 0, 0, 0}},
}};

constexpr Table kMax = {{
    {{{{{1827, 8}, {8192, 16}, {16384, 32}}, kFat12End, 4}, 32, 16, 8}},
    {{{{{33012, 8}, {524120, 32}, {1048241, 128}}, kFat16End, 4},
      {{{16506, 4}, {262060, 16}, {524120, 128}, {4192965, kLargest}}, kFat16End, 32},
      {{{8253, 2}, {131030, 8}, {262060, 64}, {2096482, 128}}, kFat16End, 16},
      {{{4126, 1}, {65515, 4}, {131030, 32}, {1048241, 64}}, kFat16End, 8}}},
    {{{{{80262, 1},
        {133000, 2},
        {266000, 4},
        {532000, 8},
        {1048576, 16},
        {2097152, 32},
        {4194304, 64},
        {8388608, 128}},
       kFat32End,
       4},
      {{{40131, 4}, {524288, 8}, {1048576, 16}, {2097152, 32}, {4194304, 128}, {2147483648, kLargest}},
       kFat32End,
       32},
      {{{20065, 2}, {262144, 4}, {524288, 8}, {1048576, 16}, {2097152, 64}, {1073741824, 128}},
       kFat32End,
       16},
      {{{10032, 1}, {131072, 2}, {262144, 4}, {524288, 8}, {1048576, 32}, {536870912, 64}}, kFat32End, 8}}},
    {{4, 32, 16, 8}},
}};

constexpr Table kMin = {{
    {{{{{1827, 2}, {8192, 4}, {16384, 8}}, kFat12End, 4}, 4, 2, 1}},
    {{{{{33012, 1},
        {65536, 2},
        {131072, 4},
        {262144, 8},
        {524288, 16},
        {1048576, 32},
        {2097152, 64},
        {4194304, 128}},
       kFat16End,
       4},
      {{{16506, 4}, {262144, 8}, {524288, 16}, {1048576, 32}, {2097152, 64}}, kFat16End, 16},
      {{{8253, 2}, {131072, 4}, {262144, 8}, {524288, 16}, {1048576, 32}}, kFat16End, 8},
      {{{4126, 1}, {65536, 2}, {131072, 4}, {262144, 8}, {524288, 16}}, kFat16End, 4}}},
    {{{{{80262, 1}, {134217728, 2}, {268435456, 4}, {536870912, 8}, {1073741824, 16}, {2147483648, 32}},
       kFat32End,
       4},
      {{{40131, 4}, {536870912, 8}, {1073741824, 16}, {2147483648, 128}}, kFat32End, 16},
      {{{20065, 2}, {268435456, 4}, {536870912, 8}, {1073741824, 64}}, kFat32End, 8},
      {{{10032, 1}, {134217728, 2}, {268435456, 4}, {536870912, 32}}, kFat32End, 4}}},
    {{4, 16, 8, 4}},
}};

int Look(const Table& table, int64_t totalSectors, int fatType, int bytesPerSector) {
    size_t column = 0;
    switch (bytesPerSector) {
        case 512: column = 0; break;
        case 1024: column = 1; break;
        case 2048: column = 2; break;
        case 4096: column = 3; break;
        default: return 0;
    }
    const size_t row = fatType == kFatType12 ? 0 : fatType == kFatType16 ? 1 : fatType == kFatType32 ? 2 : 3;
    return table[row][column].For(totalSectors);
}

}  // namespace

int CFatStd::GetMaxClusterSize(int64_t totalSectors, int fatType, int bytesPerSector) {
    return Look(kMax, totalSectors, fatType, bytesPerSector);
}

int CFatStd::GetMinClusterSize(int64_t totalSectors, int fatType, int bytesPerSector) {
    return Look(kMin, totalSectors, fatType, bytesPerSector);
}

int CFatStd::GetDefaultClusterSize(int64_t totalSectors, int fatType, int bytesPerSector) {
    return Look(kDefault, totalSectors, fatType, bytesPerSector);
}

}  // namespace lostpart
