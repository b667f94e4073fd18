// sandbox-run [--bind DIR]... COMMAND [ARG...]: runs a command in a fresh
// sandbox world (host name "sandbox", eth0 at 00:1a:2b:3c:4d:5e, prefix
// "host-", the default configuration), never touching this machine's own
// settings.
#include "sandbox.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr char kUsage[] = "usage: sandbox-run [--bind DIR]... COMMAND [ARG...]\n";
constexpr char kHelp[] =
    "Runs COMMAND in a throwaway sandbox: its own root, mount, UTS and network\n"
    "namespaces; host name \"sandbox\"; an eth0 at 00:1a:2b:3c:4d:5e; its own\n"
    "/etc, /conf, /usr/local/lib and /tmp. /usr and the source tree are visible\n"
    "read-only, the build tree read-write; nothing reaches this machine's own\n"
    "host name, files or network. COMMAND starts in the current folder when it\n"
    "is visible inside, else at /.\n"
    "\n"
    "  --bind DIR  make DIR (a staged prefix, say) visible read-write at its own\n"
    "              path inside; may be given more than once\n"
    "  --help      print this and exit\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> folders;
  int first = 1;
  while (first < argc && argv[first][0] == '-') {
    if (strcmp(argv[first], "--help") == 0) {
      printf("%s\n%s", kUsage, kHelp);
      return 0;
    }
    char path[PATH_MAX];
    if (strcmp(argv[first], "--bind") != 0 || first + 1 == argc ||
        realpath(argv[first + 1], path) == nullptr) {
      fprintf(stderr, "%s", kUsage);
      return 2;
    }
    folders.push_back(path);
    first += 2;
  }
  if (first == argc) {
    fprintf(stderr, "%s", kUsage);
    return 2;
  }
  char folder[4096] = "/";
  if (getcwd(folder, sizeof folder) == nullptr) folder[0] = '\0';
  if (const std::string error = sandbox::enter(folders); !error.empty()) {
    fprintf(stderr, "sandbox-run: %s\n", error.c_str());
    return 1;
  }
  if (const std::string error = sandbox::fresh(); !error.empty()) {
    fprintf(stderr, "sandbox-run: %s\n", error.c_str());
    return 1;
  }
  // The tree is at the same path inside; elsewhere the command starts at /.
  if (chdir(folder) != 0 && chdir("/") != 0) return 1;
  execvp(argv[first], argv + first);
  perror(argv[first]);
  return 127;
}
