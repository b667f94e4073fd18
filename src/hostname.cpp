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
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <time.h>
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

constexpr bool is_file_in(const char* path, const char* folder) {
  for (; *folder != '\0'; ++path, ++folder)
    if (*path != *folder) return false;
  return *path == '/' && path[1] != '\0';
}
static_assert(is_file_in(kActiveConf, kConfFolder), "the active configuration is in its folder");
// Its name in that folder.
constexpr const char* kActiveConfName = kActiveConf + sizeof kConfFolder;
// A new configuration is installed from a file of the writer's own beside the
// active one, named after it with a dot and random hexadecimal digits: no
// other user can take the name in advance.
constexpr int kOwnFileDigits = 8;
constexpr size_t kOwnFileNameSize = sizeof kActiveConf + 1 + kOwnFileDigits;
constexpr int kOwnFileTries = 16;
// Where this process's descriptors are files again, in the kernel's /proc.
constexpr char kDescriptorFolder[] = "/proc/self/fd";
constexpr size_t kDescriptorDigits = 10;  // the most a descriptor number has
constexpr size_t kConfPathSize = 64;
static_assert(sizeof kDescriptorFolder + 1 + kDescriptorDigits <= kConfPathSize &&
                  sizeof kConfFolder + kOwnFileNameSize <= kConfPathSize,
              "a configuration path fits its buffer");
// The longest configuration the library writes: the whole text is held on
// the stack, read back and compared.
constexpr size_t kConfTextSize = kKeptOldText;
// How long a writer on FAT waits for another to finish its turn.
constexpr int kTurnWaitMs = 3000;
constexpr int kTurnPollMs = 10;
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

// A failed gethostname(): the buffer emptied, the failure logged. The
// negative error number.
__attribute__((noinline, cold)) int kernel_name_failed(char* name) {
  const int error = errno;
  // gethostname() may leave a cut name without its NUL.
  name[0] = '\0';
  LOG(kLogCritical, "GetHostName: gethostname() failed\n");
  return -error;
}

// The kernel's host name into a host-name buffer: GetHostName, under both of
// its exported names, each calling it directly rather than through the
// other's exported symbol. Small enough to be taken into each, so that the
// exported result of a read that works costs no turn of the sign.
int read_kernel_name(char* name) {
  if (name == nullptr) return -EINVAL;
  if (gethostname(name, HOSTNAME_BUF_SIZE) == 0) return 0;
  return kernel_name_failed(name);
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
// total bytes, at offset at. One call writes it all where the system allows;
// a short write goes on from where it stopped, the newlines counted from
// there. done counts what reached the file. 0, or the negative error number;
// a write that takes nothing is EIO, never a loop. The overwrite (the new
// text, then empty lines up to the old length) calls it as it is; the growth
// and the whole texts have their own names below.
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
    if (written < 0) return -errno;
    if (written == 0) return -EIO;
    done += static_cast<size_t>(written);
  }
  return 0;
}

// count empty lines from offset at: the growth of a file past its old end.
// added counts what reached the file.
int append_newlines(int fd, size_t at, size_t count, size_t& added) {
  return write_padded(fd, at, nullptr, 0, count, added);
}

// The text alone from offset 0: the rewrite after the cut, and the undo.
int write_from_start(int fd, const char* text, size_t length) {
  size_t done = 0;
  return write_padded(fd, 0, text, length, length, done);
}

int force(int fd) { return fsync(fd) == 0 ? 0 : -errno; }

int change_mode(int fd, mode_t mode) { return fchmod(fd, mode) == 0 ? 0 : -errno; }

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
  const size_t back = replaced < old.length ? replaced : old.length;
  if (old.kept && back > 0 && write_from_start(fd, old.bytes, back) != 0) return;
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
  if (const int error = append_newlines(fd, old.length, length - old.length, added)) {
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
  return ftruncate(fd, static_cast<off_t>(length)) == 0 ? 0 : -errno;
}

// The text written again after the cut, forced: a concurrent caller's
// shorter cut followed by this longer one fills the file's end with NUL
// bytes, which this write covers.
int rewrite(int fd, const char* text, size_t length) {
  if (const int error = write_from_start(fd, text, length)) return error;
  return force(fd);
}

// The new text over the old, in the order that keeps a whole text in the
// file at every instant, and after any failure the old text whole or the new
// one: the growth, the padded overwrite, forced, then the cut to the new
// length. A file longer than the bytes kept holds, between the overwrite and
// the cut, the new text, empty lines and its own later lines: a failure
// there puts the old bytes back. 0, or the negative error number of the step
// that failed.
int replace_content(int fd, const char* text, size_t length) {
  struct stat status;
  if (fstat(fd, &status) != 0) return -errno;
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
  if (length < 0) return -errno;
  if (length >= PATH_MAX) return -ENAMETOOLONG;
  target[length] = '\0';
  if (*after != '\0' && snprintf(target + length, PATH_MAX - static_cast<size_t>(length), "/%s",
                                 after) >= PATH_MAX - length)
    return -ENAMETOOLONG;
  memcpy(rest, target, strlen(target) + 1);
  return 0;
}

// Walks path from the root one name at a time, each looked at without being
// followed, each link checked against the folder it stands in before it is
// followed: the walk the kernel makes with protected links, held on
// descriptors so that nothing renamed meanwhile changes where it leads. 0,
// or the negative error number (EACCES for a link the rule refuses).
int find_system_file(const char* path, FoundFile& found) {
  char rest[PATH_MAX], target[PATH_MAX];
  if (snprintf(rest, sizeof rest, "%s", path) >= static_cast<int>(sizeof rest)) return -ENAMETOOLONG;
  Descriptor folder(open(kRoot, kLookFlags | O_DIRECTORY));
  if (!folder) return -errno;
  const char* next = rest;
  for (int links = 0;;) {
    while (*next == '/') ++next;
    const size_t length = strcspn(next, "/");
    if (length == 0) return -EISDIR;
    if (length > NAME_MAX) return -ENAMETOOLONG;
    memcpy(found.name, next, length);
    found.name[length] = '\0';
    next += length;
    while (*next == '/') ++next;
    Descriptor entry(openat(folder.get(), found.name, kLookFlags));
    struct stat status;
    if (!entry) {
      if (errno != ENOENT || *next != '\0') return -errno;
      found.folder.reset(folder.release());
      return 0;
    }
    if (fstat(entry.get(), &status) != 0) return -errno;
    if (S_ISLNK(status.st_mode)) {
      struct stat holder;
      if (++links > kMaxLinks) return -ELOOP;
      if (fstat(folder.get(), &holder) != 0) return -errno;
      if (!may_follow(holder, status)) return -EACCES;
      if (const int error = follow_link(entry.get(), next, rest, target)) return error;
      next = rest;
      if (*next == '/') folder.reset(open(kRoot, kLookFlags | O_DIRECTORY));
      if (!folder) return -errno;
      continue;
    }
    if (*next == '\0') {
      found.folder.reset(folder.release());
      found.file.reset(entry.release());
      found.status = status;
      return 0;
    }
    if (!S_ISDIR(status.st_mode)) return -ENOTDIR;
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

// Read and write where the file may be read, write only where it may not.
// The descriptor, or the negative error number.
int open_for_writing(const char* path) {
  int fd = open(path, O_RDWR | kSystemFileFlags);
  if (fd < 0 && errno == EACCES) fd = open(path, O_WRONLY | kSystemFileFlags);
  return fd >= 0 ? fd : -errno;
}

int open_for_writing_at(int folder, const char* name) {
  int fd = openat(folder, name, O_RDWR | O_NOFOLLOW | kSystemFileFlags);
  if (fd < 0 && errno == EACCES) fd = openat(folder, name, O_WRONLY | O_NOFOLLOW | kSystemFileFlags);
  return fd >= 0 ? fd : -errno;
}

// The file looked at, opened for writing through its own descriptor, so the
// open reaches that file and no other: read and write where it may be read,
// so that a refused write can be undone; write only where it may not. Where
// /proc is not mounted (ENOENT), by its name in the folder the walk found, not
// following a link, and only if that is still the same file. Anything but a
// regular file (a FIFO, a device, a socket) would take the text elsewhere or
// stop the call: it is refused with ENXIO (a folder with EISDIR) before it is
// opened. The descriptor, or the negative error number.
int reopen_for_writing(const FoundFile& found) {
  if (!S_ISREG(found.status.st_mode)) return S_ISDIR(found.status.st_mode) ? -EISDIR : -ENXIO;
  char path[sizeof kDescriptorFolder + 1 + kDescriptorDigits];
  snprintf(path, sizeof path, "%s/%d", kDescriptorFolder, found.file.get());
  const int fd = open_for_writing(path);
  if (fd != -ENOENT || !found.folder) return fd;
  const int by_name = open_for_writing_at(found.folder.get(), found.name);
  if (by_name < 0) return by_name;
  Descriptor file(by_name);
  struct stat opened;
  if (fstat(file.get(), &opened) != 0) return -errno;
  if (!is_same_file(opened, found.status)) return -ENXIO;
  return file.release();
}

// A missing system file is made 0644 in the folder found, whatever the umask;
// never over something that appeared there meanwhile. The descriptor, or the
// negative error number.
int create_system_file(const FoundFile& found) {
  const int fd = openat(found.folder.get(), found.name,
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | kSystemFileFlags,
                        kCreatedFileMode);
  if (fd < 0) return -errno;
  Descriptor file(fd);
  if (const int error = change_mode(file.get(), kCreatedFileMode)) return error;
  return file.release();
}

// One system file, open for writing. A file the call created is removed
// again if the call goes no further than opening.
class SystemFile {
 public:
  // 0, or the negative error number; the failure is logged with the path.
  int open(const char* path) {
    path_ = path;
    int error = look_at_system_file(path, found_);
    if (error == 0) error = open_found();
    // Looked at in one step, without its folder: where /proc is not mounted,
    // the walk finds the folder to open it in.
    if (error == -ENOENT && !found_.folder && !created_) {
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

  // Replaces the file's content with text, then closes it. 0, or the
  // negative error number, logged with the path.
  int write(const char* text, size_t length) {
    int error = replace_content(file_.get(), text, length);
    if (file_.close() != 0 && error == 0) error = -errno;
    if (error == 0) return 0;
    LOG(kLogCritical, "SetHostName: write failed for %s\n", path_);
    return error;
  }

 private:
  // The file found opened for writing, or made. 0, or the negative error
  // number.
  int open_found() {
    created_ = !found_.file;
    const int fd = created_ ? create_system_file(found_) : reopen_for_writing(found_);
    if (fd < 0) return fd;
    file_.reset(fd);
    return 0;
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
  return -error;
}

// --- The default name ------------------------------------------------------

// prefix followed by the address digits; ENAMETOOLONG when they do not fit.
int build_default_name(const char* prefix, const char* address, char* candidate) {
  const int length = snprintf(candidate, HOSTNAME_BUF_SIZE, "%s%s", prefix, address);
  return length >= 0 && length <= kMaxNameLength ? 0 : -ENAMETOOLONG;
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

// Whether the kernel's own /proc shows this process's descriptors: where it
// is not mounted, /proc is an empty folder, or something else entirely.
bool has_descriptor_folder() {
  struct statfs fs;
  return statfs(kDescriptorFolder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The path that opens fd's own file again, through this process's descriptor
// folder: whatever happens to names in /conf meanwhile, the platform opens
// exactly the file the library holds. 0, or the negative error number:
// ENOENT where /proc is not mounted, ENXIO where the path leads elsewhere.
int descriptor_path(int fd, char* path) {
  if (!has_descriptor_folder()) return -ENOENT;
  snprintf(path, kConfPathSize, "%s/%d", kDescriptorFolder, fd);
  struct stat named, held;
  if (stat(path, &named) != 0 || fstat(fd, &held) != 0) return -errno;
  return is_same_file(named, held) ? 0 : -ENXIO;
}

// How a configuration file stands for the platform's loader.
enum class ConfFile { kAbsent, kRegular, kOther };

// A configuration file as the library looked at it, held open. A FIFO, a
// device or a socket in the loader's place would stop or feed it for ever,
// and a file that cannot be opened cannot be loaded either: both are kOther,
// and never handed to it. A missing file, or a missing folder, is kAbsent.
class ConfView {
 public:
  explicit ConfView(const char* path)
      : path_(path), file_(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {
    if (!file_) {
      kind_ = errno == ENOENT || errno == ENOTDIR ? ConfFile::kAbsent : ConfFile::kOther;
      return;
    }
    if (fstat(file_.get(), &status_) != 0 || !S_ISREG(status_.st_mode)) return;
    kind_ = ConfFile::kRegular;
    snprintf(descriptor_path_, sizeof descriptor_path_, "%s/%d", kDescriptorFolder, file_.get());
  }
  ConfView(const ConfView&) = delete;
  ConfView& operator=(const ConfView&) = delete;

  // The dictionary of the file the library looked at: the loader is handed
  // it through the descriptor, so that no swap at its name since changes
  // what it reads. Where /proc is not mounted, that path names nothing, and
  // the loader is given the file's own path instead; the look is then only
  // as good as the name (see docs/reliability.md). The file is let go once
  // it is read: nothing holds the old file while a new one replaces it.
  // Null where it cannot be loaded. Which file serves is decided here, so
  // the loader is given the one file as both of its paths.
  dictionary* load() {
    dictionary* conf = iniparser_loaddef(descriptor_path_, descriptor_path_);
    if (conf == nullptr && !has_descriptor_folder()) conf = iniparser_loaddef(path_, path_);
    if (file_) file_.close();
    return conf;
  }
  ConfFile kind() const { return kind_; }
  // An empty file holds no choice: a power cut on FAT can leave one.
  bool holds_text() const { return kind_ == ConfFile::kRegular && status_.st_size > 0; }
  const struct stat& status() const { return status_; }

 private:
  const char* path_;
  Descriptor file_;
  ConfFile kind_ = ConfFile::kOther;
  struct stat status_ = {};
  char descriptor_path_[kConfPathSize] = {};
};

// The dictionary of the active configuration, or of the default one where
// the active one is missing or empty (active.holds_text() tells which).
Dictionary load_configuration(ConfView& active) {
  if (active.holds_text()) return Dictionary(active.load());
  if (active.kind() == ConfFile::kOther) return Dictionary(nullptr);
  ConfView fallback(kDefaultConf);
  if (fallback.kind() != ConfFile::kRegular) return Dictionary(nullptr);
  return Dictionary(fallback.load());
}

// Whether the active file records exactly this flag already: the entry
// reads as the same number, which is not the loader's "missing".
bool is_recorded(const Dictionary& conf, const char* key, int use_default) {
  return use_default != kNotFound && iniparser_getint(conf.get(), key, kNotFound) == use_default;
}

// Whether the folder's name still names the file fd: nothing has moved it
// away or put something else in its place.
bool names_file(int folder, const char* name, int fd) {
  struct stat named, held;
  return fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held) == 0 &&
         is_same_file(named, held);
}

// "hostname.conf." and random digits. Early in start-up the kernel may not
// have gathered randomness yet; the clock and the process then stand in,
// which is enough, as the name is taken only if it is free.
void random_own_name(char* name) {
  unsigned digits = 0;
  if (getrandom(&digits, sizeof digits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof digits)) {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    digits = static_cast<unsigned>(now.tv_nsec) ^ (static_cast<unsigned>(getpid()) << 16);
  }
  snprintf(name, kOwnFileNameSize, "%s.%0*x", kActiveConfName, kOwnFileDigits, digits);
}

// Whether name has the form of a writer's own file.
bool is_own_file_name(const char* name) {
  const size_t prefix = strlen(kActiveConfName);
  if (strncmp(name, kActiveConfName, prefix) != 0 || name[prefix] != '.') return false;
  for (int i = 1; i <= kOwnFileDigits; ++i)
    if (!isxdigit(static_cast<unsigned char>(name[prefix + i]))) return false;
  return name[prefix + 1 + kOwnFileDigits] == '\0';
}

// A new file of this writer in the configuration's folder, 0600 until it is
// installed, under a name no one took in advance, and locked before anything
// is written into it: a later call removes it only once this writer is gone.
// The name is checked after the lock, as such a call may have removed the
// file between its creation and the lock. The descriptor, or the negative
// error number (EEXIST when every name tried was taken).
int create_own_file(int folder, char* name) {
  for (int attempt = 0; attempt < kOwnFileTries; ++attempt) {
    random_own_name(name);
    const int fd = openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -errno;
    }
    Descriptor file(fd);
    if (flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) continue;  // being removed by another call
      const int error = errno;
      unlinkat(folder, name, 0);
      return -error;
    }
    if (names_file(folder, name, file.get())) return file.release();
  }
  return -EEXIST;
}

// Removes a writer's file that its writer left: one of this user's regular
// files, which no writer holds. A file a writer holds (one that is running,
// or stopped) stays; so does anything else, which is not looked into.
void remove_if_left(int folder, const char* name) {
  struct stat status;
  if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
      status.st_uid != geteuid())
    return;
  const Descriptor file(openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file || flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;
  if (names_file(folder, name, file.get())) unlinkat(folder, name, 0);
}

// The configuration's folder, to be listed and written in. Listing it for
// leftovers reads it, and a read after each change would write its access
// time back to storage, a flash write that changes nothing: the folder is
// opened without touching its access time wherever the caller may ask for
// that (its owner, or root), and as usual elsewhere. The descriptor, or the
// negative error number.
int open_conf_folder() {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  int fd = open(kConfFolder, kFlags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = open(kConfFolder, kFlags);
  return fd >= 0 ? fd : -errno;
}

// What stopped writers left in the configuration's folder, removed: also by
// a call that has nothing to write, and never waiting for anyone. The folder
// is read into a buffer on the stack.
void clear_leftovers(int folder) {
  if (lseek(folder, 0, SEEK_SET) != 0) return;
  alignas(struct dirent64) char entries[1024];
  ssize_t got;
  while ((got = getdents64(folder, entries, sizeof entries)) > 0) {
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
      at += entry->d_reclen;
      if (is_own_file_name(entry->d_name)) remove_if_left(folder, entry->d_name);
    }
  }
}

// FAT keeps where a file's data starts in its directory entry, and a rename
// there is not atomic on storage: the configuration is written in place.
bool is_on_fat(int folder) {
  struct statfs fs;
  return fstatfs(folder, &fs) == 0 && fs.f_type == MSDOS_SUPER_MAGIC;
}

// Whether no other user can rename, remove or replace a name in the folder:
// it is root's or this user's, and others may not write it, or only under
// the sticky bit, which keeps each name to its owner.
bool is_private_folder(int folder) {
  struct stat status;
  if (fstat(folder, &status) != 0) return false;
  const bool owned = status.st_uid == 0 || status.st_uid == geteuid();
  return owned && ((status.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (status.st_mode & S_ISVTX));
}

// Without /proc the platform is given a path: only in a folder where no one
// else can move a name, and not on FAT, where it costs new entries. Asked
// only where /proc does not serve.
bool may_name_files(int folder, bool on_fat) { return !on_fat && is_private_folder(folder); }

// A file only this call reaches, for the platform to write a dictionary into
// and to load it from again: a memory file through /proc where /proc serves;
// else, where files may be named, a file of this writer's own in the
// configuration's folder, by its path. Gone when the call ends.
class Scratch {
 public:
  Scratch(int folder, bool on_fat) : folder_(folder), error_(open_scratch(on_fat)) {}
  ~Scratch() {
    if (file_ && name_[0] != '\0') unlinkat(folder_, name_, 0);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // 0 once the file is open, or the negative error number of the last way
  // tried.
  int error() const { return error_; }
  // Whether the platform wrote into this file: a writer of its own file
  // renamed over a named path leaves the descriptor on an empty file that
  // nothing names any more, and its text would pass for an empty one. A
  // memory file's path always leads to it.
  bool holds_the_writing() const {
    return name_[0] == '\0' || names_file(folder_, name_, file_.get());
  }
  int get() const { return file_.get(); }
  const char* path() const { return path_; }

 private:
  int open_scratch(bool on_fat) {
    const int memory = memfd_create(kActiveConfName, MFD_CLOEXEC);
    const int error = memory < 0 ? -errno : descriptor_path(memory, path_);
    if (error == 0) {
      file_.reset(memory);
      return 0;
    }
    if (memory >= 0) close(memory);
    if (!may_name_files(folder_, on_fat)) return error;
    const int fd = create_own_file(folder_, name_);
    if (fd < 0) return fd;
    file_.reset(fd);
    snprintf(path_, sizeof path_, "%s/%s", kConfFolder, name_);
    return 0;
  }

  // Each member the opening fills is declared before error_, which the
  // opening sets.
  int folder_;
  char name_[kOwnFileNameSize] = {};
  char path_[kConfPathSize] = {};
  Descriptor file_;
  int error_;
};

// A configuration's whole text.
struct ConfText {
  char bytes[kConfTextSize];
  size_t length;
};

// Has the platform write the dictionary into scratch, and takes the text. 0,
// or the negative error number: EIO where the platform's writer fails, as it
// gives no cause of its own, ENXIO where it put another file in the
// scratch file's place, EFBIG for a text over the buffer.
int dump_into(const dictionary* conf, const Scratch& scratch, ConfText& text) {
  if (iniparser_dump_file(conf, scratch.path()) != 0) return -EIO;
  if (!scratch.holds_the_writing()) return -ENXIO;
  struct stat status;
  if (fstat(scratch.get(), &status) != 0) return -errno;
  if (status.st_size > static_cast<off_t>(sizeof text.bytes)) {
    LOG(kLogCritical, "Configuration %s would exceed %d bytes\n", kActiveConf,
        static_cast<int>(sizeof text.bytes));
    return -EFBIG;
  }
  text.length = static_cast<size_t>(status.st_size);
  for (size_t done = 0; done < text.length;) {
    const ssize_t got = pread(scratch.get(), text.bytes + done, text.length - done,
                              static_cast<off_t>(done));
    if (got < 0) return -errno;
    if (got == 0) return -EIO;
    done += static_cast<size_t>(got);
  }
  return 0;
}

// Checks that the text, loaded again with the platform's own loader, is what
// was meant: its entry reads as the number set, and not as the loader's
// "missing" (which reads back as the default), and written again it gives
// the same text, so every other entry kept its value. The platform's writer
// neither quotes nor escapes: some dictionaries it cannot write back. The
// second text goes into the same scratch file, emptied first: a platform
// that writes in place without cutting must not leave the first text's end
// to pass for the end of a shorter second one. 0, or EINVAL for a text that
// does not carry the dictionary, or the negative error number of the cut or
// the second writing.
int check_reads_back(const dictionary* conf, const char* key, const Scratch& written,
                     const ConfText& text) {
  constexpr int kNotCarried = -EINVAL;
  Dictionary loaded(iniparser_loaddef(written.path(), written.path()));
  if (!loaded) return kNotCarried;
  // The entry is looked for in the first section, as every reader does.
  const char* section = iniparser_getsecname(loaded.get(), 0);
  const char* asked = iniparser_getsecname(conf, 0);
  if (section == nullptr || asked == nullptr || strcmp(section, asked) != 0) return kNotCarried;
  const int recorded = iniparser_getint(loaded.get(), key, kNotFound);
  if (recorded == kNotFound || recorded != iniparser_getint(conf, key, kNotFound))
    return kNotCarried;
  if (ftruncate(written.get(), 0) != 0) return -errno;
  ConfText rewritten;
  if (const int error = dump_into(loaded.get(), written, rewritten)) return error;
  const bool same =
      rewritten.length == text.length && memcmp(rewritten.bytes, text.bytes, text.length) == 0;
  return same ? 0 : kNotCarried;
}

// The dictionary's text as the platform writes it, checked by reading it
// back; where the platform cannot be given a file only this call reaches,
// nothing is written and the reason is logged. 0, or the negative error
// number.
int new_text(const dictionary* conf, const char* key, int folder, bool on_fat, ConfText& text) {
  const Scratch scratch(folder, on_fat);
  if (const int error = scratch.error()) {
    if (!has_descriptor_folder() && !may_name_files(folder, on_fat))
      LOG(kLogCritical, "No private place to write %s without /proc\n", kActiveConf);
    return error;
  }
  if (const int error = dump_into(conf, scratch, text)) return error;
  const int error = check_reads_back(conf, key, scratch, text);
  if (error == 0) return 0;
  LOG(kLogCritical, "Configuration %s does not read back as written\n", kActiveConf);
  return error;
}

// The old file's owner and permission bits for the new one (set-id and sticky
// bits are not carried over, so a write never makes the file more powerful
// than its permissions say); 0644 when there was none. The old file is the
// one the loader read, a link's target where a link stands at the name. 0,
// or the negative error number.
int keep_owner_and_mode(int fd, const ConfView& active) {
  if (active.kind() != ConfFile::kRegular) return change_mode(fd, kCreatedFileMode);
  const struct stat& old = active.status();
  struct stat written;
  if (fstat(fd, &written) != 0) return -errno;
  if ((old.st_uid != written.st_uid || old.st_gid != written.st_gid) &&
      fchown(fd, old.st_uid, old.st_gid) != 0)
    return -errno;
  return change_mode(fd, old.st_mode & 0777);
}

// 0, or the negative error number; a write that takes nothing is EIO.
int write_text(int fd, const ConfText& text) {
  for (size_t done = 0; done < text.length;) {
    const ssize_t written = pwrite(fd, text.bytes + done, text.length - done,
                                   static_cast<off_t>(done));
    if (written < 0) return -errno;
    if (written == 0) return -EIO;
    done += static_cast<size_t>(written);
  }
  return 0;
}

// A writer's own file made ready to take the active name: the text, the old
// file's owner and mode, forced.
int fill_own_file(int fd, const ConfView& active, const ConfText& text) {
  if (const int error = write_text(fd, text)) return error;
  if (const int error = keep_owner_and_mode(fd, active)) return error;
  return force(fd);
}

// The writer's own file renamed over the active configuration, if its name
// still leads to it (ENXIO where something else stands there now).
int rename_over_active(int folder, const char* name, int fd) {
  if (!names_file(folder, name, fd)) return -ENXIO;
  return renameat(folder, name, folder, kActiveConfName) == 0 ? 0 : -errno;
}

// The text in a file of this writer's own, with the old file's owner and
// mode, forced, renamed over the active configuration, and the folder forced:
// a stop or a power cut leaves the old file or the new one whole, and the
// new one is on storage when the call returns. 0, or the negative error
// number of the step that failed; the writer's file is removed then.
int install_by_rename(int folder, const ConfView& active, const ConfText& text) {
  char name[kOwnFileNameSize];
  const int fd = create_own_file(folder, name);
  if (fd < 0) return fd;
  const Descriptor file(fd);
  int error = fill_own_file(file.get(), active, text);
  if (error == 0) error = rename_over_active(folder, name, file.get());
  if (error != 0) {
    if (names_file(folder, name, file.get())) unlinkat(folder, name, 0);
    return error;
  }
  return force(folder);
}

// Writers on FAT take turns on the file itself: asked for again for a few
// seconds, never more; a signal meanwhile only shortens a pause. The lock goes
// with the descriptor, so a killed writer's turn ends with it. 0, or the
// negative error number (EWOULDBLOCK once the wait is over).
int take_turn(int fd) {
  for (int waited = 0; flock(fd, LOCK_EX | LOCK_NB) != 0; waited += kTurnPollMs) {
    const int error = errno;
    if (error != EWOULDBLOCK && error != EINTR) return -error;
    if (waited >= kTurnWaitMs) {
      LOG(kLogCritical, "Configuration %s is held by another writer\n", kActiveConf);
      return -EWOULDBLOCK;
    }
    const timespec pause = {0, kTurnPollMs * 1000000L};
    nanosleep(&pause, nullptr);
  }
  return 0;
}

// The text over the active configuration's own bytes, as the system files
// are written: no new directory entry, and at every instant the old text or
// the new one, followed by nothing or by empty lines, which the loader reads
// as nothing. 0, or the negative error number (ENXIO for anything but a
// regular file).
int install_in_place(int folder, const ConfText& text) {
  const int flags = O_RDWR | O_NOFOLLOW | kSystemFileFlags;
  int fd = openat(folder, kActiveConfName, flags);
  // Only the first write makes an entry; it is forced with the text.
  const bool created = fd < 0 && errno == ENOENT;
  if (created) fd = openat(folder, kActiveConfName, flags | O_CREAT | O_EXCL, kCreatedFileMode);
  if (fd < 0) return -errno;
  const Descriptor file(fd);
  struct stat status;
  if (fstat(file.get(), &status) != 0) return -errno;
  if (!S_ISREG(status.st_mode)) return -ENXIO;
  if (const int error = take_turn(file.get())) return error;
  if (const int error = replace_content(file.get(), text.bytes, text.length)) return error;
  return created ? force(folder) : 0;
}

// Writes the dictionary to /conf/hostname.conf, whole at every instant, and
// on storage when it returns 0. The platform writes it where only this call
// reaches; the library reads it back, then installs the bytes itself. Two
// writers at once each install a whole file, and the later wins. 0, or the
// negative error number.
int write_configuration(const dictionary* conf, const char* key, const ConfView& active) {
  const int fd = open_conf_folder();
  if (fd < 0) return fd;
  const Descriptor folder(fd);
  clear_leftovers(folder.get());
  const bool on_fat = is_on_fat(folder.get());
  ConfText text;
  if (const int error = new_text(conf, key, folder.get(), on_fat, text)) return error;
  if (on_fat) return install_in_place(folder.get(), text);
  return install_by_rename(folder.get(), active, text);
}

// What a stopped write left in the configuration's folder is cleared also by
// a call that has nothing to write.
void clear_stopped_write() {
  const int fd = open_conf_folder();
  if (fd < 0) return;
  const Descriptor folder(fd);
  clear_leftovers(folder.get());
}

// "section:use_default" for the first section. A key cut to fit the buffer
// would name another entry, so a long section name is refused. 0, or ENOENT
// for a dictionary without a section, ENAMETOOLONG for a key that does not
// fit.
int build_use_default_key(const Dictionary& conf, char* key) {
  const char* section = iniparser_getsecname(conf.get(), 0);
  if (section == nullptr) {
    LOG(kLogInfo, "Unable to get setion name of configuration file : %s", kActiveConf);
    return -ENOENT;
  }
  const int length = snprintf(key, HOSTNAME_BUF_SIZE, "%s:%s", section, kUseDefaultKey);
  if (length < 0 || length > kMaxNameLength) {
    LOG(kLogCritical, "Buffer overflow\n");
    return -ENAMETOOLONG;
  }
  return 0;
}

// SetDefaultHostName's result as a negative error number. Its -1 is the
// address query's failure, which names no cause (GetMACAddr logged what it
// had): ENODEV, eth0's address not to be had.
int default_name_error(int result) {
  constexpr int kNoAddress = -1;
  return result == kNoAddress ? -ENODEV : -result;
}

// Applies the name that name and use_default select; 0, or the negative
// error number. The platform's CheckBufferOverflow judges the name's length
// first, and reports it; a name it let through that is longer than a
// host-name buffer is refused here without a message. SetHostName keeps its
// own rule of 1 to 63 characters for what remains.
int apply_chosen_name(const char* name, int use_default) {
  if (use_default == kUseDefault) return default_name_error(SetDefaultHostName());
  if (name == nullptr) return -EINVAL;
  if (CheckBufferOverflow(name, HOSTNAME_BUF_SIZE)) {
    LOG(kLogCritical, "Buffer overflow\n");
    return -ENAMETOOLONG;
  }
  if (name[0] == '\0') return default_name_error(SetDefaultHostName());
  if (strnlen(name, HOSTNAME_BUF_SIZE + 1) > HOSTNAME_BUF_SIZE) return -ENAMETOOLONG;
  return -SetHostName(name);
}

}  // namespace

// --- Exported functions ----------------------------------------------------

// Every helper above returns 0 (or a descriptor) or a negative error number.
// The exported functions turn that into their documented results: the
// positive error number from GetHostName, GetRequestedHostName, SetHostName
// and SetDefaultHostName (which passes on GetMACAddr's -1), -1 from
// GetMACAddr and the two configuration calls.

HOSTNAME_EXPORT int GetHostName(char* name) { return -read_kernel_name(name); }

HOSTNAME_EXPORT int GetRequestedHostName(char* name) { return -read_kernel_name(name); }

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
  if (const int error = open_system_files(hostname_file, hosts_file)) return -error;
  if (const int error = write_hostname_file(hostname_file, name)) return -error;
  if (const int error = write_hosts_file(hosts_file, name)) return -error;
  return -set_kernel_name(name);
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
  if (const int error = build_default_name(prefix, address, candidate)) {
    LOG(kLogCritical, "Buffer overflow");
    return -error;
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
  ConfView active(kActiveConf);
  Dictionary conf = load_configuration(active);
  if (!conf) {
    printf("Unable to find/load/parse Configuration file : %s", kActiveConf);
    return -1;
  }
  char key[HOSTNAME_BUF_SIZE] = {};
  if (build_use_default_key(conf, key) != 0) return -1;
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
  ConfView active(kActiveConf);
  Dictionary conf = load_configuration(active);
  if (!conf) {
    LOG(kLogCritical, "Unable to find/load/parse Configuration file : %s", kActiveConf);
    return -1;
  }
  char key[HOSTNAME_BUF_SIZE] = {};
  char value[HOSTNAME_BUF_SIZE] = {};
  if (build_use_default_key(conf, key) != 0) return -1;
  snprintf(value, sizeof value, "%u", static_cast<unsigned>(use_default));
  if (active.holds_text() && is_recorded(conf, key, use_default)) {
    clear_stopped_write();
    return 0;
  }
  // An entry that could not be set would write the old flag back.
  if (iniparser_setstr(conf.get(), key, value) != 0 || write_configuration(conf.get(), key, active) != 0) {
    LOG(kLogCritical, "Could not dump config file : %s\n", kActiveConf);
    return -1;
  }
  return 0;
}
