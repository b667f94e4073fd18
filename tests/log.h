// Checking the diagnostic log that the recording libdbgout kept.
#ifndef HOSTNAME_TESTS_LOG_H
#define HOSTNAME_TESTS_LOG_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace diag {

constexpr int kCritical = 130;
constexpr int kWarning = 132;
constexpr int kInfo = 134;
constexpr int kDebug = 135;

// The base name every call site of the library reports.
constexpr char kLibraryFile[] = "hostname.cpp";

// A message as the library must log it: its priority and its exact text. The
// call site is checked for the library's file and a positive line, not
// against the source: the source may be reformatted freely.
struct Expected {
  int priority;
  std::string text;
  // The run-time entry has no call site of its own; its text begins with
  // "[hostname.cpp:LINE]", and kLineMark stands for that line in text.
  bool runtime = false;
};

// What stands for the call site's line in an expected run-time text.
constexpr int kLineMark = 0;

template <typename... Args>
std::string formatted(const char* format, Args... args) {
  if constexpr (sizeof...(Args) == 0) {
    return format;
  } else {
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    return text;
  }
}

template <typename... Args>
Expected message(int priority, const char* format, Args... args) {
  return {priority, formatted(format, args...)};
}

// The format's first two conversions are the file and the line ("[%s:%d]").
template <typename... Args>
Expected runtime_message(int priority, const char* format, Args... args) {
  return {priority, formatted(format, kLibraryFile, kLineMark, args...), true};
}

void clear();

// Every message logged since clear(), in order, against expected.
::testing::AssertionResult matches(const std::vector<Expected>& expected);

// The line of the index-th message logged since clear(), as it was reported
// (for the run-time entry, the one in its text); 0 when there is none.
int logged_line(int index);

}  // namespace diag

#define EXPECT_LOG(...) EXPECT_TRUE(::diag::matches({__VA_ARGS__}))
#define EXPECT_NOTHING_LOGGED() EXPECT_TRUE(::diag::matches({}))

#endif
