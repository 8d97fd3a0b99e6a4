#include "Common/ConvertOutput.h"

#include <algorithm>

namespace lostpart {
namespace {

// Calls line(text) for each line that a CR ends, skipping an LF after it; gives what follows the
// last CR.
template <typename Line>
std::string_view SplitLines(std::string_view chunk, Line line) {
    for (size_t end = chunk.find('\r'); end != std::string_view::npos; end = chunk.find('\r')) {
        line(chunk.substr(0, end));
        chunk.remove_prefix(end + 1);
        if (chunk.starts_with('\n')) chunk.remove_prefix(1);
    }
    return chunk;
}

}  // namespace

CheckOutput ParseChkdskOutput(std::string_view chunk) {
    std::vector<std::string_view> lines;
    const std::string_view rest = SplitLines(chunk, [&](std::string_view line) { lines.push_back(line); });
    const std::string last = std::string(rest) + " ";
    lines.push_back(last);

    // A file line of the verbose check names its path; the line that holds "100" and no path says
    // that the check is complete.
    CheckOutput output;
    for (const std::string_view line : lines) {
        if (line.starts_with('\\')) {
            ++output.files;
        } else if (line.find("100") != std::string_view::npos && line.find('\\') == std::string_view::npos) {
            output.complete = true;
            break;
        }
    }
    const auto file =
        std::find_if(lines.rbegin(), lines.rend(), [](auto line) { return line.starts_with('\\'); });
    if (file != lines.rend()) output.currentFile = std::string(file->substr(file->find_last_of('\\') + 1));
    return output;
}

ConvertLines CountConvertLines(std::string_view chunk) {
    ConvertLines lines;
    SplitLines(chunk, [&](std::string_view line) {
        ++lines.count;
        lines.last = line;
    });
    return lines;
}

PromptFinder::PromptFinder(std::vector<std::string> prompts) : m_prompts(std::move(prompts)) {
    for (const std::string& prompt : m_prompts) m_longest = std::max(m_longest, prompt.size());
}

std::vector<size_t> PromptFinder::Feed(std::string_view chunk) {
    const std::string text = m_carry + std::string(chunk);
    // By the place where each prompt ends; one that ends in the carry was found before.
    std::vector<std::pair<size_t, size_t>> found;
    for (size_t index = 0; index < m_prompts.size(); ++index) {
        const std::string& prompt = m_prompts[index];
        if (prompt.empty()) continue;
        for (size_t at = text.find(prompt); at != std::string::npos;
             at = text.find(prompt, at + prompt.size())) {
            if (at + prompt.size() > m_carry.size()) found.emplace_back(at + prompt.size(), index);
        }
    }
    std::sort(found.begin(), found.end());
    m_carry = text.substr(text.size() - std::min(text.size(), m_longest ? m_longest - 1 : 0));
    std::vector<size_t> prompts;
    prompts.reserve(found.size());
    for (const auto& [end, index] : found) prompts.push_back(index);
    return prompts;
}

}  // namespace lostpart
