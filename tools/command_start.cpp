#include "command_start.hpp"

#include <sys/mman.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "coverage_profile.hpp"
#include "failure.hpp"

namespace tarkel::tool {
namespace {

// Where the child tells the errno of its exec: memory shared across a fork, made once,
// which needs no descriptor. Where it cannot be had, the child's status tells.
int* told_error() {
  static int* const shared = [] {
    void* page = ::mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return page == MAP_FAILED ? nullptr : static_cast<int*>(page);
  }();
  return shared;
}

// What the child needs, all made before the fork: a vfork child may not allocate.
struct spawn_plan {
  char** argv;
  std::vector<char*> script_argv;  // "/bin/sh", a slot for the file, then the arguments
  const char* path;
  const command_state& state;
  pid_t tool;
  int* error;
};

// Sets the disposition of `signal`, with an empty mask. Async-signal-safe.
void set_disposition(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  ::sigaction(signal, &action, nullptr);
}

// Runs `file`. One that the system cannot run, having no "#!" line, goes to /bin/sh, as
// POSIX has execvp do; not every C library does it.
int exec_file(const char* file, spawn_plan& plan) {
  write_coverage_profile();
  ::execv(file, plan.argv);
  if (errno != ENOEXEC) return errno;
  plan.script_argv[1] = const_cast<char*>(file);
  write_coverage_profile();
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
// tool started with.
[[noreturn]] void become_command(spawn_plan& plan) {
#ifdef __linux__
  // A SIGKILL to the tool alone ends the command too.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != plan.tool) {
    write_coverage_profile();
    ::_exit(tool_failed);
  }
#endif
  if (plan.state.ignores_children) set_disposition(SIGCHLD, SIG_IGN);
  ::sigprocmask(SIG_SETMASK, &plan.state.mask, nullptr);
  const int error = exec_command(plan);
  if (plan.error != nullptr) *plan.error = error;
  write_coverage_profile();
  ::_exit(error == ENOENT ? command_not_found : command_not_runnable);
}

// A coverage build forks every time, so that the tool's own profile is written.
#ifdef TARKEL_TIME_FORK
constexpr bool always_forks = true;
#else
constexpr bool always_forks = false;
#endif

}  // namespace

// vfork and not posix_spawn: the child takes steps that posix_spawn has no attribute
// for (the parent-death signal, SIGCHLD ignored again, /bin/sh for a file without
// "#!"), and glibc's posix_spawn is a vfork-like clone all the same. A vfork child shares
// the tool's memory until its exec, so that neither process pays for copying pages; the
// child only sets up and execs, which is all that such a child may safely do. But the
// system then counts the tool's resident set as the command's, so a report that shows it
// pays for a fork.
pid_t start_command(char** command, const command_state& state, bool measures_memory) {
  const char* path = std::getenv("PATH");
  spawn_plan plan{command,
                  {const_cast<char*>("/bin/sh"), nullptr},
                  path != nullptr ? path : "/bin:/usr/bin",
                  state,
                  ::getpid(),
                  told_error()};
  for (char** argument = command + 1; *argument != nullptr; ++argument) {
    plan.script_argv.push_back(*argument);
  }
  plan.script_argv.push_back(nullptr);
  if (plan.error != nullptr) *plan.error = 0;
  const pid_t child = measures_memory || always_forks ? ::fork() : ::vfork();
  if (child == 0) become_command(plan);
  return child;
}

int exec_error() {
  const int* error = told_error();
  return error != nullptr ? *error : 0;
}

}  // namespace tarkel::tool
