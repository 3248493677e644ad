// Writes its pid, then the name of each SIGINT, SIGQUIT, SIGTERM and SIGHUP it receives,
// one a line, and exits once a fifth of a second has passed without one after the
// first: a signal that arrives twice shows twice. With the argument
// "join-parents-group", it first leaves its own process group for its parent's.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "join-parents-group") == 0) {
    ::setpgid(0, ::getpgid(::getppid()));
  }
  constexpr std::pair<int, const char*> logged[] = {
      {SIGINT, "INT"}, {SIGQUIT, "QUIT"}, {SIGTERM, "TERM"}, {SIGHUP, "HUP"}};
  sigset_t set;
  sigemptyset(&set);
  for (const auto& [signal, name] : logged) sigaddset(&set, signal);
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  std::printf("%d\n", static_cast<int>(::getpid()));
  std::fflush(stdout);
  // Until the first signal the log polls, so that it takes the signal as soon as it is
  // sent, before a second one could merge into it. Only a missing signal ends the wait.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  timespec wait{0, 0};
  for (;;) {
    const int signal = ::sigtimedwait(&set, nullptr, &wait);
    if (signal < 0 && (errno == EINTR || (wait.tv_nsec == 0 &&
                                          std::chrono::steady_clock::now() < give_up))) {
      continue;
    }
    if (signal < 0) return 0;
    for (const auto& [number, name] : logged) {
      if (number == signal) std::printf("%s\n", name);
    }
    std::fflush(stdout);
    wait = {0, 200'000'000};
  }
}
