// The outside judges of a FAT volume: fsck.fat, and mtools taking files in and giving them back.
#pragma once

#include <sstream>

#include <gtest/gtest.h>

#include "support/Command.h"
#include "support/Image.h"

namespace lostpart::test {

// fsck.fat's verdict, tolerating only what the library does on purpose: a label that is kept in the
// root directory alone, or is blank there, and the dirty bit.
inline testing::AssertionResult FsckAccepts(const Image& volume) {
    const CommandResult result = RunCommand({"fsck.fat", "-n", volume.Path()});
    if (result.exitCode == 0) return testing::AssertionSuccess();
    const char* const kTolerated[] = {
        "fsck.fat ",  // the version
        "Volume label '' stored in root directory is not valid",
        "no label in boot sector",
        "stored in boot sector and different",
        "Dirty bit is set",
        "Leaving filesystem unchanged",
        "Automatically removing dirty bit",
        "Auto-copying volume label from root directory to boot sector",
        "Auto-removing label",
        volume.Path().c_str(),  // the summary
    };
    std::istringstream lines(result.output);
    bool tolerated = result.exitCode == 1;
    for (std::string line; tolerated && std::getline(lines, line);) {
        tolerated = line.empty() ||
                    std::any_of(std::begin(kTolerated), std::end(kTolerated),
                                [&](const char* words) { return line.find(words) != std::string::npos; });
    }
    if (tolerated) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "fsck.fat exits with " << result.exitCode << ":\n" << result.output;
}

// mtools copies files in, lists them, and gives back what it was given.
inline testing::AssertionResult TakesFiles(const Image& volume, int files, size_t size) {
    const auto mtools = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"env", "MTOOLS_SKIP_CHECK=1"});
        return RunCommand(words);
    };
    const TempFolder folder;
    for (int file = 0; file < files; ++file) {
        const std::string name = "FILE" + std::to_string(file) + ".BIN";
        const Image content(size + file);
        content.Write(0, RandomBytes(size + file, file));
        const CommandResult in = mtools({"mcopy", "-i", volume.Path(), content.Path(), "::" + name});
        if (in.exitCode != 0) return testing::AssertionFailure() << "mcopy in: " << in.output;
        const CommandResult listing = mtools({"mdir", "-b", "-i", volume.Path(), "::"});
        if (listing.output.find(name) == std::string::npos)
            return testing::AssertionFailure() << name << " is not listed: " << listing.output;
        const CommandResult out =
            mtools({"mcopy", "-n", "-i", volume.Path(), "::" + name, folder.Path(name)});
        if (out.exitCode != 0) return testing::AssertionFailure() << "mcopy out: " << out.output;
        const CommandResult compare = RunCommand({"cmp", content.Path(), folder.Path(name)});
        if (compare.exitCode != 0)
            return testing::AssertionFailure() << name << " differs: " << compare.output;
    }
    return testing::AssertionSuccess();
}

}  // namespace lostpart::test
