// tarkel-time: runs a command and reports its wall, user and system time, as time(1)
// does, in tarkel-timer's report language.
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "tarkel/chrono.hpp"
#include "tarkel/timer.hpp"

namespace {

// Exit statuses of the tool's own, as time(1) and POSIX give them.
constexpr int tool_failed = 125;
constexpr int command_not_runnable = 126;
constexpr int command_not_found = 127;

constexpr const char* usage =
    "usage: tarkel-time [-f FORMAT] [-p PLACES] [-o FILE [-a]] [--] COMMAND [ARG...]";

constexpr const char* help_text =
    "Runs COMMAND with its arguments, then reports the wall-clock time it took and the\n"
    "processor time it used, on standard error.\n"
    "\n"
    "  -f FORMAT  the report's format; \\n, \\t and \\\\ stand for a line feed, a tab\n"
    "             and a backslash\n"
    "  -p PLACES  decimal places of the seconds, 0 to 9 (above 9 gives 9, negative 6)\n"
    "  -o FILE    write the report to FILE, truncating it, instead of standard error\n"
    "  -a         with -o, append to FILE\n"
    "  --help     show this help\n"
    "  --version  show the version\n"
    "\n"
    "Directives of FORMAT; every other character is copied as it is:\n"
    "  %w  wall-clock seconds\n"
    "  %u  user processor seconds of the command and its waited-for descendants\n"
    "  %s  system processor seconds, the same way\n"
    "  %t  total processor seconds, user plus system\n"
    "  %p  processor time as a percentage of wall time, or n/a under a millisecond\n"
    "and tarkel-time's own:\n"
    "  %M  maximum resident set size, in KiB\n"
    "  %x  the exit status that tarkel-time exits with\n"
    "  %C  the command and its arguments, joined by spaces\n"
    "\n"
    "The default format is \" %ws wall, %us user + %ss system = %ts CPU (%p%)\".\n"
    "The exit status is the command's, 128+N if signal N ended it, 127 if it was not\n"
    "found, 126 if it could not be run, and 125 if tarkel-time itself failed.\n"
    "SIGTERM and SIGHUP are passed on to the command, which is waited for and\n"
    "reported on; a second one of the same kind ends tarkel-time at once.\n";

struct options {
  std::optional<std::string> format;
  short places = tarkel::timer::default_decimal_places;
  const char* output = nullptr;
  bool append = false;
  char** command = nullptr;
};

// Messages go through stdio: iostreams would add their start-up cost to every run.
void complain(const std::string& message) {
  std::fprintf(stderr, "tarkel-time: %s\n", message.c_str());
}

int fail(const std::string& message) {
  complain(message);
  return tool_failed;
}

int usage_error(const std::string& message) {
  return fail(message + " (see tarkel-time --help)");
}

// The character that `letter` stands for after a backslash, or NUL where it is no escape.
char escaped(char letter) {
  switch (letter) {
    case 'n':
      return '\n';
    case 't':
      return '\t';
    case '\\':
      return '\\';
    default:
      return '\0';
  }
}

std::string unescaped(const char* text) {
  std::string result;
  for (; *text != '\0'; ++text) {
    if (*text == '\\' && escaped(text[1]) != '\0') {
      result += escaped(*++text);
    } else {
      result += *text;
    }
  }
  return result;
}

std::optional<short> parsed_places(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || value < SHRT_MIN ||
      value > SHRT_MAX) {
    return std::nullopt;
  }
  return static_cast<short>(value);
}

// Parses the command line into `parsed`; returns an exit status when the tool should
// stop instead of running a command.
// What getopt_long rejected, as it was typed. `letter` is 0 for an unknown long option,
// a long option's own value for one given a value it does not take, and otherwise the
// unknown short option.
std::string rejected_option(const option* long_options, const char* typed, int letter) {
  const std::string word = typed;
  if (letter == 0) return "unknown option '" + word.substr(0, word.find('=')) + "'";
  for (const option* known = long_options; known->name != nullptr; ++known) {
    if (known->val == letter && word.compare(0, 2, "--") == 0) {
      return std::string("option '--") + known->name + "' takes no value";
    }
  }
  return "unknown option '-" + std::string(1, static_cast<char>(letter)) + "'";
}

std::optional<int> parse(int argc, char** argv, options& parsed) {
  static const option long_options[] = {
      {"help", no_argument, nullptr, 'h'}, {"version", no_argument, nullptr, 'V'}, {}};
  opterr = 0;
  // The leading '+' stops at the first operand: the rest belongs to the command.
  for (int option;
       (option = getopt_long(argc, argv, "+:f:p:o:a", long_options, nullptr)) != -1;) {
    switch (option) {
      case 'f':
        parsed.format = unescaped(optarg);
        break;
      case 'p':
        if (const auto places = parsed_places(optarg)) {
          parsed.places = *places;
          break;
        }
        return usage_error(std::string("-p takes a whole number from ") +
                           std::to_string(SHRT_MIN) + " to " + std::to_string(SHRT_MAX) +
                           ", not '" + optarg + "'");
      case 'o':
        parsed.output = optarg;
        break;
      case 'a':
        parsed.append = true;
        break;
      case 'h':
        std::printf("%s\n\n%s", usage, help_text);
        return 0;
      case 'V':
        std::puts("tarkel-time " TARKEL_TIMER_VERSION);
        return 0;
      case ':':
        return usage_error(std::string("option -") + static_cast<char>(optopt) +
                           " needs a value");
      default:
        return usage_error(rejected_option(long_options, argv[optind - 1], optopt));
    }
  }
  if (parsed.append && parsed.output == nullptr) return usage_error("-a needs -o FILE");
  if (optind == argc) return usage_error("no command to run");
  parsed.command = argv + optind;
  return std::nullopt;
}

// The report's destination: standard error, or FILE opened before the command runs.
// Close-on-exec keeps the file out of the command's hands.
int open_output(const options& parsed) {
  if (parsed.output == nullptr) return STDERR_FILENO;
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (parsed.append ? O_APPEND : O_TRUNC);
  return ::open(parsed.output, flags, 0666);
}

bool write_all(int fd, const std::string& text) {
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// The command's own status, or 128 + the signal that ended it.
int exit_status_of(int wait_status) {
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return WEXITSTATUS(wait_status);
}

// What a report tells of a finished command.
struct finished_command {
  tarkel::timer::cpu_times times;
  long max_resident_kib;
  int exit_status;
  std::string line;  // the command and its arguments, joined by spaces
};

tarkel::timer::nanosecond_count nanoseconds(const timeval& time) {
  return tarkel::timer::nanosecond_count{time.tv_sec} * 1'000'000'000 +
         tarkel::timer::nanosecond_count{time.tv_usec} * 1'000;
}

// The value of one of the tool's own directives, or nothing where `letter` names none.
std::optional<std::string> tool_directive(char letter, const finished_command& command) {
  switch (letter) {
    case 'M':
      return std::to_string(command.max_resident_kib);
    case 'x':
      return std::to_string(command.exit_status);
    case 'C':
      return command.line;
    default:
      return std::nullopt;
  }
}

// The report, ending in a line feed as time(1)'s does. Between the tool's directives,
// format() renders the library's language; the values put in are never read again. A
// library directive cannot hide one of the tool's: its second byte is never a '%'.
std::string report_of(const finished_command& command, const options& parsed) {
  const auto& times = command.times;
  if (!parsed.format) return tarkel::timer::format(times, parsed.places);
  const std::string& format = *parsed.format;
  std::string report;
  std::string library_text;
  for (std::size_t at = 0; at < format.size(); ++at) {
    const char next = at + 1 < format.size() ? format[at + 1] : '\0';
    const auto value = format[at] == '%' ? tool_directive(next, command) : std::nullopt;
    if (!value) {
      library_text += format[at];
      continue;
    }
    report += tarkel::timer::format(times, parsed.places, library_text) + *value;
    library_text.clear();
    ++at;
  }
  report += tarkel::timer::format(times, parsed.places, library_text);
  if (report.empty() || report.back() != '\n') report += '\n';
  return report;
}

std::string joined(char** words) {
  std::string line;
  for (char** word = words; *word != nullptr; ++word) {
    if (word != words) line += ' ';
    line += *word;
  }
  return line;
}

// The command's pid, for the handler that passes signals on to it.
volatile sig_atomic_t command_pid = 0;

void pass_on(int signal) { ::kill(command_pid, signal); }

sigset_t signals_the_tool_handles() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
  return set;
}

// Like time(1), a Ctrl-C or Ctrl-\ ends the command, not the tool, and the report is
// still written. SIGTERM and SIGHUP go on to the command, unless the tool was started
// with them ignored, which the command then inherits; a second one ends the tool.
void take_signals_while_waiting() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, nullptr);
  ::sigaction(SIGQUIT, &ignore, nullptr);
  struct sigaction forward {};
  forward.sa_handler = pass_on;
  forward.sa_flags = SA_RESETHAND | SA_RESTART;
  for (const int signal : {SIGTERM, SIGHUP}) {
    struct sigaction inherited {};
    ::sigaction(signal, nullptr, &inherited);
    if (inherited.sa_handler != SIG_IGN) ::sigaction(signal, &forward, nullptr);
  }
}

// Runs in the vfork child: the command starts with the signal mask and dispositions
// the tool started with, and a PATH lookup without a shell, but for a file with no "#!"
// line, which execvp hands to /bin/sh. A failure is told through `error_pipe`.
[[noreturn]] void become_command(char** command, const sigset_t& start_mask,
                                 int error_pipe) {
  ::sigprocmask(SIG_SETMASK, &start_mask, nullptr);
  ::execvp(command[0], command);
  const int error = errno;
  while (::write(error_pipe, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(command_not_runnable);
}

// Starts the command in a child that shares the tool's memory until its exec, so that
// neither process pays for copying pages it writes. The child only resets its mask and
// execs, which is all a vfork child may safely do.
pid_t start_command(char** command, const sigset_t& start_mask, int error_pipe) {
  const pid_t child = ::vfork();
  if (child == 0) become_command(command, start_mask, error_pipe);
  return child;
}

// The exec's errno, or 0 where the exec succeeded and closed the pipe.
int exec_error(int error_pipe) {
  int error = 0;
  ssize_t n;
  while ((n = ::read(error_pipe, &error, sizeof error)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}

}  // namespace

int main(int argc, char** argv) {
  options parsed;
  if (const auto status = parse(argc, argv, parsed)) return *status;

  const int output = open_output(parsed);
  if (output < 0) {
    return fail(std::string("cannot open '") + parsed.output +
                "': " + std::strerror(errno));
  }
  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) {
    return fail(std::string("pipe: ") + std::strerror(errno));
  }

  // Blocked across the vfork, so that none arrives before the tool is ready for it; the
  // child unblocks them as it found them.
  const sigset_t handled = signals_the_tool_handles();
  sigset_t start_mask;
  ::sigprocmask(SIG_BLOCK, &handled, &start_mask);
  const auto started = tarkel::chrono::steady_clock::now();
  const pid_t child = start_command(parsed.command, start_mask, error_pipe[1]);
  if (child < 0) return fail(std::string("vfork: ") + std::strerror(errno));
  command_pid = child;
  take_signals_while_waiting();
  ::sigprocmask(SIG_SETMASK, &start_mask, nullptr);

  ::close(error_pipe[1]);
  int wait_status = 0;
  rusage usage{};
  while (::wait4(child, &wait_status, 0, &usage) < 0) {
    if (errno != EINTR) return fail(std::string("wait4: ") + std::strerror(errno));
  }
  const auto ended = tarkel::chrono::steady_clock::now();
  // The child has exec'd or exited since vfork returned, so this read never blocks.
  if (const int error = exec_error(error_pipe[0]); error != 0) {
    complain(std::string("cannot run '") + parsed.command[0] +
             "': " + std::strerror(error));
    return error == ENOENT ? command_not_found : command_not_runnable;
  }

  const finished_command command{{(ended - started).count(), nanoseconds(usage.ru_utime),
                                  nanoseconds(usage.ru_stime)},
                                 usage.ru_maxrss,
                                 exit_status_of(wait_status),
                                 joined(parsed.command)};
  if (!write_all(output, report_of(command, parsed))) {
    return fail(std::string("cannot write the report: ") + std::strerror(errno));
  }
  return command.exit_status;
}
