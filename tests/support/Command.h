// Runs the outside tools that make and judge volumes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace lostpart::test {

struct CommandResult {
    int exitCode;
    std::string output;  // standard output and standard error together
};

// Starts a program, without a shell, with its standard input from one file and its output and errors
// to another, and answers its process id. A program that is not installed throws.
pid_t StartCommand(const std::vector<std::string>& words, int input, int output);

// Runs a program, without a shell. A program that is not installed throws, so that no checker is ever
// skipped unnoticed.
CommandResult RunCommand(const std::vector<std::string>& words, const std::string& input = "");

// The output of a program that has to succeed; throws with that output when it does not.
std::string MustRun(const std::vector<std::string>& words, const std::string& input = "");

}  // namespace lostpart::test
