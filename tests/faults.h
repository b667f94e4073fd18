// Real faults for the library to meet: a full device, a read-only file, a
// process without the right to set the host name.
#ifndef HOSTNAME_TESTS_FAULTS_H
#define HOSTNAME_TESTS_FAULTS_H

#include <functional>
#include <string>

namespace faults {

// Binds /dev/full over the file: its writes fail with ENOSPC once flushed.
// Returns an error text, empty on success.
std::string make_full(const std::string& path);

// Binds the file read-only over itself: opening it for writing fails with
// EROFS. Returns an error text, empty on success.
std::string make_read_only(const std::string& path);

// Runs body in a child process that has lost CAP_SYS_ADMIN (sethostname then
// fails with EPERM), in the same world; body's result is the child's exit
// status, which this returns (-1 when the child did not exit).
int without_cap_sys_admin(const std::function<int()>& body);

}  // namespace faults

#endif
