// The library's messages, exact, as the tests expect them in the log.
#ifndef HOSTNAME_TESTS_MESSAGES_H
#define HOSTNAME_TESTS_MESSAGES_H

#include "log.h"

namespace messages {

// SetHostName: a system file that cannot be opened or written, the kernel's
// refusal, a refused name.
diag::Expected open_failed(const char* path);
diag::Expected write_failed(const char* path);
diag::Expected kernel_refused();
diag::Expected invalid_name();
// SetDefaultHostName: the failure of the SetHostName it called.
diag::Expected default_failed(int error);
// GetMACAddr: no eth0, no socket; and SetDefaultHostName after it.
diag::Expected no_interface();
diag::Expected no_socket();  // for EMFILE
diag::Expected no_address();
// GetHostName: a kernel name the buffer cannot hold; and SetDefaultHostName
// after it.
diag::Expected name_unreadable();
diag::Expected default_without_name();
// The configuration: not loadable, without a section, not written, and the
// run-time entry with the flag read.
diag::Expected conf_unloadable();
diag::Expected no_section();
diag::Expected not_dumped();
// Why it was not written: the new text would not read back as written; no
// place only the call reaches (no /proc, a folder others may change); a
// text longer than the library holds.
diag::Expected not_read_back();
diag::Expected no_private_place();
diag::Expected too_long();
diag::Expected configured(int value);

// What GetHostNameConf prints for an unloadable configuration: it tells its
// caller on standard output, not through the log.
constexpr char kUnloadable[] = "Unable to find/load/parse Configuration file : /conf/hostname.conf";

}  // namespace messages

#endif
