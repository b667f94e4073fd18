// The device's host-name library: the kernel's host name, eth0's hardware
// address, the system files that carry the name, the default name, and the
// recorded choice between the default and an explicit name.
//
// Careful C in C++: no exceptions, no heap, no state between calls. Every
// socket, file, dictionary and hook library a call opens is closed before it
// returns; the guards below make that hold on every path.
#include "hostname.h"

#include "internal/device.h"
#include "internal/owner.h"

#include "libdbgout.h"
#include "libfeaturedefine.h"
#include "libiniparser.h"
#include "libunix.h"

#include <ctype.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <limits.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
// A file the library creates is read and write for its owner and read for
// all, as a device's /etc files are, whatever the caller's umask: a daemon
// with umask 0 must not leave the next start-up's name writable by anyone.
constexpr mode_t kCreatedFileMode = 0644;
// Either file's whole text: the hosts file's two lines with the longest name.
constexpr size_t kSystemFileSize = 128;
static_assert(sizeof kLocalhostLine - 1 + sizeof kNameLinePrefix - 1 + HOSTNAME_BUF_SIZE - 1 + 1 <
                  kSystemFileSize,
              "the hosts file's text fits its buffer");
// The old text kept to undo a refused write: any text the library writes, and
// a hosts file with a few more entries. A longer file is first cut to this
// length, so that no write costs more than this, whatever the old size.
constexpr size_t kKeptOldText = 1024;
static_assert(kSystemFileSize <= kKeptOldText, "the library's own texts are kept whole");
// Empty lines are written from one block of newlines, as many parts as a
// kept old text needs: one call writes a whole padded text.
constexpr size_t kPaddingBlock = 512;
constexpr int kPaddingParts = kKeptOldText / kPaddingBlock;

constexpr char kPrefixKey[] = "CONFIG_ZEB_FEATURE_GLOBAL_HOST_PREFIX";

constexpr char kUseDefaultKey[] = "use_default";
// The new configuration is written in a folder of the library's own beside
// the active one, then renamed into place.
constexpr char kStagingFolder[] = "hostname.conf.new";
constexpr mode_t kStagingMode = 0700;
// Tries at taking the staging folder while other writers take turns on it
// and remove it, or something else stands at its name.
constexpr int kStagingTries = 64;

constexpr bool is_file_in(const char* path, const char* folder) {
  for (; *folder != '\0'; ++path, ++folder)
    if (*path != *folder) return false;
  return *path == '/' && path[1] != '\0';
}
static_assert(is_file_in(kActiveConf, kConfFolder), "the active configuration is in its folder");
// Its name in that folder.
constexpr const char* kActiveConfName = kActiveConf + sizeof kConfFolder;
// The staged file as the platform is given it: through this process's
// descriptor of the staging folder, or the folder's own path.
constexpr char kDescriptorPath[] = "/proc/self/fd/";
constexpr size_t kDescriptorDigits = 10;  // the most a descriptor number has
constexpr size_t kStagedPathSize = 64;
static_assert(sizeof kDescriptorPath + kDescriptorDigits + sizeof kActiveConf <= kStagedPathSize &&
                  sizeof kConfFolder + sizeof kStagingFolder + sizeof kActiveConf <=
                      kStagedPathSize,
              "a staged path fits its buffer");
constexpr int kNotFound = -1;
constexpr unsigned kFlagBits = 0xFF;

constexpr int kMaxNameLength = HOSTNAME_BUF_SIZE - 1;

static_assert(sizeof kInterface <= sizeof(ifreq{}.ifr_name), "eth0 fits an interface name");
static_assert(kHardwareAddressBytes <= sizeof(ifreq{}.ifr_hwaddr.sa_data),
              "a hardware address fits the request");
static_assert(kHardwareAddressDigits < HOSTNAME_BUF_SIZE, "the address text fits a buffer");

using guard::Owner;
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

// The kernel's host name into a host-name buffer: GetHostName, under both of
// its exported names, each calling it directly rather than through the
// other's exported symbol.
int read_kernel_name(char* name) {
  if (name == nullptr) return EINVAL;
  if (gethostname(name, HOSTNAME_BUF_SIZE) == 0) return 0;
  const int error = errno;
  // gethostname() may leave a cut name without its NUL.
  name[0] = '\0';
  LOG(kLogCritical, "GetHostName: gethostname() failed\n");
  return error;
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

bool is_same_file(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}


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

// The one writer of a system file: length bytes of text, then newlines up to
// total bytes, at offset at. It serves the growth (no text: empty lines after
// the old end), the overwrite (the new text, then empty lines up to the old
// length), the rewrite after the cut and the undo. One call writes it all
// where the system allows; a short write goes on from where it stopped, the
// newlines counted from there. done counts what reached the file. 0, or the
// error number; a write that takes nothing is EIO, never a loop.
int write_padded(int fd, size_t at, const char* text, size_t length, size_t total, size_t& done) {
  char newlines[kPaddingBlock];
  memset(newlines, '\n', sizeof newlines);
  for (done = 0; done < total;) {
    iovec parts[kPaddingParts + 1];
    int count = 0;
    if (done < length) parts[count++] = {const_cast<char*>(text) + done, length - done};
    for (size_t from = done > length ? done : length; from < total && count <= kPaddingParts;
         from += kPaddingBlock) {
      const size_t left = total - from;
      parts[count++] = {newlines, left < kPaddingBlock ? left : kPaddingBlock};
    }
    const ssize_t written = pwritev(fd, parts, count, static_cast<off_t>(at + done));
    if (written < 0) return errno;
    if (written == 0) return EIO;
    done += static_cast<size_t>(written);
  }
  return 0;
}

int force(int fd) { return fsync(fd) == 0 ? 0 : errno; }

// The file's first bytes before the call, up to kKeptOldText: a write that
// the system refuses part-way (failing flash, a file-size limit) is undone
// with them. length is how many; kept, whether they could be read (not for a
// file the caller may write but not read).
struct OldText {
  char bytes[kKeptOldText];
  size_t length;
  bool kept;
};

void keep_old_text(int fd, size_t size, OldText& old) {
  old.length = size < sizeof old.bytes ? size : sizeof old.bytes;
  old.kept = old.length == 0 ||
             pread(fd, old.bytes, old.length, 0) == static_cast<ssize_t>(old.length);
}

// Flash wears with every write: a file that holds exactly the new text
// already is left as it is.
bool holds_exactly(const OldText& old, size_t size, const char* text, size_t length) {
  return old.kept && size == length && memcmp(old.bytes, text, length) == 0;
}

// Where the padding after the new text ends: at the old end, or, in a file
// longer than what was kept, after the last whole line of the kept bytes
// (all of them where that is before the new text's end), so that the old
// lines after it stay whole until the cut.
size_t padding_end(const OldText& old, size_t size, size_t length) {
  if (size <= old.length) return old.length > length ? old.length : length;
  const void* last_line_end = old.kept ? memrchr(old.bytes, '\n', old.length) : nullptr;
  const size_t lines =
      last_line_end == nullptr
          ? old.length
          : static_cast<size_t>(static_cast<const char*>(last_line_end) - old.bytes) + 1;
  return lines >= length ? lines : old.length;
}

// Puts the old text back after a refused write: the replaced bytes written
// back, what was added past the old end dropped, forced. Bytes that could
// not be read are not put back: a file the caller may write but not read
// keeps what was written over its start. Best effort: the caller reports the
// first failure.
void put_back(int fd, const OldText& old, size_t replaced, size_t end) {
  size_t done = 0;
  const size_t back = replaced < old.length ? replaced : old.length;
  if (old.kept && back > 0 && write_padded(fd, 0, old.bytes, back, back, done) != 0) return;
  if (end > old.length && ftruncate(fd, static_cast<off_t>(old.length)) != 0) return;
  fsync(fd);
}

// Newlines from the old end up to length, forced. A power cut may keep a
// file's new length without the bytes written into it, or those bytes
// without the length; growing the file with empty lines first means the
// overwrite that follows changes bytes only, and either state of the growth
// holds the old text.
int grow_with_newlines(int fd, const OldText& old, size_t length) {
  size_t added = 0;
  if (const int error = write_padded(fd, old.length, nullptr, 0, length - old.length, added)) {
    put_back(fd, old, 0, old.length + added);
    return error;
  }
  return force(fd);
}

// The whole new text over the old from offset 0, padded with newlines to end,
// in one call, so a stop leaves the old bytes or these; a refusal puts the
// old bytes back. end never passes the bytes kept: whatever is replaced can
// be written back.
int overwrite_padded(int fd, const OldText& old, const char* text, size_t length, size_t end) {
  size_t replaced = 0;
  if (const int error = write_padded(fd, 0, text, length, end, replaced)) {
    put_back(fd, old, replaced, end);
    return error;
  }
  return 0;
}

int cut(int fd, size_t length) {
  return ftruncate(fd, static_cast<off_t>(length)) == 0 ? 0 : errno;
}

// The text written again after the cut, forced: a concurrent caller's
// shorter cut followed by this longer one fills the file's end with NUL
// bytes, which this write covers.
int rewrite(int fd, const char* text, size_t length) {
  size_t done = 0;
  if (const int error = write_padded(fd, 0, text, length, length, done)) return error;
  return force(fd);
}

// The new text over the old, in the order that keeps a whole text in the
// file at every instant, and after any failure the old text whole or the new
// one: the growth, the padded overwrite, forced, then the cut to the new
// length. A file longer than the bytes kept holds, between the overwrite and
// the cut, the new text, empty lines and its own later lines: a failure
// there puts the old bytes back. 0, or the error number of the step that
// failed.
int replace_content(int fd, const char* text, size_t length) {
  struct stat status;
  if (fstat(fd, &status) != 0) return errno;
  const size_t size = static_cast<size_t>(status.st_size);
  OldText old;
  keep_old_text(fd, size, old);
  if (holds_exactly(old, size, text, length)) return 0;
  if (length > size) {
    if (const int error = grow_with_newlines(fd, old, length)) return error;
  }
  const size_t end = padding_end(old, size, length);
  if (const int error = overwrite_padded(fd, old, text, length, end)) return error;
  int error = force(fd);
  if (error == 0 && end > length) error = cut(fd, length);
  if (error != 0) {
    if (size > end) put_back(fd, old, end, end);
    return error;
  }
  return end > length ? rewrite(fd, text, length) : 0;
}

// Opening a system file: looked at first, opened only as a regular file.

constexpr int kSystemFileFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// Looked at, never opened: no device's open runs, no FIFO is waited on.
constexpr int kLookFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;
constexpr char kRoot[] = "/";

// The kernel's rule for protected links, applied whatever the device's
// sysctl says: a link in a folder that is sticky and writable by others is
// followed only when it belongs to the caller or to the folder's owner.
// Anyone may plant a link in /tmp; only its owner's own links lead on.
bool may_follow(const struct stat& folder, const struct stat& link) {
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == folder.st_uid || link.st_uid == geteuid();
}

// A system file found: the file itself where it exists, looked at only, and
// what it is; and, where the walk found it, its folder and its last name (a
// missing file is created there).
struct FoundFile {
  Descriptor folder;
  Descriptor file;
  struct stat status;
  char name[NAME_MAX + 1];
};

// The path left to walk after a link: the link's text, then what followed
// the link in the path. Both fit PATH_MAX or the walk ends with
// ENAMETOOLONG.
int follow_link(int link, const char* after, char* rest, char* target) {
  const ssize_t length = readlinkat(link, "", target, PATH_MAX);
  if (length < 0) return errno;
  if (length >= PATH_MAX) return ENAMETOOLONG;
  target[length] = '\0';
  if (*after != '\0' && snprintf(target + length, PATH_MAX - static_cast<size_t>(length), "/%s",
                                 after) >= PATH_MAX - length)
    return ENAMETOOLONG;
  memcpy(rest, target, strlen(target) + 1);
  return 0;
}

// Walks path from the root one name at a time, each looked at without being
// followed, each link checked against the folder it stands in before it is
// followed: the walk the kernel makes with protected links, held on
// descriptors so that nothing renamed meanwhile changes where it leads. 0,
// or the error number (EACCES for a link the rule refuses).
int find_system_file(const char* path, FoundFile& found) {
  char rest[PATH_MAX], target[PATH_MAX];
  if (snprintf(rest, sizeof rest, "%s", path) >= static_cast<int>(sizeof rest)) return ENAMETOOLONG;
  Descriptor folder(open(kRoot, kLookFlags | O_DIRECTORY));
  if (!folder) return errno;
  const char* next = rest;
  for (int links = 0;;) {
    while (*next == '/') ++next;
    const size_t length = strcspn(next, "/");
    if (length == 0) return EISDIR;
    if (length > NAME_MAX) return ENAMETOOLONG;
    memcpy(found.name, next, length);
    found.name[length] = '\0';
    next += length;
    while (*next == '/') ++next;
    Descriptor entry(openat(folder.get(), found.name, kLookFlags));
    struct stat status;
    if (!entry) {
      if (errno != ENOENT || *next != '\0') return errno;
      found.folder.reset(folder.release());
      return 0;
    }
    if (fstat(entry.get(), &status) != 0) return errno;
    if (S_ISLNK(status.st_mode)) {
      struct stat holder;
      if (++links > kMaxLinks) return ELOOP;
      if (fstat(folder.get(), &holder) != 0) return errno;
      if (!may_follow(holder, status)) return EACCES;
      if (const int error = follow_link(entry.get(), next, rest, target)) return error;
      next = rest;
      if (*next == '/') folder.reset(open(kRoot, kLookFlags | O_DIRECTORY));
      if (!folder) return errno;
      continue;
    }
    if (*next == '\0') {
      found.folder.reset(folder.release());
      found.file.reset(entry.release());
      found.status = status;
      return 0;
    }
    if (!S_ISDIR(status.st_mode)) return ENOTDIR;
    folder.reset(entry.release());
  }
}

// The whole path looked at in one step where no link is on it at all: the
// kernel refuses at the first link on the way (ELOOP) and hands back a link
// at the end as it is; a kernel without the call says ENOSYS. Otherwise, and
// for a missing file, the walk decides.
int look_at_system_file(const char* path, FoundFile& found) {
  open_how how;
  memset(&how, 0, sizeof how);
  how.flags = static_cast<unsigned>(kLookFlags);
  how.resolve = RESOLVE_NO_SYMLINKS;
  Descriptor direct(static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how)));
  if (direct && fstat(direct.get(), &found.status) == 0 && !S_ISLNK(found.status.st_mode)) {
    found.file.reset(direct.release());
    return 0;
  }
  return find_system_file(path, found);
}

int open_for_writing(const char* path) {
  const int fd = open(path, O_RDWR | kSystemFileFlags);
  return fd >= 0 || errno != EACCES ? fd : open(path, O_WRONLY | kSystemFileFlags);
}

int open_for_writing_at(int folder, const char* name) {
  const int fd = openat(folder, name, O_RDWR | O_NOFOLLOW | kSystemFileFlags);
  return fd >= 0 || errno != EACCES ? fd : openat(folder, name, O_WRONLY | O_NOFOLLOW | kSystemFileFlags);
}

// The file looked at, opened for writing through its own descriptor, so the
// open reaches that file and no other: read and write where it may be read,
// so that a refused write can be undone; write only where it may not. Where
// /proc is not mounted (ENOENT), by its name in the folder the walk found, not
// following a link, and only if that is still the same file. Anything but a
// regular file (a FIFO, a device, a socket) would take the text elsewhere or
// stop the call: it is refused with ENXIO (a folder with EISDIR) before it is
// opened.
int reopen_for_writing(const FoundFile& found) {
  if (!S_ISREG(found.status.st_mode)) {
    errno = S_ISDIR(found.status.st_mode) ? EISDIR : ENXIO;
    return -1;
  }
  char path[sizeof kDescriptorPath + kDescriptorDigits];
  snprintf(path, sizeof path, "%s%d", kDescriptorPath, found.file.get());
  const int fd = open_for_writing(path);
  if (fd >= 0 || errno != ENOENT || !found.folder) return fd;
  Descriptor file(open_for_writing_at(found.folder.get(), found.name));
  struct stat opened;
  if (!file || fstat(file.get(), &opened) != 0) return -1;
  if (!is_same_file(opened, found.status)) {
    errno = ENXIO;
    return -1;
  }
  return file.release();
}

// A missing system file is made 0644 in the folder found, whatever the umask;
// never over something that appeared there meanwhile.
int create_system_file(const FoundFile& found) {
  Descriptor file(openat(found.folder.get(), found.name,
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | kSystemFileFlags,
                         kCreatedFileMode));
  if (!file || fchmod(file.get(), kCreatedFileMode) != 0) return -1;
  return file.release();
}

// One system file, open for writing. A file the call created is removed
// again if the call goes no further than opening.
class SystemFile {
 public:
  // 0, or the error number; the failure is logged with the path.
  int open(const char* path) {
    path_ = path;
    int error = look_at_system_file(path, found_);
    if (error == 0) error = open_found();
    // Looked at in one step, without its folder: where /proc is not mounted,
    // the walk finds the folder to open it in.
    if (error == ENOENT && !found_.folder && !created_) {
      found_.file.reset(-1);
      error = find_system_file(path, found_);
      if (error == 0) error = open_found();
    }
    if (error == 0) return 0;
    LOG(kLogCritical, "SetHostName: fopen() failed for %s\n", path);
    return error;
  }

  void remove_if_created() {
    if (!created_ || !file_) return;
    file_.close();
    unlinkat(found_.folder.get(), found_.name, 0);
  }

  // Replaces the file's content with text, then closes it. 0, or the error
  // number, logged with the path.
  int write(const char* text, size_t length) {
    int error = replace_content(file_.get(), text, length);
    if (file_.close() != 0 && error == 0) error = errno;
    if (error == 0) return 0;
    LOG(kLogCritical, "SetHostName: write failed for %s\n", path_);
    return error;
  }

 private:
  // The file found opened for writing, or made. 0, or the error number.
  int open_found() {
    created_ = !found_.file;
    file_.reset(created_ ? create_system_file(found_) : reopen_for_writing(found_));
    return file_ ? 0 : errno;
  }

  const char* path_ = nullptr;
  FoundFile found_;
  Descriptor file_;
  bool created_ = false;
};

// Both system files open before either is written: a set that cannot write
// one changes neither, nor the kernel's name.
int open_system_files(SystemFile& hostname, SystemFile& hosts) {
  if (const int error = hostname.open(kHostnameFile)) return error;
  if (const int error = hosts.open(kHostsFile)) {
    hostname.remove_if_created();
    return error;
  }
  return 0;
}

// Rewrites each system file in place: the file keeps its inode, owner and
// mode, a link keeps pointing where it did and a file bound over it stays
// bound. At every instant the file holds its old text, or the new text
// followed by nothing or by empty lines: a longer text first grows the file
// with empty lines, and the new text is forced to storage before the file is
// cut to it. A power cut in the cut can leave NUL bytes in place of the empty
// lines until the file system commits the new length.
int write_hostname_file(SystemFile& file, const char* name) {
  char text[kSystemFileSize];
  const int length = snprintf(text, sizeof text, "%s\n", name);
  return file.write(text, static_cast<size_t>(length));
}

int write_hosts_file(SystemFile& file, const char* name) {
  char text[kSystemFileSize];
  const int length = snprintf(text, sizeof text, "%s%s%s\n", kLocalhostLine, kNameLinePrefix, name);
  return file.write(text, static_cast<size_t>(length));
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

// How a configuration file stands for the platform's loader.
enum class ConfFile { kAbsent, kRegular, kOther };

// Opened as the loader would read it, without waiting on a FIFO.
ConfFile look_at_conf_file(const char* path) {
  const Descriptor file(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return ConfFile::kAbsent;
  struct stat status;
  const bool regular = fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode);
  return regular ? ConfFile::kRegular : ConfFile::kOther;
}

// The dictionary of the active configuration, or of the default one where
// the active one does not exist; from_active tells which. A FIFO, a device
// or a socket in the place the loader reads would stop or feed it for ever:
// such a configuration counts as one that cannot be loaded.
Dictionary load_configuration(bool& from_active) {
  const ConfFile active = look_at_conf_file(kActiveConf);
  from_active = active == ConfFile::kRegular;
  if (active == ConfFile::kOther) return Dictionary(nullptr);
  if (active == ConfFile::kAbsent && look_at_conf_file(kDefaultConf) == ConfFile::kOther)
    return Dictionary(nullptr);
  return Dictionary(iniparser_loaddef(kDefaultConf, kActiveConf));
}

// Whether the active file records exactly this flag already: the entry
// reads as the same number, which is not the loader's "missing".
bool is_recorded(const Dictionary& conf, const char* key, int use_default) {
  return use_default != kNotFound && iniparser_getint(conf.get(), key, kNotFound) == use_default;
}

// Whether fd is a folder of this process's user: no one else can put
// anything into it.
bool is_own_folder(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
         ((status.st_mode & 07777) == kStagingMode || fchmod(fd, kStagingMode) == 0);
}

// Whether the staging folder's name in conf still names the folder fd: a
// writer that held it before has removed it when its turn ended.
bool still_named(int conf, int fd) {
  struct stat named, held;
  return fstatat(conf, kStagingFolder, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstat(fd, &held) == 0 && is_same_file(named, held);
}

// Takes the staging folder in conf for this writer: a folder of its own user,
// 0700, locked, with no staged file left in it. Whatever else stands at its
// name (a link, a FIFO, a file, planted or left by something else) is removed
// without being followed; another user's folder is refused. Writers take
// turns on it: the lock goes with the descriptor, so a stopped writer's turn
// ends with it, and its folder is taken over by the next. -1 on failure.
int take_staging_folder(int conf) {
  for (int attempt = 0; attempt < kStagingTries; ++attempt) {
    if (mkdirat(conf, kStagingFolder, kStagingMode) != 0 && errno != EEXIST) return -1;
    const int fd = openat(conf, kStagingFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // ENOENT: removed by the writer whose turn just ended.
      if (errno != ENOENT && ((errno != ENOTDIR && errno != ELOOP) ||
                              (unlinkat(conf, kStagingFolder, 0) != 0 && errno != ENOENT)))
        return -1;
      continue;
    }
    Descriptor folder(fd);
    if (!is_own_folder(fd)) return -1;
    int locked;
    while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) return -1;
    if (!still_named(conf, fd)) continue;
    if (unlinkat(fd, kActiveConfName, 0) != 0 && errno != ENOENT) return -1;
    return folder.release();
  }
  errno = EAGAIN;
  return -1;
}

// The staging folder taken for one write. Whatever happens, it is gone from
// the configuration's folder when the write ends: nothing is left behind.
class StagingFolder {
 public:
  explicit StagingFolder(int conf) : conf_(conf), folder_(take_staging_folder(conf)) {}
  ~StagingFolder() { remove(); }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  explicit operator bool() const { return static_cast<bool>(folder_); }
  int get() const { return folder_.get(); }
  // Best effort: a folder left behind is taken over by the next write.
  void remove() {
    if (!folder_) return;
    unlinkat(folder_.get(), kActiveConfName, 0);
    unlinkat(conf_, kStagingFolder, AT_REMOVEDIR);
    folder_.close();
  }

 private:
  int conf_;
  Descriptor folder_;
};

// What a stopped write left in the configuration's folder is cleared also by
// a call that has nothing to write; where nothing was left, one look costs no
// write.
void clear_stopped_write() {
  Descriptor folder(open(kConfFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat status;
  if (!folder || fstatat(folder.get(), kStagingFolder, &status, AT_SYMLINK_NOFOLLOW) != 0) return;
  StagingFolder taken(folder.get());
}

// The path the platform writes the dictionary to: the staged file through
// this process's descriptor of its folder, so that no rename in the
// configuration's folder can point the platform elsewhere; the folder's own
// path where /proc is not mounted.
void staged_path(int folder, char* path) {
  const int length = snprintf(path, kStagedPathSize, "%s%d", kDescriptorPath, folder);
  struct stat named, held;
  if (stat(path, &named) == 0 && fstat(folder, &held) == 0 && is_same_file(named, held)) {
    snprintf(path + length, kStagedPathSize - static_cast<size_t>(length), "/%s", kActiveConfName);
  } else {
    snprintf(path, kStagedPathSize, "%s/%s/%s", kConfFolder, kStagingFolder, kActiveConfName);
  }
}

// The old file's owner and permission bits for the new one (set-id and sticky
// bits are not carried over, so a write never makes the file more powerful
// than its permissions say); 0644 when there was none.
int keep_owner_and_mode(int conf, int fd) {
  struct stat existing;
  if (fstatat(conf, kActiveConfName, &existing, 0) != 0)
    return errno == ENOENT ? fchmod(fd, kCreatedFileMode) : -1;
  struct stat written;
  if (fstat(fd, &written) != 0) return -1;
  if ((existing.st_uid != written.st_uid || existing.st_gid != written.st_gid) &&
      fchown(fd, existing.st_uid, existing.st_gid) != 0)
    return -1;
  return fchmod(fd, existing.st_mode & 0777);
}

// The file the platform wrote into the staging folder, if it is a regular
// file; -1 otherwise.
int open_staged_file(int folder) {
  Descriptor file(openat(folder, kActiveConfName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status;
  if (!file || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return file.release();
}

// The staged file with the old file's owner and mode, on storage before it is
// renamed into place.
int force_staged_file(int conf, int file) {
  return keep_owner_and_mode(conf, file) != 0 || fsync(file) != 0 ? -1 : 0;
}

// Writes the dictionary to /conf/hostname.conf so that a stop or a power cut
// leaves the old file or the new one whole: the platform writes it into the
// staging folder, the library forces it to storage, renames it into place and
// forces it and the folder. The platform is asked only to write the file; two
// writers at once each install a whole file, and the later wins. 0 or -1.
int write_configuration(const Dictionary& conf) {
  Descriptor folder(open(kConfFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return -1;
  StagingFolder staging(folder.get());
  if (!staging) return -1;
  char path[kStagedPathSize];
  staged_path(staging.get(), path);
  if (iniparser_dump_file(conf.get(), path) != 0) return -1;
  Descriptor file(open_staged_file(staging.get()));
  // The file is forced once more after the rename: on FAT, where a file's
  // directory entry holds where its data starts, the rename puts the new
  // file in the old one's entry in memory only, and frees the old data; until
  // the entry is written, the disk would name freed clusters.
  if (!file || force_staged_file(folder.get(), file.get()) != 0 ||
      renameat(staging.get(), kActiveConfName, folder.get(), kActiveConfName) != 0 ||
      fsync(file.get()) != 0)
    return -1;
  staging.remove();
  if (fsync(folder.get()) != 0 || file.close() != 0) return -1;
  return folder.close() == 0 ? 0 : -1;
}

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

HOSTNAME_EXPORT int GetHostName(char* name) { return read_kernel_name(name); }

HOSTNAME_EXPORT int GetRequestedHostName(char* name) { return read_kernel_name(name); }

HOSTNAME_EXPORT int GetMACAddr(char* mac) {
  if (mac == nullptr) return -1;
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
  if (mac == nullptr) return -1;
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
  SystemFile hostname_file, hosts_file;
  if (const int error = open_system_files(hostname_file, hosts_file)) return error;
  if (const int error = write_hostname_file(hostname_file, name)) return error;
  if (const int error = write_hosts_file(hosts_file, name)) return error;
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
  if (name == nullptr || use_default == nullptr || GetHostName(name) != 0) return -1;
  bool from_active = false;
  Dictionary conf = load_configuration(from_active);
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
  bool from_active = false;
  Dictionary conf = load_configuration(from_active);
  if (!conf) {
    LOG(kLogCritical, "Unable to find/load/parse Configuration file : %s", kActiveConf);
    return -1;
  }
  char key[HOSTNAME_BUF_SIZE] = {};
  char value[HOSTNAME_BUF_SIZE] = {};
  if (!build_use_default_key(conf, key)) return -1;
  snprintf(value, sizeof value, "%u", static_cast<unsigned>(use_default));
  if (from_active && is_recorded(conf, key, use_default)) {
    clear_stopped_write();
    return 0;
  }
  // An entry that could not be set would write the old flag back.
  if (iniparser_setstr(conf.get(), key, value) != 0 || write_configuration(conf) != 0) {
    LOG(kLogCritical, "Could not dump config file : %s\n", kActiveConf);
    return -1;
  }
  return 0;
}
