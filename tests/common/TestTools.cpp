#include "common/TestTools.h"

#include <unistd.h>

#include <sys/wait.h>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace tvx::test {

namespace {

int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

TCommandResult RunCommand(const std::string& command) {
  TCommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) result.Output.append(buf.data(), n);
  result.ExitCode = ExitStatus(pclose(pipe));
  return result;
}

TCommandResult RunCommandWithInput(const std::string& command, std::string_view input) {
  TTempDir dir;
  auto in = dir / "stdin";
  if (FILE* f = fopen(in.c_str(), "wb")) {
    fwrite(input.data(), 1, input.size(), f);
    fclose(f);
  }
  return RunCommand(command + " < " + ShellQuote(in.string()));
}

std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

bool HaveTool(const std::string& name) {
  return RunCommand("command -v " + ShellQuote(name) + " >/dev/null 2>&1").ExitCode == 0;
}

std::string DebianPython() {
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "";
}

bool HavePythonModule(const std::string& module) {
  std::string py = DebianPython();
  if (py.empty()) return false;
  return RunCommand(py + " -c " + ShellQuote("import " + module) + " >/dev/null 2>&1").ExitCode ==
         0;
}

std::string ToHex(const void* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

std::string ToHex(std::string_view bytes) { return ToHex(bytes.data(), bytes.size()); }

std::string ToHex(std::span<const uint8_t> bytes) { return ToHex(bytes.data(), bytes.size()); }

std::string FromHex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  int high = -1;
  for (char c : hex) {
    int v = nibble(c);
    if (v < 0) continue;  // separators and blanks
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high << 4 | v);
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

std::vector<uint8_t> HexBytes(std::string_view hex) {
  const std::string bytes = FromHex(hex);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<uint8_t> RandomBytes(std::mt19937& Rng, size_t Count) {
  std::vector<uint8_t> b(Count);
  for (auto& v : b) v = static_cast<uint8_t>(Rng());
  return b;
}

void RunTogether(int Count, const std::function<void(int)>& Body) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(Count));
  for (int t = 0; t < Count; ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      Body(t);
    });
  go = true;
  for (auto& th : threads) th.join();
}

TTempDir::TTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tvx-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  FPath = tmpl;
}

TTempDir::~TTempDir() {
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

}  // namespace tvx::test
