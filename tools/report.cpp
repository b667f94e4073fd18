// hostname-tool's lines of its own on standard error, and its results'
// last step onto standard output.
#include "tool.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace tool {

Shown shown(string_view text) {
  Shown out;
  constexpr size_t kRoom = sizeof out.text - sizeof "...";
  size_t at = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    char piece[8];
    int length = 1;
    piece[0] = c;
    if (byte == '\\' || byte == '\n' || byte == '\t' || byte == '\r') {
      piece[0] = '\\';
      piece[1] = byte == '\\' ? '\\' : byte == '\n' ? 'n' : byte == '\t' ? 't' : 'r';
      length = 2;
    } else if (byte < 0x20 || byte >= 0x7f) {
      length = snprintf(piece, sizeof piece, "\\x%02x", byte);
    }
    if (at + static_cast<size_t>(length) > kRoom) {
      memcpy(out.text + at, "...", sizeof "...");
      return out;
    }
    memcpy(out.text + at, piece, static_cast<size_t>(length));
    at += static_cast<size_t>(length);
  }
  out.text[at] = '\0';
  return out;
}

// A usage error is told in the words of util-linux tools, and points to the
// help.
int report(string_view command, int status, const char* format, ...) {
  fprintf(stderr, "%s: ", kProgram);
  if (!command.empty()) fprintf(stderr, "%.*s: ", static_cast<int>(command.size()), command.data());
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
  if (status == kUsage) fprintf(stderr, "Try '%s --help'.\n", kProgram);
  return status;
}

int finish_output(int status) {
  if (fflush(stdout) == 0 && !ferror(stdout)) return status;
  fprintf(stderr, "%s: cannot write standard output: %s\n", kProgram, strerror(errno));
  return status == kOk ? kFailed : status;
}

}  // namespace tool
