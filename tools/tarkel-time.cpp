// tarkel-time: runs a command and reports its wall, user and system time, as time(1)
// does, in tarkel-timer's report language.
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "tarkel/timer.hpp"

extern char** environ;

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
    "  %u  user processor seconds\n"
    "  %s  system processor seconds\n"
    "  %t  total processor seconds, user plus system\n"
    "  %p  processor time as a percentage of wall time, or n/a under a millisecond\n"
    "\n"
    "The default format is \" %ws wall, %us user + %ss system = %ts CPU (%p%)\".\n"
    "The exit status is the command's, 128+N if signal N ended it, 127 if it was not\n"
    "found, 126 if it could not be run, and 125 if tarkel-time itself failed.\n";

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
      default: {
        const std::string unknown =
            optopt != 0 ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1];
        return usage_error("unknown option '" + unknown + "'");
      }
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

// Like time(1): a Ctrl-C or Ctrl-\ ends the command, not the tool, and the report is
// still written. `attributes` give the command the default actions back.
void leave_interrupts_to_the_command(posix_spawnattr_t& attributes) {
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGQUIT, SIG_IGN);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
}

// The report, ending in a line feed as time(1)'s does.
std::string report_of(const tarkel::timer::cpu_times& times, const options& parsed) {
  std::string report = parsed.format
                           ? tarkel::timer::format(times, parsed.places, *parsed.format)
                           : tarkel::timer::format(times, parsed.places);
  if (report.empty() || report.back() != '\n') report += '\n';
  return report;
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

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  leave_interrupts_to_the_command(attributes);
  pid_t child = 0;
  // A PATH lookup and no shell, so that the arguments reach the command byte for byte.
  tarkel::timer::cpu_timer timer;
  const int error = ::posix_spawnp(&child, parsed.command[0], nullptr, &attributes,
                                   parsed.command, environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    complain(std::string("cannot run '") + parsed.command[0] +
             "': " + std::strerror(error));
    return error == ENOENT ? command_not_found : command_not_runnable;
  }
  int wait_status = 0;
  while (::waitpid(child, &wait_status, 0) < 0) {
    if (errno != EINTR) return fail(std::string("waitpid: ") + std::strerror(errno));
  }
  timer.stop();

  if (!write_all(output, report_of(timer.elapsed(), parsed))) {
    return fail(std::string("cannot write the report: ") + std::strerror(errno));
  }
  return exit_status_of(wait_status);
}
