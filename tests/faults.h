// Real faults for the library to meet: a full device, a read-only file.
#ifndef HOSTNAME_TESTS_FAULTS_H
#define HOSTNAME_TESTS_FAULTS_H

#include <string>

namespace faults {

// Binds /dev/full over the file: its writes fail with ENOSPC once flushed.
// Returns an error text, empty on success.
std::string make_full(const std::string& path);

// Binds the file read-only over itself: opening it for writing fails with
// EROFS. Returns an error text, empty on success.
std::string make_read_only(const std::string& path);

}  // namespace faults

#endif
