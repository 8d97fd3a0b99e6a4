// Volume devices, the mount manager and plain files.
#include <algorithm>
#include <cstring>

#include "sim/Machine.h"

namespace sim {
namespace {

constexpr DWORD kArrivalNotification = 0x006D402C;  // IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION
constexpr DWORD kCreatePoint = 0x006DC000;          // IOCTL_MOUNTMGR_CREATE_POINT
constexpr DWORD kNotLocked = 158;                   // ERROR_NOT_LOCKED

std::string NarrowName(std::span<const uint8_t> bytes) {
    std::string name;
    for (size_t at = 0; at + 1 < bytes.size(); at += 2) name += static_cast<char>(bytes[at]);
    return name;
}

// Counts the call down and tells whether it is one of those that fail first.
bool FailsFirst(uint32_t& failing) {
    if (failing == 0) return false;
    --failing;
    return true;
}

std::shared_ptr<Volume> VolumeOfDevice(const Machine& machine, const std::string& name) {
    auto entry = machine.nt.objects.Find(machine, name);
    if (entry && entry->kind == NamespaceEntry::Kind::Link)
        entry = machine.nt.objects.Find(machine, entry->target);
    return entry ? entry->volume : nullptr;
}

class MountManagerDevice : public Object {
public:
    DWORD Control(ControlRequest& request) override {
        Machine& machine = Machine::Get();
        const std::span<const uint8_t> input = request.input;
        const auto word = [&](size_t offset) -> size_t {
            return offset + 2 <= input.size() ? input[offset] | input[offset + 1] << 8 : 0;
        };
        const auto text = [&](size_t offset, size_t size) {
            return offset + size <= input.size() ? NarrowName(input.subspan(offset, size)) : std::string();
        };
        if (request.code == kArrivalNotification) {
            const std::string device = text(2, word(0));
            const auto volume = VolumeOfDevice(machine, device);
            if (!volume) return ERROR_FILE_NOT_FOUND;
            machine.nt.mountManager.arrivals.push_back(device);
            if (machine.nt.mountManager.assignsGuids) machine.nt.State(*volume).hasGuid = true;
            return NO_ERROR;
        }
        if (request.code == kCreatePoint) {
            const std::string link = text(word(0), word(2));
            const std::string device = text(word(4), word(6));
            const auto volume = VolumeOfDevice(machine, device);
            constexpr std::string_view kPrefix = R"(\DosDevices\)";
            if (!volume || link.size() != kPrefix.size() + 2 ||
                !SameName(link.substr(0, kPrefix.size()), kPrefix))
                return ERROR_INVALID_PARAMETER;
            const char letter = static_cast<char>(std::toupper(link[kPrefix.size()]));
            if (machine.FindVolume(letter)) return ERROR_ALREADY_EXISTS;
            volume->letter = letter;
            machine.nt.mountManager.createdPoints.push_back(link);
            return NO_ERROR;
        }
        return ERROR_INVALID_FUNCTION;
    }
};

class FileObject : public Object {
public:
    explicit FileObject(std::shared_ptr<std::string> content) : m_content(std::move(content)) {}

    DWORD Read(std::span<uint8_t> buffer, DWORD& done) override {
        const size_t from = std::min<uint64_t>(m_position, m_content->size());
        done =
            static_cast<DWORD>(m_content->copy(reinterpret_cast<char*>(buffer.data()), buffer.size(), from));
        m_position += done;
        return NO_ERROR;
    }
    DWORD Write(std::span<const uint8_t> bytes, DWORD& done) override {
        if (m_content->size() < m_position + bytes.size()) m_content->resize(m_position + bytes.size());
        std::memcpy(m_content->data() + m_position, bytes.data(), bytes.size());
        m_position += bytes.size();
        done = static_cast<DWORD>(bytes.size());
        return NO_ERROR;
    }
    DWORD Seek(int64_t distance, DWORD origin, uint64_t& position) override {
        const uint64_t from = origin == FILE_BEGIN     ? 0
                              : origin == FILE_CURRENT ? m_position
                                                       : m_content->size();
        position = from + static_cast<uint64_t>(distance);
        if (static_cast<int64_t>(position) < 0) return ERROR_NEGATIVE_SEEK;
        m_position = position;
        return NO_ERROR;
    }
    DWORD Size(uint64_t& size) override {
        size = m_content->size();
        return NO_ERROR;
    }
    DWORD Flush() override { return NO_ERROR; }

private:
    std::shared_ptr<std::string> m_content;
    uint64_t m_position = 0;
};

std::string ParentPath(std::string_view path) {
    const size_t slash = path.find_last_of('\\');
    return std::string(path.substr(0, slash == std::string_view::npos ? 0 : slash));
}

}  // namespace

VolumeDevice::VolumeDevice(std::shared_ptr<Volume> volume)
    : RawDevice(volume->drive, volume->start, volume->size), m_volume(std::move(volume)) {
    ++Machine::Get().nt.State(*m_volume).openDevices;
}

VolumeDevice::~VolumeDevice() {
    VolumeState& state = Machine::Get().nt.State(*m_volume);
    --state.openDevices;
    if (m_hasLock) state.isLocked = false;
}

DWORD VolumeDevice::Control(ControlRequest& request) {
    Machine& machine = Machine::Get();
    VolumeState& state = machine.nt.State(*m_volume);
    switch (request.code) {
        case FSCTL_LOCK_VOLUME:
            if (FailsFirst(state.failingLocks) || state.openFiles > 0 || state.openDevices > 1 ||
                (state.isLocked && !m_hasLock))
                return ERROR_ACCESS_DENIED;
            state.isLocked = m_hasLock = true;
            return NO_ERROR;
        case FSCTL_UNLOCK_VOLUME:
            if (FailsFirst(state.failingUnlocks)) return ERROR_ACCESS_DENIED;
            if (!m_hasLock) return kNotLocked;
            state.isLocked = m_hasLock = false;
            return NO_ERROR;
        case FSCTL_DISMOUNT_VOLUME:
            if (FailsFirst(state.failingDismounts) || state.failsDismount) return ERROR_ACCESS_DENIED;
            ++state.dismounts;
            return NO_ERROR;
        case FSCTL_ALLOW_EXTENDED_DASD_IO: return NO_ERROR;
        case FSCTL_GET_NTFS_VOLUME_DATA:
            return state.ntfsData ? request.Answer(*state.ntfsData) : ERROR_INVALID_PARAMETER;
        case IOCTL_DISK_GET_DRIVE_LAYOUT:
        case IOCTL_DISK_GET_DRIVE_LAYOUT_EX: return ERROR_INVALID_FUNCTION;
        case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: {
            const auto drive = std::find(machine.drives.begin(), machine.drives.end(), m_volume->drive);
            VOLUME_DISK_EXTENTS extents{};
            extents.NumberOfDiskExtents = 1;
            extents.Extents[0] = {static_cast<DWORD>(drive - machine.drives.begin()),
                                  {static_cast<LONGLONG>(m_volume->start)},
                                  {static_cast<LONGLONG>(m_volume->size)}};
            return request.Answer(extents);
        }
        default: return RawDevice::Control(request);
    }
}

std::shared_ptr<Object> OpenNtDevice(std::string_view name) {
    if (SameName(name, "MountPointManager")) return std::make_shared<MountManagerDevice>();
    return nullptr;
}

HANDLE OpenFile(std::string_view path, DWORD access, DWORD disposition) {
    Machine& machine = Machine::Get();
    FileSystem& files = machine.nt.files;
    const FileNode* parent = files.Find(ParentPath(path));
    const FileNode* node = files.Find(path);
    DWORD error = NO_ERROR;
    if (node && node->isDirectory)
        error = ERROR_ACCESS_DENIED;
    else if (node && disposition == CREATE_NEW)
        error = ERROR_FILE_EXISTS;
    else if (!node && disposition == OPEN_EXISTING)
        error = ERROR_FILE_NOT_FOUND;
    else if (!node && (!parent || !parent->isDirectory))
        error = ERROR_PATH_NOT_FOUND;
    else if (!node && parent->isReadOnly)
        error = ERROR_ACCESS_DENIED;
    if (error != NO_ERROR) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    // As on Windows, success tells through the last error whether an existing file was taken.
    const bool existed = node != nullptr;
    if (!node || disposition == CREATE_ALWAYS) files.AddFile(std::string(path));
    const HANDLE file = machine.handles.Open(std::make_shared<FileObject>(files.Find(path)->content), access);
    SetLastError(existed && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : NO_ERROR);
    return file;
}

}  // namespace sim
