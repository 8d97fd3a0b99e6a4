// Giving a volume a drive letter, through the volume's GUID or the mount manager alone.
#include <new>

#include "Base/Bytes.h"
#include "Base/DeviceControl.h"
#include "Base/Format.h"
#include "Base/Handle.h"
#include "Common/Log.h"
#include "Common/Names.h"
#include "Common/Volume.h"

namespace lostpart {
namespace {

constexpr DWORD kIoctlVolumeArrivalNotification = 0x006D402C;  // IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION
constexpr DWORD kIoctlCreatePoint = 0x006DC000;                // IOCTL_MOUNTMGR_CREATE_POINT
constexpr const WCHAR* kMountManager = TEXT("\\\\.\\MountPointManager");

constexpr int kGuidTries = 51;
constexpr DWORD kGuidPause = 200;
constexpr int kMountPointTries = 11;
constexpr DWORD kMountPointPause = 100;

// MOUNTMGR_TARGET_NAME: the length of the name in bytes, then the name.
namespace TargetName {
// All offsets count bytes from the start of the record, and the name's length is in bytes too, not
// in characters.
constexpr Field<uint16_t> kLength{0};
constexpr size_t kName = 2;
// The structure ends in a one-character name array, so a buffer of this size plus the name's bytes
// keeps two bytes spare after the name.
constexpr size_t kSize = 4;
}  // namespace TargetName

// MOUNTMGR_CREATE_POINT_INPUT: where the two names lie, then the names.
namespace CreatePoint {
constexpr Field<uint16_t> kLinkOffset{0};
constexpr Field<uint16_t> kLinkLength{2};
constexpr Field<uint16_t> kDeviceOffset{4};
constexpr Field<uint16_t> kDeviceLength{6};
constexpr size_t kSize = 8;
}  // namespace CreatePoint

// The view borrows the string's storage, so the string must outlive it. The terminator is not
// counted; a WCHAR takes two bytes.
ByteView BytesOf(const WString& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size() * 2};
}

}  // namespace

int CVol::DeleteMountPoint(WCHAR letter) try {
    return IsDriveLetter(letter) && DeleteVolumeMountPointW(FormatText(TEXT("%c:\\"), letter).c_str());
} catch (const std::bad_alloc&) {
    // The false becomes 0, the same result as a failed call, so a lack of memory does not reach
    // the caller as an exception.
    return Fail("%s: Not enough memory in DeleteMountPoint.");
}

// Tries the volume's GUID first, asking the mount manager for one if there is none, and falls back
// to a link made by the mount manager whenever the GUID or the mount point cannot be had. A letter
// that another volume holds ends the attempt without the fallback.
int CVol::MountVolume(WCHAR letter, uint32_t disk, uint64_t start) try {
    if (!IsDriveLetter(letter)) return FALSE;
    WCHAR guid[128] = {};
    if (!GetVolumeGuid(guid, 128, disk, start)) {
        if (!AllocVolumeGuid(disk, start)) return MountVolumeDirectly(letter, disk, start);
        // The mount manager gives the GUID some time after the notification.
        bool named = false;
        // Each failed try is followed by a pause, the last one too, so a GUID that never comes
        // costs 51 * 200 ms, about 10 seconds.
        for (int attempt = 0; attempt < kGuidTries && !(named = GetVolumeGuid(guid, 128, disk, start));
             ++attempt)
            Sleep(kGuidPause);
        // Without a GUID there is no volume name to give a mount point.
        if (!named) return MountVolumeDirectly(letter, disk, start);
    }
    const WString mountPoint = FormatText(TEXT("%c:\\"), letter);
    // SetVolumeMountPointW requires the trailing backslash on both names.
    const WString volume = FormatText(TEXT("\\\\?\\Volume%s\\"), guid);
    for (int attempt = 0; attempt < kMountPointTries; ++attempt) {
        if (SetVolumeMountPointW(mountPoint.c_str(), volume.c_str())) return TRUE;
        // Clearing the letter must never take it from another volume that holds it.
        if (!IsLetterFreeFor(letter, disk, start))
            return Fail("%s: The letter %c: belongs to another volume.", letter);
        // The result does not matter: the letter may have had no mount point, and the next try
        // shows whether it can be set now.
        DeleteMountPoint(letter);
        Sleep(kMountPointPause);
    }
    return MountVolumeDirectly(letter, disk, start);
} catch (const std::bad_alloc&) {
    return Fail("%s: Not enough memory in MountVolume.");
}

// A letter without a device counts as free. If the volume's own device cannot be found, the answer
// is false, so a letter of unknown ownership is never cleared.
bool CVol::IsLetterFreeFor(WCHAR letter, uint32_t disk, uint64_t start) {
    WCHAR holder[512] = {};
    if (!GetLetterDevice(holder, 512, letter)) return true;
    WCHAR device[512] = {};
    return GetVolumeDevice(device, 512, disk, start) && EqualsNoCase(holder, device);
}

// Success means only that the mount manager took the notification. The GUID is not returned here,
// so MountVolume polls for it.
int CVol::AllocVolumeGuid(uint32_t disk, uint64_t start) try {
    uint32_t number = 0;
    if (!GetPartitionNumber(&number, disk, start))
        return Fail("%s: Failed to GetPartitionNumber in AllocVolumeGuid.");
    const UniqueHandle manager(OpenDevicePath(kMountManager, GENERIC_READ | GENERIC_WRITE));
    if (!manager) return Fail("%s: Failed to CreateFile %s.", kMountManager);

    const WString name = FormatText(TEXT("\\Device\\Harddisk%d\\Partition%d"), disk, number);
    // For disk 1 and partition 2 the name has 28 characters: its length field holds 56 and the
    // buffer 60 bytes.
    Bytes notification(TargetName::kSize + name.size() * 2);
    const MutableByteView record(notification);
    record.Set(TargetName::kLength, static_cast<uint16_t>(name.size() * 2));
    record.Put(TargetName::kName, BytesOf(name));
    DWORD returned = 0;
    return DeviceIoControl(manager.Get(), kIoctlVolumeArrivalNotification, notification.data(),
                           static_cast<DWORD>(notification.size()), nullptr, 0, &returned, nullptr);
} catch (const std::bad_alloc&) {
    return Fail("%s: Not enough memory in AllocVolumeGuid.");
}

// Needs only the volume's device name, no GUID: the mount manager itself links the letter to that
// device.
int CVol::MountVolumeDirectly(WCHAR letter, uint32_t disk, uint64_t start) try {
    if (!IsDriveLetter(letter)) return FALSE;
    WCHAR device[260] = {};
    if (!GetVolumeDevice(device, 260, disk, start))
        return Fail("%s: Failed to GetVolumeDevice in MountVolumeDirectly.");

    // The link is built with a capital letter: 'e' (101) less 32 gives 'E' (69).
    const WString link = FormatText(TEXT("\\DosDevices\\%C:"), letter >= 'a' ? letter - ('a' - 'A') : letter);
    const WString target(device);
    // A terminator follows the names.
    Bytes input(CreatePoint::kSize + (link.size() + target.size() + 1) * 2);
    const MutableByteView record(input);
    record.Set(CreatePoint::kLinkOffset, static_cast<uint16_t>(CreatePoint::kSize));
    record.Set(CreatePoint::kLinkLength, static_cast<uint16_t>(link.size() * 2));
    // The device name follows the link directly. A link such as \DosDevices\E: has 14 characters,
    // 28 bytes, so the device name starts at 8 + 28 = 36.
    record.Set(CreatePoint::kDeviceOffset, static_cast<uint16_t>(CreatePoint::kSize + link.size() * 2));
    record.Set(CreatePoint::kDeviceLength, static_cast<uint16_t>(target.size() * 2));
    record.Put(CreatePoint::kSize, BytesOf(link));
    record.Put(CreatePoint::kSize + link.size() * 2, BytesOf(target));

    const UniqueHandle manager(OpenDevicePath(kMountManager, GENERIC_READ | GENERIC_WRITE));
    if (!manager) return Fail("%s: Failed to Open MountPointManager in MountVolumeDirectly.");
    DWORD returned = 0;
    if (!DeviceIoControl(manager.Get(), kIoctlCreatePoint, input.data(), static_cast<DWORD>(input.size()),
                         nullptr, 0, &returned, nullptr))
        return Fail("%s: IOCTL_MOUNTMGR_CREATE_POINT failed in MountVolumeDirectly, error=%d.",
                    GetLastError());
    return TRUE;
} catch (const std::bad_alloc&) {
    return Fail("%s: Not enough memory in MountVolumeDirectly.");
}

}  // namespace lostpart
