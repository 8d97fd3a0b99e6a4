// Linux md RAID members: superblocks of version 0.90 at the end, of 1.x near the start or the end.
#include <bit>
#include <optional>
#include <string>

#include "Base/Format.h"
#include "scan/Recognisers/Label.h"
#include "scan/Recognisers/Recognisers.h"

namespace lostpart {
namespace {

namespace MdSuperblock {
constexpr Field<uint32_t> kMagic{0};
constexpr Field<uint32_t> kMajorVersion{4};
constexpr uint32_t kSize = 4096;
}  // namespace MdSuperblock

namespace Md090 {
constexpr Field<uint32_t> kMinorVersion{8};
constexpr Field<uint32_t> kPatchVersion{12};
constexpr Field<uint32_t> kLevel{28};
constexpr Field<uint32_t> kMdMinor{44};
constexpr uint64_t kDevices = 512;
constexpr uint64_t kDeviceSize = 128;
// The 27 descriptors of 128 bytes begin at 512 and end at 3968, where the member's own descriptor
// follows and fills the superblock up to 4096.
constexpr uint64_t kDeviceCount = 27;
constexpr uint64_t kThisDevice = 3968;
namespace Device {
constexpr Field<uint32_t> kNumber{0};
constexpr Field<uint32_t> kMajor{4};
constexpr Field<uint32_t> kMinor{8};
}  // namespace Device
}  // namespace Md090

namespace Md1 {
constexpr Region kSetName{32, 32};
constexpr Field<uint32_t> kLevel{72};
constexpr Field<uint64_t> kSuperblockSector{144};
constexpr Field<uint32_t> kDeviceNumber{160};
constexpr Field<uint32_t> kMaxDevices{220};
constexpr uint64_t kRoles = 256;
// Roles of two bytes from 256 on: 384 of them end at 1024, well inside the 4096 bytes that are
// read.
constexpr uint32_t kMostRoles = 384;
}  // namespace Md1

constexpr uint32_t kMdMagic = 0xA92B4EFC;
constexpr uint16_t kRoleEmpty = 0xFFFF;
constexpr uint16_t kRoleFailed = 0xFFFE;

// A superblock, read as stored or with every field byte-swapped.
class MdView {
public:
    // Holds a view and not a copy, so the buffer must outlive it.
    MdView(ByteView bytes, bool swapped) : m_bytes(bytes), m_swapped(swapped) {}

    template <typename T>
    T Get(Field<T> field) const {
        const T value = m_bytes.Get(field);
        return m_swapped ? ByteSwapped(value) : value;
    }
    // Reads a field of a structure that begins at `base`, such as one descriptor of the device
    // table.
    template <typename T>
    T At(uint64_t base, Field<T> field) const {
        return Get(Field<T>{base + field.offset});
    }
    // Text is a run of single bytes, so it is the same in either byte order.
    std::string_view Text(Region region) const { return FieldText(m_bytes, region); }

private:
    ByteView m_bytes;
    bool m_swapped;
};

void SetMd1Info(const MdView& md, Partition& record) {
    std::string text = FormatText("md %u.x Raid %u - Array Slot : %lu", md.Get(MdSuperblock::kMajorVersion),
                                  md.Get(Md1::kLevel), md.Get(Md1::kDeviceNumber));
    const uint32_t maxDevices = md.Get(Md1::kMaxDevices);
    // A larger count would lead past the role table, so the list of roles is then left out.
    if (maxDevices <= Md1::kMostRoles) {
        const auto role = [&](uint32_t device) {
            return md.Get(Field<uint16_t>{Md1::kRoles + uint64_t{2} * device});
        };
        // Empty roles at the end are dropped, those in between are kept: 0, empty, 1, empty, empty
        // is shown as "0, empty, 1".
        uint32_t devices = maxDevices;
        while (devices > 0 && role(devices - 1) == kRoleEmpty) --devices;
        text += " (";
        // The length is tested before each role, which ends the list early but never in the middle
        // of an entry.
        for (uint32_t device = 0; device < devices && text.size() <= 72; ++device) {
            if (device > 0) text += ", ";
            const uint16_t value = role(device);
            text += value == kRoleEmpty ? "empty" : value == kRoleFailed ? "failed" : FormatText("%d", value);
        }
        text += ")";
    }
    SetLabel(record, md.Text(Md1::kSetName));
    SetInfoText(record, text);
}

void SetMd090Info(const MdView& md, Partition& record) {
    using namespace Md090;
    std::string text = FormatText("md %u.%u.%u Raid %u: devices", md.Get(MdSuperblock::kMajorVersion),
                                  md.Get(kMinorVersion), md.Get(kPatchVersion), md.Get(kLevel));
    // The member's own descriptor is stored apart from the table; its numbers serve to find the
    // matching entry there.
    const uint32_t ownMajor = md.At(kThisDevice, Device::kMajor);
    const uint32_t ownMinor = md.At(kThisDevice, Device::kMinor);
    for (uint64_t index = 0; index < kDeviceCount && text.size() < 54; ++index) {
        const uint64_t device = kDevices + index * kDeviceSize;
        const uint32_t major = md.At(device, Device::kMajor);
        const uint32_t minor = md.At(device, Device::kMinor);
        if (major == 0 || minor == 0) continue;
        text += FormatText(" %u(%u,%u)", md.At(device, Device::kNumber), major, minor);
        // The star marks the member that this superblock was read from.
        if (major == ownMajor && minor == ownMinor) text += "*";
    }
    SetLabel(record, FormatText("md%u", md.Get(kMdMinor)));
    SetInfoText(record, text);
}

struct Place {
    uint64_t distance;  // from the partition's start
    uint32_t majorVersion;
    // Empty for version 0.90, for which Qualifies then skips the comparison.
    std::optional<uint64_t> superblockSector;  // what a 1.x superblock says of its own place
};

// The places where a member of each version keeps its superblock.
std::vector<Place> PlacesIn(uint64_t size) {
    // Version 1.x at the start, in sector 0, or 4 KiB later, in sector 8. Version 0.90 lies 64 KiB
    // before the last 64 KiB boundary: a size of 1000000 rounds down to 983040, which gives
    // 917504.
    std::vector<Place> places{{0, 1, 0}, {4 * kKiB, 1, 8}};
    if (RoundDown(size, 64 * kKiB) >= 64 * kKiB)
        places.push_back({RoundDown(size, 64 * kKiB) - 64 * kKiB, 0, {}});
    // Keeps the subtraction of 16 sectors from wrapping. A size of 1000000 has 1953 whole sectors;
    // less 16 that is 1937, rounded down to 1936, so the distance is 991232.
    if (size > 8 * kKiB) {
        const uint64_t distance = RoundDown(size / 512 - 16, 8) * 512;
        places.push_back({distance, 1, distance / 512});
    }
    return places;
}

// A 1.x superblock must also name the sector it was found in, which turns down one that was
// written for another place.
bool Qualifies(const MdView& md, const Place& place) {
    return md.Get(MdSuperblock::kMagic) == kMdMagic &&
           md.Get(MdSuperblock::kMajorVersion) == place.majorVersion &&
           (!place.superblockSector || md.Get(Md1::kSuperblockSector) == *place.superblockSector);
}

}  // namespace

// Needs record.size for the places that count from the end; with a size of zero only the two near
// the start are tried. Gives 0 at the first superblock that qualifies, else 1.
int ProbeMdRaid(Disk& disk, Partition& record) {
    Bytes bytes(MdSuperblock::kSize);
    for (const Place& place : PlacesIn(record.size)) {
        const auto position = CheckedAdd(record.offset, place.distance);
        // A place that cannot be read does not end the search, as another may still hold the
        // superblock.
        if (!position || !disk.PreadBuffer(&disk, bytes.data(), MdSuperblock::kSize, *position)) continue;
        // Both byte orders are tried on the same bytes; the magic matches in one of them at most.
        for (const bool swapped : {false, true}) {
            const MdView md(bytes, swapped);
            if (!Qualifies(md, place)) continue;
            record.fsKind = place.majorVersion == 0 ? kFsMdRaid090 : kFsMdRaid1;
            place.majorVersion == 0 ? SetMd090Info(md, record) : SetMd1Info(md, record);
            return 0;
        }
    }
    return 1;
}

}  // namespace lostpart
