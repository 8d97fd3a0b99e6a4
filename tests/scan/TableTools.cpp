/*
 * Runs outside partition tools on an image and builds partition lists by hand for tests. Images
 * with 512-byte sectors go straight to sfdisk, others through fdisk's interactive commands, with
 * scripts and dumps passed in a file beside the image that is removed afterwards. Both ways give
 * the same dump format, so ListTable reads it with one loop. A tool that fails while making or
 * listing a table throws, whereas ExpectSoundTable reports its findings as test failures.
 */
#include "scan/TableTools.h"

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "scan/Heap.h"
#include "scan/PartList.h"
#include "support/Command.h"

namespace lostpart::test {
namespace {

// fdisk reads its commands from standard input and its scripts from a file.
std::string RunFdisk(const Image& image, uint32_t sectorSize, const std::string& commands) {
    return MustRun({"fdisk", "-b", std::to_string(sectorSize), image.Path()}, commands);
}

std::string Field(const std::string& line, const std::string& name) {
    std::smatch match;
    // Group 2 is set only for a quoted value, so name="My disk" gives My disk whole, while an
    // unquoted value ends at a comma or space. A missing field gives an empty string.
    if (!std::regex_search(line, match, std::regex(name + R"re(=\s*("([^"]*)"|[^,\s]+))re"))) return "";
    return match[2].matched ? match[2].str() : match[1].str();
}

}  // namespace

void MakeTable(const Image& image, uint32_t sectorSize, const std::string& script) {
    if (sectorSize == 512) {
        MustRun({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", "-w", "never", image.Path()}, script);
        return;
    }
    const std::string path = image.Path() + ".sfdisk";
    // The temporary stream closes at the end of this statement, so the script is on file before
    // fdisk opens it.
    std::ofstream(path) << script;
    RunFdisk(image, sectorSize, "I\n" + path + "\nw\n");
    std::remove(path.c_str());
}

std::vector<ListedPartition> ListTable(const Image& image, uint32_t sectorSize, std::string* label) {
    std::string dump;
    if (sectorSize == 512) {
        dump = MustRun({"sfdisk", "--dump", image.Path()});
    } else {
        const std::string path = image.Path() + ".dump";
        RunFdisk(image, sectorSize, "O\n" + path + "\nq\n");
        std::ifstream file(path);
        dump.assign(std::istreambuf_iterator<char>(file), {});
        std::remove(path.c_str());
    }
    std::vector<ListedPartition> partitions;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("label:") && label) *label = line.substr(line.find(' ') + 1);
        const size_t colon = line.find(" : start=");
        if (colon == std::string::npos) continue;
        // The number is the run of digits that ends the device name: for "disk.img12 : start=" the
        // last non-digit is the g, and 12 follows it.
        const size_t digits = line.find_last_not_of("0123456789", colon - 1) + 1;
        std::string type = Field(line, "type");
        std::ranges::transform(type, type.begin(), ::toupper);
        partitions.push_back({static_cast<uint32_t>(std::stoul(line.substr(digits, colon - digits))),
                              std::stoull(Field(line, "start")), std::stoull(Field(line, "size")), type,
                              Field(line, "uuid"), Field(line, "name"),
                              line.find("bootable") != std::string::npos});
    }
    return partitions;
}

Partition* NewRecord(const Disk& disk, uint64_t start, uint64_t sectors, uint32_t mbrType, uint32_t status,
                     FsKind kind) {
    Partition* record = NewPartition(disk.scheme);
    record->offset = start * disk.sectorSize;
    record->size = sectors * disk.sectorSize;
    record->mbrType = mbrType;
    record->status = status;
    record->fsKind = kind;
    return record;
}

PartList* MakeList(const std::vector<Partition*>& records) {
    // The first node becomes the head and later ones hang on the one before; with no records the
    // result is null.
    PartList* head = nullptr;
    PartList* last = nullptr;
    for (Partition* record : records) {
        auto* node = AllocRecord<PartList>();
        *node = {record, last, nullptr, 0, 0};
        (last ? last->next : head) = node;
        last = node;
    }
    return head;
}

void ExpectSoundTable(const Image& image, uint32_t sectorSize) {
    std::string label;
    ListTable(image, sectorSize, &label);
    if (sectorSize == 512) {
        // RunCommand does not throw on a failing exit code, so the tool's words reach the test
        // report.
        const CommandResult verify = RunCommand({"sfdisk", "--verify", image.Path()});
        EXPECT_EQ(verify.exitCode, 0) << verify.output;
        EXPECT_NE(verify.output.find("No errors detected"), std::string::npos) << verify.output;
        if (label == "gpt") {
            // sgdisk finds no problem in a table that it made up itself, in place of one it could not read.
            const CommandResult check = RunCommand({"sgdisk", "-v", image.Path()});
            EXPECT_NE(check.output.find("No problems found"), std::string::npos) << check.output;
            EXPECT_EQ(check.output.find("Creating new GPT entries"), std::string::npos) << check.output;
        }
        return;
    }
    // sgdisk takes an image's sectors as 512 bytes and cannot be told otherwise.
    const std::string verify = RunFdisk(image, sectorSize, "v\nq\n");
    EXPECT_NE(verify.find("No errors detected"), std::string::npos) << verify;
}

}  // namespace lostpart::test
