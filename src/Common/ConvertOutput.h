// What the runner reads in the output of chkdsk.exe and convert.exe. Both end their lines with CR,
// which an LF may follow; a chunk is what one read of the pipe gave, and lines are not joined across
// chunks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lostpart {

// What a chunk of the verbose check's output tells: the lines that name a file, whether the check
// has said that it is complete, and the name of the last file.
struct CheckOutput {
    uint64_t files = 0;
    bool complete = false;
    std::optional<std::string> currentFile;
};
CheckOutput ParseChkdskOutput(std::string_view chunk);

// The lines of a chunk that a CR ends, and the last of them.
struct ConvertLines {
    uint64_t count = 0;
    std::optional<std::string_view> last;
};
ConvertLines CountConvertLines(std::string_view chunk);

// Finds prompts in output that arrives in chunks, each prompt once, also where it straddles two.
class PromptFinder {
public:
    explicit PromptFinder(std::vector<std::string> prompts);
    // The prompts that the chunk completes, by their index, in the order of the output.
    std::vector<size_t> Feed(std::string_view chunk);

private:
    std::vector<std::string> m_prompts;
    size_t m_longest = 0;
    std::string m_carry;  // the end of the output so far, shorter than the longest prompt
};

}  // namespace lostpart
