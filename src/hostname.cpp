// The device's host-name library: the kernel's host name, eth0's hardware
// address, the system files that carry the name, the default name, and the
// recorded choice between the default and an explicit name.
//
// Careful C in C++: no exceptions, no heap, no state between calls. Every
// socket, file, dictionary and hook library a call opens is closed before it
// returns; the guards below make that hold on every path.
#include "hostname.h"

#include "device.h"

#include "libdbgout.h"
#include "libfeaturedefine.h"
#include "libiniparser.h"
#include "libunix.h"

#include <ctype.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#define HOSTNAME_EXPORT extern "C" __attribute__((visibility("default")))

// Every message carries the line and the base name of this file: the main
// log as arguments, the run-time log in front of the text.
#define LOG(priority, ...) IDBG_LINUXAPP_DbgOut((priority), __LINE__, __FILE__, __VA_ARGS__)
#define RUNTIME_LOG(priority, format, ...) \
  IDBG_LINUXAPP_Runtime_DbgOut((priority), "[%s:%d]" format, __FILE__, __LINE__, __VA_ARGS__)

namespace {

using namespace device;

// Syslog priorities, facility local0 included.
constexpr int kLogCritical = 130;
constexpr int kLogWarning = 132;
constexpr int kLogInfo = 134;
constexpr int kLogDebug = 135;

constexpr int kHardwareAddressBytes = 6;
constexpr int kHardwareAddressDigits = 2 * kHardwareAddressBytes;

constexpr char kLocalhostLine[] = "127.0.0.1\tlocalhost\n";
constexpr char kNameLinePrefix[] = "127.0.0.1\t";
// As fopen(3) creates a file: read and write for all, less the umask.
constexpr mode_t kCreatedFileMode = 0666;
// Either file's whole text: the hosts file's two lines with the longest name.
constexpr size_t kSystemFileSize = 128;
static_assert(sizeof kLocalhostLine - 1 + sizeof kNameLinePrefix - 1 + HOSTNAME_BUF_SIZE - 1 + 1 <
                  kSystemFileSize,
              "the hosts file's text fits its buffer");
// Newlines written over an old text longer than the new one: up to 16 blocks
// of 512 bytes in one call.
constexpr size_t kPaddingBlock = 512;
constexpr int kPaddingParts = 16;
// The old text kept to undo a refused write: any text the library writes, and
// a hosts file with a few more entries.
constexpr size_t kKeptOldText = 1024;

constexpr char kPrefixKey[] = "CONFIG_ZEB_FEATURE_GLOBAL_HOST_PREFIX";
constexpr char kHookLibrary[] = "/usr/local/lib/libtavapp.so";
constexpr char kHookFunction[] = "TAV_GetHostName";

constexpr char kUseDefaultKey[] = "use_default";
constexpr int kNotFound = -1;
constexpr unsigned kFlagBits = 0xFF;

constexpr int kMaxNameLength = HOSTNAME_BUF_SIZE - 1;

static_assert(sizeof kInterface <= sizeof(ifreq{}.ifr_name), "eth0 fits an interface name");
static_assert(kHardwareAddressBytes <= sizeof(ifreq{}.ifr_hwaddr.sa_data),
              "a hardware address fits the request");
static_assert(kHardwareAddressDigits < HOSTNAME_BUF_SIZE, "the address text fits a buffer");

// Owns one C handle and closes it when it goes out of scope. close() does it
// earlier, where the order of effects is fixed, and hands back what the
// closing call reported.
template <typename Handle, auto Close, Handle kNone = Handle{}>
class Owner {
 public:
  explicit Owner(Handle handle) : handle_(handle) {}
  ~Owner() {
    if (handle_ != kNone) Close(handle_);
  }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != kNone; }
  auto close() {
    const Handle handle = handle_;
    handle_ = kNone;
    return Close(handle);
  }

 private:
  Handle handle_;
};

using Socket = Owner<int, sigwrap_close, -1>;
using Descriptor = Owner<int, close, -1>;
using Library = Owner<void*, dlclose>;
using Dictionary = Owner<dictionary*, iniparser_close>;

// --- Queries ---------------------------------------------------------------

ifreq eth0_request() {
  ifreq request;
  memset(&request, 0, sizeof request);
  snprintf(request.ifr_name, sizeof request.ifr_name, "%s", kInterface);
  return request;
}

void format_address(const ifreq& request, char* mac) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
  sprintf(mac, "%02X%02X%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
          bytes[5]);
}

// Reads no more than a host-name buffer holds, even when the text has no NUL
// in it, and keeps at most 63 characters.
void copy_without_colons(const char* text, char* stripped) {
  int kept = 0;
  for (int read = 0; read < HOSTNAME_BUF_SIZE && text[read] != '\0'; ++read) {
    if (text[read] != ':' && kept < kMaxNameLength) stripped[kept++] = text[read];
  }
  stripped[kept] = '\0';
}

// --- Applying a name -------------------------------------------------------

bool is_accepted(char c) {
  // isalnum() is defined for unsigned char values only.
  return isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// 1 to 63 accepted characters. The empty name would leave the kernel without
// a name and /etc/hosts with a malformed line; a longer one could never be
// read back through a host-name buffer.
bool is_valid_name(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  for (int i = 0; name[i] != '\0'; ++i) {
    if (i == kMaxNameLength || !is_accepted(name[i])) return false;
  }
  return true;
}

int report_open_failure(const char* path) {
  const int error = errno;
  LOG(kLogCritical, "SetHostName: fopen() failed for %s\n", path);
  return error;
}

// The whole new text, then newlines up to the old length, from offset 0: while
// the file is longer than the new text, its end holds empty lines instead of
// the old name's remains. One call writes it all (up to 8 KiB of padding),
// and a write of one page is never stopped half-way, so a stop leaves the old
// bytes or these. done counts what reached the file.
bool overwrite_padded(int fd, const char* text, size_t length, size_t old_length, size_t& done) {
  char newlines[kPaddingBlock];
  memset(newlines, '\n', sizeof newlines);
  const size_t total = old_length > length ? old_length : length;
  for (done = 0; done < total;) {
    iovec parts[kPaddingParts + 1];
    int count = 0;
    if (done < length) parts[count++] = {const_cast<char*>(text) + done, length - done};
    for (size_t at = done > length ? done : length; at < total && count <= kPaddingParts;
         at += kPaddingBlock) {
      const size_t left = total - at;
      parts[count++] = {newlines, left < kPaddingBlock ? left : kPaddingBlock};
    }
    const ssize_t written = pwritev(fd, parts, count, static_cast<off_t>(done));
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(written);
  }
  return true;
}

// Newlines from the old end up to length. A power cut may keep a file's new
// length without the bytes written into it, or those bytes without the length;
// growing the file with empty lines first means the overwrite that follows
// changes bytes only, and either state of the growth holds the old text.
bool grow_with_newlines(int fd, size_t old_length, size_t length) {
  char newlines[kPaddingBlock];
  memset(newlines, '\n', sizeof newlines);
  for (size_t at = old_length; at < length;) {
    const size_t left = length - at;
    const ssize_t written =
        pwrite(fd, newlines, left < kPaddingBlock ? left : kPaddingBlock, static_cast<off_t>(at));
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    at += static_cast<size_t>(written);
  }
  return true;
}

// Drops the empty lines after the text, once the text is on storage. The text
// is written again after the cut: a concurrent caller's shorter cut followed
// by this longer one fills the file's end with NUL bytes, which this write
// covers.
bool cut_to(int fd, const char* text, size_t length) {
  return ftruncate(fd, static_cast<off_t>(length)) == 0 &&
         pwrite(fd, text, length, 0) == static_cast<ssize_t>(length) && fsync(fd) == 0;
}

// The file's text before the call, when it is short enough to keep: a write
// that the system refuses part-way (failing flash, a file-size limit) is undone
// with it.
struct OldText {
  char bytes[kKeptOldText];
  size_t length;
  bool kept;
};

void keep_old_text(int fd, size_t length, OldText& old) {
  old.length = length;
  old.kept = length == 0 || (length <= sizeof old.bytes &&
                             pread(fd, old.bytes, length, 0) == static_cast<ssize_t>(length));
}

// Writes back the old bytes that a refused write replaced, and drops what it
// added past the old end. Best effort: the caller reports the first failure.
void put_back(int fd, const OldText& old, size_t replaced, size_t end) {
  if (!old.kept || (replaced == 0 && end <= old.length)) return;
  const size_t back = replaced < old.length ? replaced : old.length;
  if (pwrite(fd, old.bytes, back, 0) != static_cast<ssize_t>(back)) return;
  if (end > old.length && ftruncate(fd, static_cast<off_t>(old.length)) != 0) return;
  fsync(fd);
}

// Read and write where the file allows it, so that a refused write can be
// undone; write only where it does not (a file the caller may write but not
// read), as fopen(3) with "w" opens it.
int open_for_rewrite(const char* path) {
  const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, kCreatedFileMode);
  if (fd >= 0 || errno != EACCES) return fd;
  return open(path, O_WRONLY | O_CREAT | O_CLOEXEC, kCreatedFileMode);
}

// The new text over the old, forced to storage, then the cut to its length.
// 0, or the error number of the step that failed.
int replace_content(int fd, const char* text, size_t length) {
  struct stat status;
  if (fstat(fd, &status) != 0) return errno;
  // A device bound over the file (no regular file) has no old text.
  const size_t old_length = S_ISREG(status.st_mode) ? static_cast<size_t>(status.st_size) : 0;
  OldText old;
  keep_old_text(fd, old_length, old);
  if (length > old_length) {
    if (!grow_with_newlines(fd, old_length, length)) {
      const int error = errno;
      // Best effort, as put_back(): the caller reports the first failure.
      (void)!ftruncate(fd, static_cast<off_t>(old_length));
      return error;
    }
    if (fsync(fd) != 0) return errno;
  }
  const size_t end = old_length > length ? old_length : length;
  size_t replaced = 0;
  if (!overwrite_padded(fd, text, length, end, replaced)) {
    const int error = errno;
    put_back(fd, old, replaced, end);
    return error;
  }
  if (fsync(fd) != 0) return errno;
  if (old_length > length && !cut_to(fd, text, length)) return errno;
  return 0;
}

// Replaces the content of one system file with text, in place: the file keeps
// its inode, owner and mode, a link keeps pointing where it did and a file
// bound over it stays bound. At every instant the file holds its old text, or
// the new text followed by nothing or by empty lines: a longer text first
// grows the file with empty lines, and the new text is forced to storage
// before the file is cut to it. A power cut in the cut can leave NUL bytes in
// place of the empty lines until the file system commits the new length.
int write_system_file(const char* path, const char* text, size_t length) {
  Descriptor file(open_for_rewrite(path));
  if (!file) return report_open_failure(path);
  int error = replace_content(file.get(), text, length);
  if (file.close() != 0 && error == 0) error = errno;
  if (error == 0) return 0;
  LOG(kLogCritical, "SetHostName: write failed for %s\n", path);
  return error;
}

int write_hostname_file(const char* name) {
  char text[kSystemFileSize];
  const int length = snprintf(text, sizeof text, "%s\n", name);
  return write_system_file(kHostnameFile, text, static_cast<size_t>(length));
}

int write_hosts_file(const char* name) {
  char text[kSystemFileSize];
  const int length = snprintf(text, sizeof text, "%s%s%s\n", kLocalhostLine, kNameLinePrefix, name);
  return write_system_file(kHostsFile, text, static_cast<size_t>(length));
}

int set_kernel_name(const char* name) {
  if (sethostname(name, strlen(name)) == 0) return 0;
  const int error = errno;
  LOG(kLogCritical, "SetHostName: sethostname() failed\n");
  return error;
}

// --- The default name ------------------------------------------------------

// prefix followed by the address digits; false when they do not fit.
bool build_default_name(const char* prefix, const char* address, char* candidate) {
  const int length = snprintf(candidate, HOSTNAME_BUF_SIZE, "%s%s", prefix, address);
  return length >= 0 && length <= kMaxNameLength;
}

// The platform's optional hook may put its own name in place of the default.
// The library is closed again before the caller compares names.
void let_hook_replace(char* candidate) {
  Library hook(dlopen(kHookLibrary, RTLD_NOW));
  if (!hook) return;
  using HookFunction = int (*)(char*);
  const auto replace = reinterpret_cast<HookFunction>(dlsym(hook.get(), kHookFunction));
  if (replace == nullptr) return;
  replace(candidate);
  // A hook may fill all 64 bytes; what follows must not read past them.
  candidate[kMaxNameLength] = '\0';
}

// --- The recorded choice ---------------------------------------------------

Dictionary load_configuration() { return Dictionary(iniparser_loaddef(kDefaultConf, kActiveConf)); }

// "section:use_default" for the first section. A key cut to fit the buffer
// would name another entry, so a long section name is refused.
bool build_use_default_key(const Dictionary& conf, char* key) {
  const char* section = iniparser_getsecname(conf.get(), 0);
  if (section == nullptr) {
    LOG(kLogInfo, "Unable to get setion name of configuration file : %s", kActiveConf);
    return false;
  }
  const int length = snprintf(key, HOSTNAME_BUF_SIZE, "%s:%s", section, kUseDefaultKey);
  if (length < 0 || length > kMaxNameLength) {
    LOG(kLogCritical, "Buffer overflow\n");
    return false;
  }
  return true;
}

// Applies the name that name and use_default select; 0 on success. The
// platform's CheckBufferOverflow judges the name's length first, and reports
// it; a name it let through that is longer than a host-name buffer is
// refused here without a message. SetHostName keeps its own rule of 1 to 63
// characters for what remains.
int apply_chosen_name(const char* name, int use_default) {
  if (use_default == kUseDefault) return SetDefaultHostName();
  if (name == nullptr) return -1;
  if (CheckBufferOverflow(name, HOSTNAME_BUF_SIZE)) {
    LOG(kLogCritical, "Buffer overflow\n");
    return -1;
  }
  if (name[0] == '\0') return SetDefaultHostName();
  if (strnlen(name, HOSTNAME_BUF_SIZE + 1) > HOSTNAME_BUF_SIZE) return -1;
  return SetHostName(name);
}

}  // namespace

// --- Exported functions ----------------------------------------------------

HOSTNAME_EXPORT int GetHostName(char* name) {
  if (gethostname(name, HOSTNAME_BUF_SIZE) == 0) return 0;
  const int error = errno;
  // gethostname() may leave a cut name without its NUL.
  name[0] = '\0';
  LOG(kLogCritical, "GetHostName: gethostname() failed\n");
  return error;
}

HOSTNAME_EXPORT int GetRequestedHostName(char* name) { return GetHostName(name); }

HOSTNAME_EXPORT int GetMACAddr(char* mac) {
  Socket socket_fd(socket(AF_INET, SOCK_DGRAM, 0));
  if (!socket_fd) {
    const int error = errno;
    LOG(kLogCritical, "can't open socket: %s\n", strerror(error));
    return -1;
  }
  ifreq request = eth0_request();
  const int result = ioctl(socket_fd.get(), SIOCGIFHWADDR, &request);
  socket_fd.close();
  if (result < 0) {
    LOG(kLogCritical, "Bzzt. No good: %d\n", result);
    return -1;
  }
  format_address(request, mac);
  return 0;
}

HOSTNAME_EXPORT int StripMACAddress(char* mac) {
  char stripped[HOSTNAME_BUF_SIZE];
  copy_without_colons(mac, stripped);
  memset(mac, 0, HOSTNAME_BUF_SIZE);
  return snprintf(mac, HOSTNAME_BUF_SIZE, "%s", stripped);
}

HOSTNAME_EXPORT int SetHostName(const char* name) {
  if (!is_valid_name(name)) {
    LOG(kLogWarning, "SetHostName: Invalid name\n");
    return EINVAL;
  }
  if (const int error = write_hostname_file(name)) return error;
  if (const int error = write_hosts_file(name)) return error;
  return set_kernel_name(name);
}

HOSTNAME_EXPORT int SetDefaultHostName(void) {
  char current[HOSTNAME_BUF_SIZE] = {};
  char candidate[HOSTNAME_BUF_SIZE] = {};
  char prefix[HOSTNAME_BUF_SIZE] = {};
  char address[HOSTNAME_BUF_SIZE] = {};

  if (const int result = GetHostName(current)) {
    LOG(kLogCritical, "GetHostName() failed in hostname process.");
    return result;
  }
  if (const int result = GetMACAddr(address)) {
    LOG(kLogCritical, "SetDefaultHostName: GetMACAddr() failed. Error: %d\n", result);
    return result;
  }
  StripMACAddress(address);
  GetMacrodefine_string(kPrefixKey, prefix);
  if (!build_default_name(prefix, address, candidate)) {
    LOG(kLogCritical, "Buffer overflow");
    return ENAMETOOLONG;
  }
  let_hook_replace(candidate);
  if (strcmp(candidate, current) == 0) return 0;
  if (const int result = SetHostName(candidate)) {
    LOG(kLogCritical, "SetDefaultHostName: SetHostName() failed. Error: %d\n", result);
    return result;
  }
  return 0;
}

HOSTNAME_EXPORT int GetHostNameConf(char* name, int* use_default) {
  if (name == nullptr || GetHostName(name) != 0) return -1;
  Dictionary conf = load_configuration();
  if (!conf) {
    printf("Unable to find/load/parse Configuration file : %s", kActiveConf);
    return -1;
  }
  char key[HOSTNAME_BUF_SIZE] = {};
  if (!build_use_default_key(conf, key)) return -1;
  const int value = iniparser_getint(conf.get(), key, kNotFound);
  if (value == kNotFound) {
    LOG(kLogCritical, "Configuration %s is not found\n", kUseDefaultKey);
    *use_default = kUseDefault;
    return 0;
  }
  *use_default = static_cast<int>(static_cast<unsigned>(value) & kFlagBits);
  RUNTIME_LOG(kLogDebug, "Configured %s value is %x \n", kUseDefaultKey, value);
  return 0;
}

HOSTNAME_EXPORT int SetHostNameConf(const char* name, int use_default) {
  if (apply_chosen_name(name, use_default) != 0) return -1;
  Dictionary conf = load_configuration();
  if (!conf) {
    LOG(kLogCritical, "Unable to find/load/parse Configuration file : %s", kActiveConf);
    return -1;
  }
  char key[HOSTNAME_BUF_SIZE] = {};
  char value[HOSTNAME_BUF_SIZE] = {};
  if (!build_use_default_key(conf, key)) return -1;
  snprintf(value, sizeof value, "%u", static_cast<unsigned>(use_default));
  // An entry that could not be set would write the old flag back.
  if (iniparser_setstr(conf.get(), key, value) != 0 ||
      iniparser_dump_file(conf.get(), kActiveConf) != 0) {
    LOG(kLogCritical, "Could not dump config file : %s\n", kActiveConf);
    return -1;
  }
  return 0;
}
