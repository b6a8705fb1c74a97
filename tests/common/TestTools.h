// Helpers shared by the test suites: commands, tools, hex, random bytes, threads started
// together and temporary folders.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::test {

struct TCommandResult {
  int ExitCode = -1;
  std::string Output;  // standard output (add 2>&1 to the command for standard error)
};

// Runs a command through /bin/sh and captures its standard output.
TCommandResult RunCommand(const std::string& command);

// Runs a command with Input written to its standard input; captures standard output.
TCommandResult RunCommandWithInput(const std::string& command, std::string_view input);

// Quotes a text for the shell.
std::string ShellQuote(std::string_view text);

// True when the named program is on PATH.
bool HaveTool(const std::string& name);

// Debian's Python (with its crypto modules), or "" when absent.
std::string DebianPython();

// True when Debian's Python can import the module.
bool HavePythonModule(const std::string& module);

// Bytes as lower-case hex, and back.
std::string ToHex(const void* data, size_t size);
std::string ToHex(std::string_view bytes);
std::string FromHex(std::string_view hex);
std::string ToHex(std::span<const uint8_t> bytes);
std::vector<uint8_t> HexBytes(std::string_view hex);

// Count bytes from Rng.
std::vector<uint8_t> RandomBytes(std::mt19937& Rng, size_t Count);

// Starts Count threads, lets them all run Body(index) at once (the first use of shared state
// from several threads), and joins them.
void RunTogether(int Count, const std::function<void(int)>& Body);

// The message of the exception of class E that F raises, or "(no exception)".
template <typename E = std::exception, typename F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "(no exception)";
}

// A fresh folder, removed with everything in it when the object goes.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::filesystem::path& Path() const { return FPath; }
  std::filesystem::path operator/(std::string_view name) const { return FPath / name; }

 private:
  std::filesystem::path FPath;
};

}  // namespace tvx::test
