// recover: lists the disks, searches one for lost partitions and, when told to, writes them back.
//
//   recover [--gpt]                         lists the disks
//   recover [--gpt] [--deep] [--write] N    searches disk N of the list
//
// Without --write it only reads. With --write it makes a table of what it found and writes it,
// after showing the boot sectors that the write restores and the present entries that it drops.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Console.h"
#include "lostpart/lostpart.h"

namespace recover {
namespace {

struct Options {
    bool gpt = false;
    bool deep = false;
    bool write = false;
    int disk = -1;
};

constexpr std::string_view kUsage =
    "usage: recover [--gpt]                        list the disks\n"
    "       recover [--gpt] [--deep] [--write] N   search disk N, and write the table found\n";

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--gpt")
            options.gpt = true;
        else if (word == "--deep")
            options.deep = true;
        else if (word == "--write")
            options.write = true;
        else if (options.disk < 0 && !word.empty() && word.size() < 4 &&
                 word.find_first_not_of("0123456789") == std::string_view::npos)
            options.disk = std::stoi(std::string(word));
        else
            return false;
    }
    return true;
}

std::string Padded(std::string text, size_t width, bool right = false) {
    if (text.size() < width) text.insert(right ? 0 : text.size(), width - text.size(), ' ');
    return text;
}

std::string Hex(uint32_t value) {
    constexpr char kDigits[] = "0123456789abcdef";
    return {kDigits[value >> 4 & 15], kDigits[value & 15]};
}

std::string_view StatusName(uint32_t status) {
    constexpr std::string_view kNames[] = {"deleted", "primary", "bootable", "logical", "extended", "link"};
    return status < std::size(kNames) ? kNames[status] : "?";
}

std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

std::vector<Partition*> Rows(PartList* list) {
    std::vector<Partition*> rows;
    for (PartList* node = list; node; node = node->next) rows.push_back(node->partition);
    return rows;
}

// Besides the table, WriteMBR puts the backup boot sector of each volume that the search found
// through it back at the volume's start: FAT32's boot region of three sectors, NTFS's boot sector.
std::string RepairNote(const Disk& disk, const Partition& p) {
    if (p.backupOffset == 0 || p.status == kPartDeleted) return {};
    const uint64_t backup = p.backupOffset / disk.sectorSize;
    if (p.fsKind == kFsFat32) {
        return "      boot sectors restored from sectors " + std::to_string(backup) + " to " +
               std::to_string(backup + 2) + "\n";
    }
    return "      boot sector restored from sector " + std::to_string(backup) + "\n";
}

// With repairs, each row tells what writing it restores besides the table.
void PrintRows(Disk& disk, const std::vector<Partition*>& rows, bool repairs = false) {
    if (rows.empty()) {
        Print("  (none)\n");
        return;
    }
    // MBR types are a byte; GPT types are named.
    const size_t typeWidth = disk.scheme->GetTypeByte ? 5 : 24;
    Print("  #   Status    Start sector  Sectors       " + Padded("Type", typeWidth) +
          " File system                       Label\n");
    for (Partition* row : rows) {
        Partition& p = *row;
        const char* name = disk.scheme->GetTypeName(&p);
        const std::string type = disk.scheme->GetTypeByte ? Hex(p.mbrType) : name ? name : "?";
        const std::string slot = p.slotNumber == 255 ? "-" : std::to_string(p.slotNumber);
        Print("  " + Padded(slot, 3) + " " + Padded(std::string(StatusName(p.status)), 9) + " " +
              Padded(std::to_string(p.offset / disk.sectorSize), 13, true) + " " +
              Padded(std::to_string(p.size / disk.sectorSize), 13, true) + " " + Padded(type, typeWidth) +
              " " + Padded(Field(p.infoText, sizeof p.infoText), 33) + " " +
              Field(p.volumeLabel, sizeof p.volumeLabel) + "\n");
        if (repairs) Print(RepairNote(disk, p));
    }
}

void PrintTable(Disk& disk, PartList* list) { PrintRows(disk, Rows(list)); }

// The entries of the present table that the new one does not hold at the same place and size. The
// links between extended boot records are not counted: the writer makes them anew.
std::vector<Partition*> LeftOut(PartList* current, PartList* table) {
    const std::vector<Partition*> kept = Rows(table);
    std::vector<Partition*> gone;
    for (Partition* entry : Rows(current)) {
        if (entry->status == kPartExtendedLink) continue;
        const bool held = std::any_of(kept.begin(), kept.end(), [&](const Partition* row) {
            return row->status != kPartDeleted && row->offset == entry->offset && row->size == entry->size;
        });
        if (!held) gone.push_back(entry);
    }
    return gone;
}

uint32_t g_lastPercent = UINT32_MAX;
bool g_searchEnded = false;  // the last call, which a stopped search does not make

void ShowProgress(SearchProgress* progress) {
    if (progress->found) {
        const Partition& p = *progress->found;
        // Over the progress line.
        Print(Padded("\r  found " + Field(p.infoText, sizeof p.infoText) + " at sector " +
                         std::to_string(progress->currentSector),
                     48) +
              "\n");
        g_lastPercent = UINT32_MAX;
    }
    if (progress->percent == g_lastPercent) return;
    g_lastPercent = progress->percent;
    Print("\r  " + std::to_string(progress->percent) + "%  sector " +
          std::to_string(progress->currentSector) + " of " + std::to_string(progress->totalSectors) + "   ");
    if (progress->percent == 100) {
        Print("\n");
        g_searchEnded = true;
    }
}

int Recover(Disk& disk, const Options& options) {
    Print(std::string(disk.Describe(&disk)) + "\n\nThe table holds:\n");
    // Kept until the write, to show what of it the new table drops.
    const std::unique_ptr<PartList, decltype(&DeletePartList)> current(GetDiskCurPartList(&disk),
                                                                       DeletePartList);
    PrintTable(disk, current.get());

    Print("\nSearching (Ctrl-C stops the search and keeps what it found so far):\n");
    CancelSearchOnInterrupt();
    const uint64_t sectors = disk.sizeBytes / disk.sectorSize;
    PartList* found = SearchLosePartition(&disk, 0, sectors, options.deep ? 1 : 0, ShowProgress, nullptr);
    Print("\nThe disk holds:\n");
    PrintTable(disk, found);
    if (!found) return 1;
    if (!options.write || !g_searchEnded) {
        Print(g_searchEnded
                  ? "\nNothing was written. Run again with --write to make these the disk's table.\n"
                  : "\nThe search was stopped before the disk's end; nothing was written.\n");
        DeletePartList(found);
        return g_searchEnded ? 0 : 1;
    }

    PartList* table = PartStructure(&disk, found);
    if (!table) {
        Print("\nThese partitions make no valid table; nothing was written.\n");
        DeletePartList(found);
        return 1;
    }
    // All that the write changes is shown before it: the new table, the boot sectors that it
    // restores, and what of the present table it drops.
    Print("\nWriting the table:\n");
    PrintRows(disk, Rows(table), true);
    if (const std::vector<Partition*> gone = LeftOut(current.get(), table); !gone.empty()) {
        Print("\nThe new table leaves out these entries of the present one:\n");
        PrintRows(disk, gone);
    }
    const int written = WriteMBR(&disk, table);
    DeletePartList(table);
    if (!written) {
        Print("\nThe table could not be written in full.\n");
        return 1;
    }
    Print("\nThe table now holds:\n");
    PartList* now = GetDiskCurPartList(&disk);
    PrintTable(disk, now);
    DeletePartList(now);
    return 0;
}

int Run(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        Print(kUsage);
        return 2;
    }
    DiskList* disks = InitDiskList(options.gpt ? 1 : 0);
    if (!disks) {
        Print("No disk opens. Listing disks takes administrator rights.\n");
        return 1;
    }
    std::vector<Disk*> list;
    for (DiskList* node = disks; node; node = node->next) list.push_back(node->disk);

    int result = 0;
    if (options.disk < 0) {
        for (size_t i = 0; i < list.size(); ++i) {
            Print("  " + Padded(std::to_string(i), 3) + " " + list[i]->DescribeShort(list[i]) + "\n");
        }
    } else if (static_cast<size_t>(options.disk) >= list.size()) {
        Print("There is no disk " + std::to_string(options.disk) + ".\n");
        result = 1;
    } else {
        result = Recover(*list[static_cast<size_t>(options.disk)], options);
    }
    if (DeleteDiskList(disks))
        Print("The disk was written; Windows may show the old table until it reads it again.\n");
    return result;
}

}  // namespace
}  // namespace recover

int main(int argc, char** argv) { return recover::Run(argc, argv); }
