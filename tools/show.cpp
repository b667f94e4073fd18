// hostname-tool's commands that print what the library reads: "hostname",
// "mac", "show" (as text or JSON) and "strip".
#include "tool.h"

#include <stdio.h>
#include <string.h>

namespace tool {
namespace {

// The length of the valid UTF-8 sequence of two to four bytes that text
// begins with, or 0: no overlong form, no surrogate, nothing past U+10FFFF.
size_t utf8_sequence(string_view text) {
  const auto first = static_cast<unsigned char>(text[0]);
  size_t length = 0;
  unsigned point = 0, least = 0;
  if (first >= 0xc2 && first <= 0xdf) {
    length = 2, point = first & 0x1fu, least = 0x80;
  } else if (first >= 0xe0 && first <= 0xef) {
    length = 3, point = first & 0x0fu, least = 0x800;
  } else if (first >= 0xf0 && first <= 0xf4) {
    length = 4, point = first & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xc0u) != 0x80u) return 0;
    point = point << 6 | (byte & 0x3fu);
  }
  if (point < least || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return 0;
  return length;
}

// A JSON string: valid UTF-8 as it is, a control character or any byte that
// is not part of valid UTF-8 as the code point of its value (\u00XX), so the
// output is valid JSON whatever the kernel's name holds.
void print_json_string(string_view text) {
  putchar('"');
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    size_t length = 1;
    if (byte == '"' || byte == '\\')
      printf("\\%c", byte);
    else if (byte < 0x20 || byte == 0x7f)
      printf("\\u%04x", byte);
    else if (byte < 0x80)
      putchar(byte);
    else if ((length = utf8_sequence(text)) != 0)
      fwrite(text.data(), 1, length, stdout);
    else
      printf("\\u%04x", byte), length = 1;
    text.remove_prefix(length);
  }
  putchar('"');
}

// One field of show: a line "key: value" in text, a member in JSON. A missing
// value is null in JSON and its reason in brackets in text.
class ShowPrinter {
 public:
  explicit ShowPrinter(bool json) : json_(json) {}
  ~ShowPrinter() {
    if (json_) printf("}\n");
  }
  ShowPrinter(const ShowPrinter&) = delete;
  ShowPrinter& operator=(const ShowPrinter&) = delete;

  bool json() const { return json_; }
  void field(const char* key, const char* value, const char* missing, bool quoted = true) {
    // Names are shown as the failure lines show them: a kernel name cannot
    // add a line of its own or reach the terminal as a control sequence.
    if (!json_) {
      if (value == nullptr)
        printf("%s: (%s)\n", key, missing);
      else
        printf("%s: %s\n", key, quoted ? shown(value).text : value);
      return;
    }
    printf(first_ ? "{\"%s\": " : ", \"%s\": ", key);
    first_ = false;
    if (value == nullptr)
      printf("null");
    else if (quoted)
      print_json_string(value);
    else
      printf("%s", value);
  }

 private:
  bool json_;
  bool first_ = true;
};

}  // namespace

int run_hostname(const Call& call) {
  const KernelName kernel = read_kernel_name();
  if (kernel.error != 0) return kernel_name_unreadable(call.command, kernel.error);
  puts(kernel.name);
  return kOk;
}

int run_mac(const Call& call) {
  char mac[HOSTNAME_BUF_SIZE];
  const Address address = read_address(mac);
  if (address != Address::kRead) return report(call.command, kNoAddress, "%s", address_problem(address));
  puts(mac);
  return kOk;
}

// Every field that can be read is shown, and the one that cannot is marked
// with the reason. The recorded flag is read with the kernel's name, so it
// is unknown when that cannot be read; the exit status is then 1.
int run_show(const Call& call) {
  const KernelName kernel = read_kernel_name();
  const bool named = kernel.error == 0;
  char problem[kMessageBytes] = "";
  if (!named) describe_kernel_problem(kernel.error, problem, sizeof problem);
  char unreadable[kMessageBytes + 32];
  snprintf(unreadable, sizeof unreadable, "cannot read it: %s", problem);
  const SavedName saved = read_saved_name();
  int flag = 0;
  const bool recorded = named && read_recorded_choice(&flag) == 0;
  char flag_text[16];
  snprintf(flag_text, sizeof flag_text, "%d", flag);
  char mac[HOSTNAME_BUF_SIZE];
  const Address address = read_address(mac);
  {
    ShowPrinter show(call.json);
    show.field("hostname", named ? kernel.name : nullptr, unreadable);
    // The text form names /etc/hostname's name only where it says more.
    if (show.json() || !saved.found || !named || strcmp(saved.name, kernel.name) != 0)
      show.field("static_hostname", saved.found ? saved.name : nullptr, "not set");
    show.field("use_default", recorded ? flag_text : nullptr,
               named ? "not recorded" : "unknown without the kernel's host name", false);
    show.field("mac", address == Address::kRead ? mac : nullptr, address_problem(address));
  }
  if (!named) return kernel_name_unreadable(call.command, kernel.error);
  return kOk;
}

int run_strip(const Call& call) {
  char text[HOSTNAME_BUF_SIZE];
  const string_view operand = call.operands[0];
  if (operand.size() >= sizeof text)
    return report(call.command, kUsage, "TEXT is %zu characters, longer than %zu", operand.size(), sizeof text - 1);
  copy_text(operand, text);
  StripMACAddress(text);
  puts(text);
  return kOk;
}

}  // namespace tool
