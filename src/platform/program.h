// The end of the program: endProgram, the fatal error report and the exit code they carry.
#pragma once

#include <cstdint>

namespace peldo {

// Unwinds to the entry of the run, which restores the host and exits with `exitCode`.
struct ProgramExit {
  int exitCode;
};

inline constexpr int FatalExitCode = 255;

// The fatal errors' messages.
inline constexpr const char* IllegalFunctionCall = "Illegal function call";
inline constexpr const char* OverflowError = "Overflow";
inline constexpr const char* DivisionByZero = "Division by zero";

// Restores the start-up mode and ends the program with exit code 0.
[[noreturn]] void endProgram();

// Writes the fatal error report for `message` at `address` (segment:offset of the failing call)
// to standard output, prompts for a key when standard input and output are the console,
// restores the start-up mode and ends the program with exit code 255.
[[noreturn]] void fatalError(const char* message, std::uint32_t address);

}  // namespace peldo
