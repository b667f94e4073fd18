// What a test does to its own process around one call: the capabilities it
// holds, the limits it runs under, and what it writes to a descriptor.
#ifndef HOSTNAME_TESTKIT_PROCESS_H
#define HOSTNAME_TESTKIT_PROCESS_H

#include <sys/resource.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace process {

// Lowers the capabilities from the effective set. The permitted set keeps
// them, so restore_capabilities() raises every one again. Returns an error
// text, empty on success.
std::string lower_capabilities(std::initializer_list<int> capabilities);
void restore_capabilities();

// The next descriptor the process asks for is refused with EMFILE.
std::string exhaust_descriptors();
// A write past size bytes of a file fails with EFBIG after the part that
// fits, as a write to failing flash stops part-way.
std::string limit_file_size(rlim_t size);
// Puts back every limit lowered since the last call; harmless when none was.
void restore_limits();

// What the descriptor fd (standard output, say) receives while body runs.
std::string capture(int fd, const std::function<void()>& body);

// How a program is run: the one runner of the tests, the fuzz targets and
// the sandbox.
struct RunOptions {
  // Standard output to this file; else captured.
  const char* stdout_path = nullptr;
  // Standard error into the captured standard output; else captured apart.
  bool errors_into_output = false;
  // Set in the program's environment.
  std::vector<std::pair<std::string, std::string>> environment = {};
  // Done in the child before the program starts: no more than a process may
  // do between fork and exec.
  void (*in_child)() = nullptr;
  // A program that has not ended after this many seconds is ended; 0: none.
  unsigned seconds = 0;
};

// What a program left once it ended.
struct Ran {
  int status;       // its exit status, or -1 when it did not exit
  int wait_status;  // as waitpid() reports it
  std::string out, err;
};

// Runs argv (found on PATH) and waits for it.
Ran run(const std::vector<std::string>& argv, const RunOptions& options = {});

// A folder of one test's own under /tmp (/tmp/NAME.XXXXXX), removed with all
// it holds when the test is done with it. Its path is empty where it could
// not be made.
class ScratchFolder {
 public:
  explicit ScratchFolder(const char* name);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace process

#endif
