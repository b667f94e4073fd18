/*
 * Compares the messages kept by the recording libdbgout with the list a test expects, in order,
 * and renders both lists so that a mismatch shows them whole. A message with a call site is judged
 * by its recorded file and line. A run-time entry has neither, so its line is read out of its text
 * and replaced by the mark that expected texts carry.
 */
#include "log.h"

#include "recording.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace diag {
namespace {

// Escapes newlines, tabs, quotes and backslashes, so that a message stays on one line of the
// report and a missing final newline shows.
std::string c_literal(const std::string& text) {
  std::string literal = "\"";
  for (const char c : text) {
    switch (c) {
      case '\n': literal += "\\n"; break;
      case '\t': literal += "\\t"; break;
      case '"': literal += "\\\""; break;
      case '\\': literal += "\\\\"; break;
      default: literal += c;
    }
  }
  return literal + "\"";
}

std::string describe(int priority, const std::string& where, const std::string& text) {
  std::ostringstream out;
  out << "  " << priority << " " << where << " " << c_literal(text) << "\n";
  return out.str();
}

const std::string kRuntimeSite = std::string("[") + kLibraryFile + ":";

// The line a run-time text names after "[hostname.cpp:", and where its digits
// end; 0 when the text names none.
int runtime_line(const std::string& text, size_t* end) {
  if (text.compare(0, kRuntimeSite.size(), kRuntimeSite) != 0) return 0;
  const char* digits = text.c_str() + kRuntimeSite.size();
  char* after = nullptr;
  const long line = std::strtol(digits, &after, 10);
  // Refuses a text without digits, closing bracket or positive line, which keeps 0 free to mean
  // none. For "[hostname.cpp:57]Configured" the line is 57 and end is 16, the index of the
  // bracket.
  if (after == digits || *after != ']' || line <= 0) return 0;
  *end = static_cast<size_t>(after - text.c_str());
  return static_cast<int>(line);
}

// The run-time text with its line replaced by kLineMark, as expected texts
// carry it.
std::string with_line_mark(const std::string& text) {
  size_t end = 0;
  if (runtime_line(text, &end) == 0) return text;
  return kRuntimeSite + std::to_string(kLineMark) + text.substr(end);
}

bool matches_one(const dbgout_record& record, const Expected& want) {
  if (record.priority != want.priority) return false;
  if (want.runtime) {
    size_t end = 0;
    // The line must be positive as well: a text that already held 0 would come back from
    // with_line_mark() unchanged and equal the expected one.
    return record.line == 0 && record.file[0] == '\0' && runtime_line(record.text, &end) > 0 &&
           with_line_mark(record.text) == want.text;
  }
  return record.line > 0 && std::strcmp(record.file, kLibraryFile) == 0 && want.text == record.text;
}

}  // namespace

void clear() { dbgout_clear(); }

int logged_line(int index) {
  const dbgout_record* record = dbgout_get(index);
  if (record == nullptr) return 0;
  size_t end = 0;
  return record->line != 0 ? record->line : runtime_line(record->text, &end);
}

::testing::AssertionResult matches(const std::vector<Expected>& expected) {
  bool same = dbgout_count() == static_cast<int>(expected.size());
  std::string got;
  std::string wanted;
  for (int i = 0; i < dbgout_count(); ++i) {
    const dbgout_record& record = *dbgout_get(i);
    got += describe(record.priority, std::string(record.file) + ":" + std::to_string(record.line),
                    record.text);
    // A surplus message has no counterpart to index; the counts compared above already make it a
    // failure, and it is still added to the report.
    if (i < static_cast<int>(expected.size())) same = same && matches_one(record, expected[i]);
  }
  for (const Expected& want : expected)
    wanted += describe(want.priority, want.runtime ? ":" : std::string(kLibraryFile) + ":LINE",
                       want.text);
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "logged:\n" << got << "expected:\n" << wanted;
}

}  // namespace diag
