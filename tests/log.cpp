#include "log.h"

#include "recording.h"

#include <fstream>
#include <sstream>

namespace diag {
namespace {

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

}  // namespace

std::vector<int> call_sites(const std::string& format, bool runtime) {
  std::ifstream source(HOSTNAME_SOURCE_DIR "/src/hostname.cpp");
  const std::string call = runtime ? "IDBG_LINUXAPP_Runtime_DbgOut(" : "LOG(";
  const std::string literal = c_literal(format);
  std::vector<int> lines;
  std::string line;
  for (int number = 1; std::getline(source, line); ++number)
    if (line.find(call) != std::string::npos && line.find(literal) != std::string::npos)
      lines.push_back(number);
  return lines;
}

void clear() { dbgout_clear(); }

::testing::AssertionResult matches(const std::vector<Expected>& expected) {
  bool same = dbgout_count() == static_cast<int>(expected.size());
  std::string got;
  std::string wanted;
  for (int i = 0; i < dbgout_count(); ++i) {
    const dbgout_record& record = *dbgout_get(i);
    got += describe(record.priority, std::string(record.file) + ":" + std::to_string(record.line),
                    record.text);
    if (i >= static_cast<int>(expected.size())) continue;
    const Expected& want = expected[i];
    const std::string file = want.runtime ? "" : "hostname.cpp";
    bool at_site = want.runtime ? record.line == 0 : false;
    for (const int line : want.lines) at_site = at_site || line == record.line;
    same = same && at_site && !want.lines.empty() && record.priority == want.priority &&
           file == record.file && want.text == record.text;
  }
  for (const Expected& want : expected) {
    std::string sites;
    for (const int line : want.lines) sites += (sites.empty() ? "" : "|") + std::to_string(line);
    wanted += describe(want.priority, (want.runtime ? ":" : "hostname.cpp:") + sites, want.text);
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "logged:\n" << got << "expected:\n" << wanted;
}

}  // namespace diag
