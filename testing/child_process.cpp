/*
 * Starts a program with its stdout and stderr on pipes and gathers what it writes. The constructor
 * forks and execs; after that, pump is the one place that reads the two pipes into out_ and err_.
 * There is no reader thread, so output moves only while one of the waits that call pump is
 * running. Each wait turns its limit into a deadline on a monotonic clock.
 */
#include "testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace qrv::testing {

namespace {

long long now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The pointers lead into `strings`, which must outlive the result unchanged; the closing null
// marks the end for exec.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& directory,
                           const std::vector<std::string>& extra_env, int pass_fd) {
  int out_pipe[2], err_pipe[2], extra_pipe[2] = {-1, -1};
  // Close-on-exec keeps these descriptors out of the new program; the copies made by dup2 lose the
  // flag and survive.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return;
  if (pass_fd >= 0 && ::pipe2(extra_pipe, O_CLOEXEC) != 0) return;
  std::vector<std::string> args = argv;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& e : extra_env) env.push_back(e);
  std::vector<char*> c_args = c_strings(args);
  std::vector<char*> c_env = c_strings(env);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    if (pass_fd >= 0) ::dup2(extra_pipe[1], pass_fd);
    // A failed chdir ends the child with status 126 and a failed exec with 127; the parent learns
    // of either only through wait_exit.
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    ::execvpe(c_args[0], c_args.data(), c_env.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  if (pass_fd >= 0) {
    ::close(extra_pipe[1]);
    extra_fd_ = extra_pipe[0];
  }
}

ChildProcess::~ChildProcess() {
  // A pid that wait_exit has reaped may belong to another process by now, so it must not be
  // killed.
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {out_fd_, err_fd_, extra_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

// One poll, then at most one read of 4096 bytes per stream; true only when bytes came. End of file
// closes the descriptor and sets it to -1, which poll ignores.
bool ChildProcess::pump(int limit_ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  const int ready = ::poll(fds, 2, limit_ms);
  if (ready <= 0) return false;
  bool any = false;
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
      any = true;
    } else {
      ::close(fds[i].fd);
      (i == 0 ? out_fd_ : err_fd_) = -1;
    }
  }
  return any;
}

// Searches everything gathered so far, so text that came earlier counts at once. Both streams are
// read, since a child blocked on a full stderr pipe would never print the text.
bool ChildProcess::wait_for_stdout(const std::string& text, int limit_ms) {
  const long long until = now_ms() + limit_ms;
  while (out_.find(text) == std::string::npos) {
    const long long left = until - now_ms();
    if (left <= 0 || (out_fd_ < 0 && err_fd_ < 0)) return false;
    pump(static_cast<int>(left));
  }
  return true;
}

bool ChildProcess::wait_for_stderr(const std::string& text, int limit_ms) {
  const long long until = now_ms() + limit_ms;
  while (err_.find(text) == std::string::npos) {
    const long long left = until - now_ms();
    if (left <= 0 || (out_fd_ < 0 && err_fd_ < 0)) return false;
    pump(static_cast<int>(left));
  }
  return true;
}

std::string ChildProcess::read_extra_line(int limit_ms) {
  std::string line;
  const long long until = now_ms() + limit_ms;
  while (extra_fd_ >= 0) {
    const long long left = until - now_ms();
    if (left <= 0) break;
    pollfd p{extra_fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char c;
    // Byte by byte, so that what follows the line end stays in the pipe for the next call.
    if (::read(extra_fd_, &c, 1) != 1 || c == '\n') break;
    line.push_back(c);
  }
  return line;
}

int ChildProcess::wait_exit(int limit_ms) {
  const long long until = now_ms() + limit_ms;
  while (!exited_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exited_ = true;
      // A death by signal becomes 128 plus its number: SIGTERM, 15, gives 143.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    const long long left = until - now_ms();
    if (left <= 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      exited_ = true;
      return -1;
    }
    // Short waits, so that an exit is noticed within about 50 ms even when a grandchild holds the
    // pipes open.
    if (out_fd_ >= 0 || err_fd_ >= 0) {
      pump(static_cast<int>(left < 50 ? left : 50));
    } else {
      ::usleep(10000);
    }
  }
  // Output written just before the exit may still be in the pipes.
  while (pump(0)) {
  }
  return status_;
}

void ChildProcess::signal(int number) {
  if (pid_ > 0 && !exited_) ::kill(pid_, number);
}

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string dirs = path;
  std::size_t at = 0;
  for (;;) {
    const std::size_t colon = dirs.find(':', at);
    const std::string dir = dirs.substr(at, colon == std::string::npos ? colon : colon - at);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) return false;
    at = colon + 1;
  }
}

// -1 means that the command did not start or was killed after 60 seconds.
int run_command(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  ChildProcess child(argv, ".", env);
  if (!child.started()) return -1;
  return child.wait_exit(60000);
}

}  // namespace qrv::testing
