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

// A message as the library must log it: its priority, its text, and the
// lines of the library's source that log this format (the call site).
struct Expected {
  int priority;
  std::string text;
  std::vector<int> lines;
  bool runtime = false;
};

// The source lines that pass the format literal to the log macro, or, for
// runtime, to the run-time entry.
std::vector<int> call_sites(const std::string& format, bool runtime);

// A format without arguments is the text itself (and no format string the
// compiler cannot check reaches snprintf).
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
  return {priority, formatted(format, args...), call_sites(format, false)};
}

// The run-time entry carries its own "[file:line]" in front of the text.
template <typename... Args>
Expected runtime_message(int priority, const char* format, Args... args) {
  const std::vector<int> lines = call_sites(format, true);
  char text[512];
  std::snprintf(text, sizeof text, format, "hostname.cpp", lines.empty() ? 0 : lines[0], args...);
  return {priority, text, lines, true};
}

void clear();

// Every message logged since clear(), in order, against expected.
::testing::AssertionResult matches(const std::vector<Expected>& expected);

}  // namespace diag

#define EXPECT_LOG(...) EXPECT_TRUE(::diag::matches({__VA_ARGS__}))
#define EXPECT_NOTHING_LOGGED() EXPECT_TRUE(::diag::matches({}))

#endif
