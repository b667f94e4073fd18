// What a test does to its own process around one call: the capabilities it
// holds, the limits it runs under, and what it writes to a descriptor.
#ifndef HOSTNAME_TESTKIT_PROCESS_H
#define HOSTNAME_TESTKIT_PROCESS_H

#include <sys/resource.h>

#include <functional>
#include <initializer_list>
#include <string>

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

}  // namespace process

#endif
