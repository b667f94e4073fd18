// sandbox-run COMMAND [ARG...]: runs a command in a fresh sandbox world (host
// name "sandbox", eth0 at 00:1a:2b:3c:4d:5e, prefix "host-", the default
// configuration), never touching this machine's own settings.
#include "sandbox.h"

#include <stdio.h>
#include <unistd.h>

#include <string>


int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: sandbox-run COMMAND [ARG...]\n");
    return 2;
  }
  char folder[4096] = "/";
  if (getcwd(folder, sizeof folder) == nullptr) folder[0] = '\0';
  if (const std::string error = sandbox::fresh(); !error.empty()) {
    fprintf(stderr, "sandbox-run: %s\n", error.c_str());
    return 1;
  }
  // The tree is at the same path inside; elsewhere the command starts at /.
  if (chdir(folder) != 0 && chdir("/") != 0) return 1;
  execvp(argv[1], argv + 1);
  perror(argv[1]);
  return 127;
}
