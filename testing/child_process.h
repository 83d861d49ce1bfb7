// Child processes of the process tests: the real executables (qrvw, qrv-modem,
// DOSBox), and the X server and the X tools of the display test.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qrv::testing {

class ChildProcess {
 public:
  // Starts argv[0] (looked up in PATH) in `directory` with `extra_env` added
  // to the environment. With pass_fd >= 0, the write end of a fresh pipe is
  // the child's descriptor pass_fd and its read end is extra_fd().
  ChildProcess(const std::vector<std::string>& argv, const std::string& directory,
               const std::vector<std::string>& extra_env = {}, int pass_fd = -1);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Reads what is there until `text` is in the output (stdout or stderr) or
  // `limit_ms` passed; true when it came.
  bool wait_for_stdout(const std::string& text, int limit_ms);
  bool wait_for_stderr(const std::string& text, int limit_ms);
  // Reads the extra pipe until a line end or its end.
  std::string read_extra_line(int limit_ms);
  // Waits for the end (reading all output meanwhile); the exit status, or -1
  // when it did not end in time (it is then killed).
  int wait_exit(int limit_ms);
  void signal(int number);

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  bool pump(int limit_ms);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int extra_fd_ = -1;
  std::string out_;
  std::string err_;
  int status_ = -1;
  bool exited_ = false;
};

// Whether a program is on the PATH.
bool on_path(const std::string& program);
// Runs a command to its end; its exit status.
int run_command(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

}  // namespace qrv::testing
