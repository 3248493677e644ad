// Writes its pid, then a line for each signal it receives that would end it, and for
// each SIGCONT: the signal's name, " from parent" where its parent sent it, and " with
// value N" where it was queued with a value N other than 0. Exits
// once QUIET milliseconds (the argument; 1000 without one) have passed without a signal
// after the first, or a minute without any: a signal that arrives twice shows twice.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

constexpr std::pair<int, const char*> named[] = {
    {SIGHUP, "HUP"},   {SIGINT, "INT"},   {SIGQUIT, "QUIT"},     {SIGTERM, "TERM"},
    {SIGUSR1, "USR1"}, {SIGUSR2, "USR2"}, {SIGALRM, "ALRM"},     {SIGPIPE, "PIPE"},
    {SIGXCPU, "XCPU"}, {SIGXFSZ, "XFSZ"}, {SIGVTALRM, "VTALRM"}, {SIGPROF, "PROF"},
    {SIGCONT, "CONT"},
};

std::string name_of(int signal) {
  for (const auto& [number, name] : named) {
    if (number == signal) return name;
  }
  return "RTMIN+" + std::to_string(signal - SIGRTMIN);
}

}  // namespace

int main(int argc, char** argv) {
  const long quiet = argc > 1 ? std::atol(argv[1]) : 1000;
  sigset_t set;
  sigemptyset(&set);
  for (const auto& [signal, name] : named) sigaddset(&set, signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  std::printf("%d\n", static_cast<int>(::getpid()));
  std::fflush(stdout);
  timespec wait{60, 0};  // for the first signal
  for (;;) {
    siginfo_t info{};
    const int signal = ::sigtimedwait(&set, &info, &wait);
    if (signal < 0 && errno == EINTR) continue;
    if (signal < 0) return 0;
    std::printf("%s%s", name_of(signal).c_str(),
                info.si_pid == ::getppid() ? " from parent" : "");
    if (info.si_code == SI_QUEUE && info.si_value.sival_int != 0) {
      std::printf(" with value %d", info.si_value.sival_int);
    }
    std::printf("\n");
    std::fflush(stdout);
    wait = {quiet / 1000, quiet % 1000 * 1'000'000};
  }
}
