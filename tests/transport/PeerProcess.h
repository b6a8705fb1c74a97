// A peer program (proxy, server) started for a test: spawned in its own process group on a
// loopback port, waited for until it accepts, and stopped by its process id.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tvx::test {

class TPeerProcess {
 public:
  // Starts Argv[0] (looked up on PATH) and waits up to 5 s until 127.0.0.1:Port accepts.
  TPeerProcess(std::vector<std::string> Argv, int Port) : FPort(Port) {
    std::vector<char*> argv;
    for (auto& a : Argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawnp(&FPid, argv[0], &files, &attr, argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (FPid > 0) FReady = WaitAccepting();
  }
  ~TPeerProcess() {
    if (FPid <= 0) return;
    kill(-FPid, SIGTERM);
    for (int i = 0; i < 40; ++i) {
      if (waitpid(FPid, nullptr, WNOHANG) == FPid) {
        kill(-FPid, SIGKILL);  // helpers the peer forked
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(-FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
  }
  TPeerProcess(const TPeerProcess&) = delete;
  TPeerProcess& operator=(const TPeerProcess&) = delete;

  bool Ready() const { return FReady; }
  int Port() const { return FPort; }

 private:
  bool WaitAccepting() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(FPid, nullptr, WNOHANG) == FPid) {
        FPid = -1;
        return false;
      }
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(FPort));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(fd);
      if (ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  pid_t FPid = -1;
  int FPort;
  bool FReady = false;
};

}  // namespace tvx::test
