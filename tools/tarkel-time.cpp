// tarkel-time: runs a command and reports its wall, user and system time, as time(1)
// does, in tarkel-timer's report language.
//
// main() reads in the order of a run: parse the command line, spawn the command, wait
// for it, report.
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarkel/chrono.hpp"
#include "tarkel/timer.hpp"

namespace {

// Exit statuses of the tool's own, as time(1) and POSIX give them.
constexpr int tool_failed = 125;
constexpr int command_not_runnable = 126;
constexpr int command_not_found = 127;

// POSIX's report for -p, with its two decimal places.
constexpr const char* portable_format = "real %w\nuser %u\nsys %s\n";
constexpr short portable_places = 2;

constexpr const char* usage =
    "usage: tarkel-time [-pqvV] [-f FORMAT] [--places=N] [-o FILE [-a]] [--] COMMAND "
    "[ARG...]";

constexpr const char* help_before_default_format =
    "Runs COMMAND with its arguments, then reports the wall-clock time it took and the\n"
    "processor time it used, on standard error.\n"
    "\n"
    "  -f, --format=FORMAT  the report's format; \\n, \\t and \\\\ stand for a line\n"
    "                       feed, a tab and a backslash\n"
    "  -p, --portability    POSIX's report: real, user and sys seconds, one a line\n"
    "  -v, --verbose        a report of all the system tells of the command\n"
    "      --places=N       decimal places of the seconds, 0 to 9 (above 9 gives 9,\n"
    "                       negative the default): 6, or 2 with -p\n"
    "  -o, --output=FILE    write the report to FILE, truncating it, instead of\n"
    "                       standard error\n"
    "  -a, --append         with -o, append to FILE\n"
    "  -q, --quiet          leave out the line that tells of a command that failed\n"
    "  -V, --version        show the version\n"
    "      --help           show this help\n"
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
    "The default format is \"";

constexpr const char* help_after_default_format =
    "\".\n"
    "Before the default and the verbose report, a line tells of a command that exited\n"
    "with a status other than 0 or was ended by a signal, unless -q is given.\n"
    "The exit status is the command's, 128+N if signal N ended it, 127 if it was not\n"
    "found, 126 if it could not be run, and 125 if tarkel-time itself failed.\n"
    "A SIGINT, SIGQUIT, SIGTERM or SIGHUP meant for the command reaches it once, and\n"
    "the report is still written; see tarkel-time(1).\n";

// The reports the tool writes.
enum class report_style { standard, custom, portable };

struct options {
  report_style style = report_style::standard;
  std::string format;  // of the custom style
  bool verbose = false;
  std::optional<short> places;
  bool quiet = false;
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

// The backslash escapes of FORMAT: each letter after a backslash, and what it stands for.
constexpr std::pair<char, char> escapes[] = {{'n', '\n'}, {'t', '\t'}, {'\\', '\\'}};

std::string unescaped(const char* text) {
  std::string result;
  for (; *text != '\0'; ++text) {
    const auto* escape =
        std::find_if(std::begin(escapes), std::end(escapes),
                     [&](const auto& e) { return *text == '\\' && e.first == text[1]; });
    if (escape == std::end(escapes)) {
      result += *text;
    } else {
      result += escape->second;
      ++text;
    }
  }
  return result;
}

// The inverse: `text` as it would be given to -f.
std::string escaped(const char* text) {
  std::string result;
  for (; *text != '\0'; ++text) {
    const auto* escape = std::find_if(std::begin(escapes), std::end(escapes),
                                      [&](const auto& e) { return e.second == *text; });
    if (escape == std::end(escapes)) {
      result += *text;
    } else {
      result += {'\\', escape->first};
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

// The long options without a letter of their own.
enum : int { places_option = 256, help_option };

constexpr option long_options[] = {{"format", required_argument, nullptr, 'f'},
                                   {"portability", no_argument, nullptr, 'p'},
                                   {"verbose", no_argument, nullptr, 'v'},
                                   {"places", required_argument, nullptr, places_option},
                                   {"output", required_argument, nullptr, 'o'},
                                   {"append", no_argument, nullptr, 'a'},
                                   {"quiet", no_argument, nullptr, 'q'},
                                   {"version", no_argument, nullptr, 'V'},
                                   {"help", no_argument, nullptr, help_option},
                                   {}};

// The option as it was typed in `word`: a long one up to its '=', or the short `letter`.
std::string typed_option(const char* word, int letter) {
  const std::string typed = word;
  if (typed.compare(0, 2, "--") == 0) return typed.substr(0, typed.find('='));
  return std::string{'-', static_cast<char>(letter)};
}

// Why getopt_long rejected the option it read from `word`. `letter` is 0 for a long
// option it does not know, or knows more than one of by that beginning.
std::string rejected_option(const char* word, int letter) {
  const std::string typed = typed_option(word, letter);
  if (letter == 0) {
    const auto begins_typed = [&](const option& known) {
      return std::string("--").append(known.name).compare(0, typed.size(), typed) == 0;
    };
    const auto matches =
        std::count_if(std::begin(long_options), std::end(long_options) - 1, begins_typed);
    return (matches > 1 ? "ambiguous option '" : "unknown option '") + typed + "'";
  }
  if (typed.compare(0, 2, "--") == 0) return "option '" + typed + "' takes no value";
  return "unknown option '" + typed + "'";
}

// Parses the command line into `parsed`; returns an exit status when the tool should
// stop instead of running a command.
std::optional<int> parse(int argc, char** argv, options& parsed) {
  opterr = 0;
  std::string append_typed;
  // The leading '+' stops at the first operand: the rest belongs to the command. The
  // word being read is argv[optind] until getopt_long has read all of it.
  for (;;) {
    const char* word = optind < argc ? argv[optind] : "";
    const int option = getopt_long(argc, argv, "+:f:pvo:aqV", long_options, nullptr);
    if (option == -1) break;
    switch (option) {
      case 'f':
        parsed.style = report_style::custom;
        parsed.format = unescaped(optarg);
        break;
      case 'p':
        parsed.style = report_style::portable;
        break;
      case 'v':
        parsed.verbose = true;
        break;
      case places_option:
        if (const auto places = parsed_places(optarg)) {
          parsed.places = *places;
          break;
        }
        return usage_error("option '" + typed_option(word, option) +
                           "' takes a whole number from " + std::to_string(SHRT_MIN) +
                           " to " + std::to_string(SHRT_MAX) + ", not '" + optarg + "'");
      case 'o':
        parsed.output = optarg;
        break;
      case 'a':
        parsed.append = true;
        append_typed = typed_option(word, option);
        break;
      case 'q':
        parsed.quiet = true;
        break;
      case 'V':
        std::puts("tarkel-time " TARKEL_TIMER_VERSION);
        return 0;
      case help_option:
        std::printf("%s\n\n%s%s%s", usage, help_before_default_format,
                    escaped(tarkel::timer::default_format).c_str(),
                    help_after_default_format);
        return 0;
      case ':':
        return usage_error("option '" + typed_option(word, optopt) + "' needs a value");
      default:
        return usage_error(rejected_option(word, optopt));
    }
  }
  if (parsed.append && parsed.output == nullptr) {
    return usage_error("option '" + append_typed + "' needs -o FILE");
  }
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

// The signals that the tool takes while the command runs.
constexpr int taken_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// What the tool was started with: the command inherits it, and the tool takes it back
// once the command has ended.
struct start_state {
  sigset_t mask;
  struct sigaction taken[std::size(taken_signals)];
  bool ignores_children;  // SIGCHLD, which the tool itself needs at its default
};

// Records the start state, then blocks the taken signals, so that none arrives before
// the tool is ready for it, and sets SIGCHLD to its default.
start_state take_start_state() {
  start_state start{};
  sigset_t taken;
  sigemptyset(&taken);
  for (std::size_t i = 0; i < std::size(taken_signals); ++i) {
    sigaddset(&taken, taken_signals[i]);
    ::sigaction(taken_signals[i], nullptr, &start.taken[i]);
  }
  ::sigprocmask(SIG_BLOCK, &taken, &start.mask);
  struct sigaction children {};
  ::sigaction(SIGCHLD, nullptr, &children);
  start.ignores_children = children.sa_handler == SIG_IGN;
  if (start.ignores_children) {
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &by_default, nullptr);
  }
  return start;
}

// Where the command runs. In a terminal's foreground it stays in the tool's process
// group, so that it reads the terminal and takes its Ctrl-C; what the terminal or others
// send to that group reaches both. Elsewhere the command gets a group of its own, and
// the tool passes on what its group is sent: a signal then reaches the command once,
// however it was sent.
struct placement {
  bool shares_group;
  bool leads_session;  // the tool: a hangup then reaches it alone
};

placement placement_of_the_command() {
  bool foreground = false;
  const int terminal = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (terminal >= 0) {
    foreground = ::tcgetpgrp(terminal) == ::getpgrp();
    ::close(terminal);
  }
  return {foreground, foreground && ::getsid(0) == ::getpid()};
}

// What the child needs, all made before the fork: a vfork child may not allocate.
struct spawn_plan {
  char** argv;
  std::vector<char*> script_argv;  // "/bin/sh", a slot for the file, then the arguments
  const char* path;
  const start_state& start;
  bool own_group;
  pid_t tool;
  int error_pipe;
};

// Runs `file`. One that the system cannot run, having no "#!" line, goes to /bin/sh, as
// POSIX has execvp do; not every C library does it.
int exec_file(const char* file, spawn_plan& plan) {
  ::execv(file, plan.argv);
  if (errno != ENOEXEC) return errno;
  plan.script_argv[1] = const_cast<char*>(file);
  ::execv(plan.script_argv[0], plan.script_argv.data());
  return ENOEXEC;
}

// execvp's search: a name without a '/' is tried in each folder of PATH (an empty entry
// is the working folder), going past folders that lack it or deny it.
int exec_command(spawn_plan& plan) {
  const char* name = plan.argv[0];
  if (std::strchr(name, '/') != nullptr) return exec_file(name, plan);
  if (*name == '\0') return ENOENT;
  const std::size_t name_size = std::strlen(name) + 1;
  int error = ENOENT;
  for (const char* folder = plan.path;;) {
    const char* end = std::strchr(folder, ':');
    if (end == nullptr) end = folder + std::strlen(folder);
    const auto folder_size = static_cast<std::size_t>(end - folder);
    char file[PATH_MAX];
    if (folder_size + 1 + name_size <= sizeof file) {
      std::memcpy(file, folder, folder_size);
      std::size_t at = folder_size;
      if (at > 0) file[at++] = '/';
      std::memcpy(file + at, name, name_size);
      const int failure = exec_file(file, plan);
      if (failure == EACCES) {
        error = EACCES;
      } else if (failure != ENOENT && failure != ENOTDIR) {
        return failure;
      }
    }
    if (*end == '\0') return error;
    folder = end + 1;
  }
}

// Runs in the child: the command starts with the signal mask and dispositions that the
// tool started with. A failure is told through `error_pipe`.
[[noreturn]] void become_command(spawn_plan& plan) {
  if (plan.own_group) {
    ::setpgid(0, 0);
#ifdef __linux__
    // A SIGKILL to the tool's group no longer reaches the command; the tool's death does.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != plan.tool) ::_exit(tool_failed);
#endif
  }
  if (plan.start.ignores_children) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGCHLD, &ignore, nullptr);
  }
  ::sigprocmask(SIG_SETMASK, &plan.start.mask, nullptr);
  const int error = exec_command(plan);
  while (::write(plan.error_pipe, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(command_not_runnable);
}

// A vfork child shares the tool's memory until its exec, so that neither process pays
// for copying pages; the child only sets up and execs, which is all that such a child
// may safely do. But the system then counts the tool's resident set as the command's,
// so a report that shows it pays for a fork.
pid_t start_command(spawn_plan& plan, bool measures_memory) {
  const pid_t child = measures_memory ? ::fork() : ::vfork();
  if (child == 0) become_command(plan);
  return child;
}

bool shows_memory(const options& parsed) {
  return parsed.verbose || (parsed.style == report_style::custom &&
                            parsed.format.find("%M") != std::string::npos);
}

bool open_error_pipe(int ends[2]) {
#ifdef TARKEL_TIME_HAS_PIPE2
  return ::pipe2(ends, O_CLOEXEC) == 0;
#else
  if (::pipe(ends) != 0) return false;
  for (int i = 0; i < 2; ++i) ::fcntl(ends[i], F_SETFD, FD_CLOEXEC);
  return true;
#endif
}

// The pid, or the negated process group, that signals are passed on to. Set before any
// handler that reads it is installed.
volatile sig_atomic_t signal_target = 0;

// Passes the signal on, then ignores its kind: a signal sent to both the tool and its
// group, as timeout(1) sends it, reaches the command once. A command that has not yet
// taken its own group, or has left it, gets it alone.
void pass_on_once(int signal) {
  const int saved_errno = errno;
  if (::kill(signal_target, signal) != 0 && signal_target < 0) {
    ::kill(-signal_target, signal);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(signal, &ignore, nullptr);
  errno = saved_errno;
}

// Sharing the group, the tool leaves alone what reaches the command anyway: the
// terminal's SIGINT and SIGQUIT, and a hangup unless the tool leads the session.
bool passes_on(int signal, const placement& where) {
  if (!where.shares_group || signal == SIGTERM) return true;
  return signal == SIGHUP && where.leads_session;
}

// Like time(1), the tool outlives a Ctrl-C or Ctrl-\ to report. Signals the tool was
// started with ignored stay ignored, as the command inherited them.
void take_signals(const start_state& start, const placement& where) {
  for (std::size_t i = 0; i < std::size(taken_signals); ++i) {
    if (start.taken[i].sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = passes_on(taken_signals[i], where) ? pass_on_once : SIG_IGN;
    action.sa_flags = SA_RESTART;
    ::sigaction(taken_signals[i], &action, nullptr);
  }
  ::sigprocmask(SIG_SETMASK, &start.mask, nullptr);
}

// Called while the ended command is not yet reaped, so that its pid is still its own
// when a handler runs. From then on the signals act on the tool as at its start, and a
// reader that went away costs the report, not the command's status.
void release_signals(const start_state& start) {
  for (std::size_t i = 0; i < std::size(taken_signals); ++i) {
    ::sigaction(taken_signals[i], &start.taken[i], nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

struct started_command {
  pid_t pid;
  tarkel::chrono::steady_clock::time_point started;
  int error_pipe;  // read end
};

std::optional<started_command> spawn(const options& parsed, const start_state& start) {
  int error_pipe[2];
  if (!open_error_pipe(error_pipe)) {
    complain(std::string("pipe: ") + std::strerror(errno));
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  const placement where = placement_of_the_command();
  spawn_plan plan{parsed.command,
                  {const_cast<char*>("/bin/sh"), nullptr},
                  path != nullptr ? path : "/bin:/usr/bin",
                  start,
                  !where.shares_group,
                  ::getpid(),
                  error_pipe[1]};
  for (char** argument = parsed.command + 1; *argument != nullptr; ++argument) {
    plan.script_argv.push_back(*argument);
  }
  plan.script_argv.push_back(nullptr);

  const auto started = tarkel::chrono::steady_clock::now();
  const pid_t child = start_command(plan, shows_memory(parsed));
  ::close(error_pipe[1]);
  if (child < 0) {
    complain(std::string("cannot start the command: ") + std::strerror(errno));
    return std::nullopt;
  }
  signal_target = where.shares_group ? child : -child;
  take_signals(start, where);
  return started_command{child, started, error_pipe[0]};
}

// What a report tells of a finished command.
struct finished_command {
  tarkel::timer::cpu_times times;
  rusage usage;
  int exit_status;
  int signal;  // that ended it, or 0
};

tarkel::timer::nanosecond_count nanoseconds(const timeval& time) {
  return tarkel::timer::nanosecond_count{time.tv_sec} * 1'000'000'000 +
         tarkel::timer::nanosecond_count{time.tv_usec} * 1'000;
}

// The exec's errno, or 0 where the exec succeeded and closed the pipe. Read once the
// child has ended, so it never blocks.
int exec_error(int error_pipe) {
  int error = 0;
  ssize_t n;
  while ((n = ::read(error_pipe, &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(error_pipe);
  return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}

std::optional<finished_command> wait_for(const started_command& command, char** argv,
                                         const start_state& start) {
  siginfo_t ended_info{};
  while (::waitid(P_PID, command.pid, &ended_info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) {
      complain(std::string("waitid: ") + std::strerror(errno));
      return std::nullopt;
    }
  }
  const auto ended = tarkel::chrono::steady_clock::now();
  release_signals(start);
  int wait_status = 0;
  rusage usage{};
  while (::wait4(command.pid, &wait_status, 0, &usage) < 0 && errno == EINTR) {
  }

  finished_command finished{{(ended - command.started).count(),
                             nanoseconds(usage.ru_utime), nanoseconds(usage.ru_stime)},
                            usage,
                            WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 0,
                            WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0};
  if (finished.signal != 0) finished.exit_status = 128 + finished.signal;
  if (const int error = exec_error(command.error_pipe); error != 0) {
    complain(std::string("cannot run '") + argv[0] + "': " + std::strerror(error));
    finished.exit_status = error == ENOENT ? command_not_found : command_not_runnable;
  }
  return finished;
}

long max_resident_kib(const rusage& usage) {
#ifdef __APPLE__
  return usage.ru_maxrss / 1024;  // in bytes there
#else
  return usage.ru_maxrss;
#endif
}

std::string joined(char** words) {
  std::string line;
  for (char** word = words; *word != nullptr; ++word) {
    if (word != words) line += ' ';
    line += *word;
  }
  return line;
}

// The value of one of the tool's own directives, or nothing where `letter` names none.
std::optional<std::string> tool_directive(char letter, const finished_command& command,
                                          char** argv) {
  switch (letter) {
    case 'M':
      return std::to_string(max_resident_kib(command.usage));
    case 'x':
      return std::to_string(command.exit_status);
    case 'C':
      return joined(argv);
    default:
      return std::nullopt;
  }
}

// A report in `format`, ending in a line feed as time(1)'s does. Between the tool's
// directives, format() renders the library's language; the values put in are never read
// again. A library directive cannot hide one of the tool's: its second byte is never a
// '%'.
std::string custom_report(const finished_command& command, const std::string& format,
                          short places, char** argv) {
  std::string report;
  std::string library_text;
  for (std::size_t at = 0; at < format.size(); ++at) {
    const char next = at + 1 < format.size() ? format[at + 1] : '\0';
    const auto value =
        format[at] == '%' ? tool_directive(next, command, argv) : std::nullopt;
    if (!value) {
      library_text += format[at];
      continue;
    }
    report += tarkel::timer::format(command.times, places, library_text) + *value;
    library_text.clear();
    ++at;
  }
  report += tarkel::timer::format(command.times, places, library_text);
  if (report.empty() || report.back() != '\n') report += '\n';
  return report;
}

// All that wait4() tells, under GNU time's labels; the times in seconds.
std::string verbose_report(const finished_command& command, short places, char** argv) {
  const rusage& usage = command.usage;
  const std::pair<const char*, long> counts[] = {
      {"Maximum resident set size (kbytes)", max_resident_kib(usage)},
      {"Major (requiring I/O) page faults", usage.ru_majflt},
      {"Minor (reclaiming a frame) page faults", usage.ru_minflt},
      {"Voluntary context switches", usage.ru_nvcsw},
      {"Involuntary context switches", usage.ru_nivcsw},
      {"Swaps", usage.ru_nswap},
      {"File system inputs", usage.ru_inblock},
      {"File system outputs", usage.ru_oublock},
      {"Signals delivered", usage.ru_nsignals},
      {"Exit status", command.exit_status},
  };
  std::string report =
      "\tCommand being timed: \"" + joined(argv) + "\"\n" +
      tarkel::timer::format(command.times, places,
                            "\tUser time (seconds): %u\n"
                            "\tSystem time (seconds): %s\n"
                            "\tPercent of CPU this job got: %p%\n"
                            "\tElapsed (wall clock) time (seconds): %w\n");
  for (const auto& [label, count] : counts) {
    report += std::string("\t") + label + ": " + std::to_string(count) + "\n";
  }
  return report;
}

// time(1)'s line on a command that failed, or nothing.
std::string status_line(const finished_command& command) {
  if (command.signal != 0) {
    return "Command terminated by signal " + std::to_string(command.signal) + "\n";
  }
  if (command.exit_status != 0) {
    return "Command exited with non-zero status " + std::to_string(command.exit_status) +
           "\n";
  }
  return "";
}

std::string report_of(const finished_command& command, const options& parsed) {
  const bool portable = !parsed.verbose && parsed.style == report_style::portable;
  const short places = parsed.places.value_or(
      portable ? portable_places : tarkel::timer::default_decimal_places);
  if (portable) return custom_report(command, portable_format, places, parsed.command);
  if (!parsed.verbose && parsed.style == report_style::custom) {
    return custom_report(command, parsed.format, places, parsed.command);
  }
  const std::string told = parsed.quiet ? "" : status_line(command);
  if (parsed.verbose) return told + verbose_report(command, places, parsed.command);
  return told + tarkel::timer::format(command.times, places);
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

// The command has run, so its status stands when the report cannot be written; the
// loss is told on standard error unless that is where the report failed.
void report(const finished_command& command, const options& parsed, int output) {
  if (write_all(output, report_of(command, parsed)) || output == STDERR_FILENO) return;
  complain(std::string("the report was lost: cannot write to '") + parsed.output +
           "': " + std::strerror(errno));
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

  const start_state start = take_start_state();
  const auto started = spawn(parsed, start);
  if (!started) return tool_failed;
  const auto finished = wait_for(*started, parsed.command, start);
  if (!finished) return tool_failed;
  report(*finished, parsed, output);
  return finished->exit_status;
}
