// Reading the kernel's host name and eth0's hardware address. A kernel name
// too long for the buffer, no eth0 and no descriptor left are rows of the
// fault matrix (faults_test.cpp).
#include "hostname.h"

#include "fixture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

// Needs C linkage, so that the linker looks for the plain, unmangled name.
extern "C" int c_api_mac_digits(char buffer[HOSTNAME_BUF_SIZE]);

namespace {

using Query = int (*)(char*);

struct NamedQuery {
  const char* name;
  Query query;
};

// Makes GoogleTest show the query's name in a failure instead of the raw bytes of the struct.
void PrintTo(const NamedQuery& query, std::ostream* out) { *out << query.name; }

class HostNameQuery : public SandboxTest, public ::testing::WithParamInterface<NamedQuery> {};

TEST_P(HostNameQuery, ReadsTheKernelName) {
  // The last name is the longest that fits: 63 characters and the NUL fill the 64 bytes.
  for (const std::string& name : {std::string("sandbox"), std::string("node-1.example_a"), std::string(63, 'n')}) {
    use({.hostname = name});
    char buffer[HOSTNAME_BUF_SIZE];
    // Filled with a letter, so that the terminating NUL can only come from the query.
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(0, GetParam().query(buffer));
    EXPECT_EQ(name, buffer);
    EXPECT_NOTHING_LOGGED();
  }
}

INSTANTIATE_TEST_SUITE_P(Both, HostNameQuery,
                         ::testing::Values(NamedQuery{"GetHostName", GetHostName},
                                           NamedQuery{"GetRequestedHostName", GetRequestedHostName}),
                         [](const auto& info) { return std::string(info.param.name); });

using MacAddress = SandboxTest;

TEST_F(MacAddress, IsTwelveUpperCaseDigits) {
  // The second address is given in lower case, so its digits show the conversion to upper case.
  const std::pair<const char*, const char*> cases[] = {
      {sandbox::kExampleMac, sandbox::kExampleDigits},
      {"fe:dc:ba:98:76:54", "FEDCBA987654"},
      {"02:00:00:00:00:01", "020000000001"},
  };
  for (const auto& [address, digits] : cases) {
    use({.mac = address});
    // Counted after use() and before the call, so that a descriptor GetMACAddr() left open would
    // make the two counts differ.
    const int descriptors = sandbox::open_descriptors();
    char buffer[HOSTNAME_BUF_SIZE];
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(0, GetMACAddr(buffer));
    EXPECT_STREQ(digits, buffer);
    // The digits take indexes 0 to 11 and the NUL index 12, so 13 is the first byte that must keep
    // its filler.
    EXPECT_EQ('x', buffer[13]) << "writes the 12 digits and the NUL only";
    EXPECT_EQ(descriptors, sandbox::open_descriptors());
    EXPECT_NOTHING_LOGGED();
  }
}

TEST_F(MacAddress, IsReadableFromC) {
  char buffer[HOSTNAME_BUF_SIZE];
  EXPECT_EQ(12, c_api_mac_digits(buffer));
  EXPECT_STREQ(sandbox::kExampleDigits, buffer);
}

struct StripCase {
  const char* text;
  const char* stripped;
};

void PrintTo(const StripCase& strip, std::ostream* out) { *out << '"' << strip.text << '"'; }

class Strip : public SandboxTest, public ::testing::WithParamInterface<StripCase> {};

TEST_P(Strip, RemovesColonsAndZeroesTheRest) {
  char buffer[HOSTNAME_BUF_SIZE];
  memset(buffer, 'x', sizeof buffer);
  strcpy(buffer, GetParam().text);
  const std::string stripped = GetParam().stripped;
  EXPECT_EQ(static_cast<int>(stripped.size()), StripMACAddress(buffer));
  EXPECT_EQ(stripped, buffer);
  // Everything after the kept characters must be zero, not just one NUL: 12 digits leave 52 zero
  // bytes, and "::" leaves all 64. The filler set above would show in any byte the call missed.
  EXPECT_EQ(std::string(sizeof buffer - stripped.size(), '\0'),
            std::string(buffer + stripped.size(), sizeof buffer - stripped.size()));
  EXPECT_NOTHING_LOGGED();
}

// Only colons go: the dash in "AB-CD" stays, and a text without colons keeps its length. No name
// generator is given, so the cases are numbered; their punctuation could not be part of a test
// name.
INSTANTIATE_TEST_SUITE_P(Texts, Strip,
                         ::testing::Values(StripCase{"00:1a:2b:3c:4d:5e", "001a2b3c4d5e"},
                                           StripCase{"001A2B3C4D5E", "001A2B3C4D5E"},
                                           StripCase{"::", ""}, StripCase{"AB-CD", "AB-CD"},
                                           StripCase{"", ""}, StripCase{":a:", "a"}));

// A plain TEST_F on the parameterised fixture has no parameter, so GetParam() must not be called
// here.
TEST_F(Strip, LeavesTheMacAddressTextAsItIs) {
  char buffer[HOSTNAME_BUF_SIZE];
  ASSERT_EQ(0, GetMACAddr(buffer));
  EXPECT_EQ(12, StripMACAddress(buffer));
  EXPECT_STREQ(sandbox::kExampleDigits, buffer);
}

// A text without a NUL in its 64 bytes, right before an unreadable page: the
// call must stop at the buffer's end and keep 63 characters, with a colon
// among them and without one (where all 64 would be kept, one past the
// working copy's end).
TEST_F(Strip, ReadsNoFurtherThanTheBuffer) {
  const long page = sysconf(_SC_PAGESIZE);
  auto* pages = static_cast<char*>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(MAP_FAILED, pages);
  ASSERT_EQ(0, mprotect(pages + page, page, PROT_NONE));
  // Places the buffer's last byte right before the protected page, so that reading or writing
  // index 64 faults at once.
  char* buffer = pages + page - HOSTNAME_BUF_SIZE;
  for (const bool with_colon : {true, false}) {
    // The call rewrites the buffer in place, so each round has to fill it again.
    memset(buffer, 'a', HOSTNAME_BUF_SIZE);
    if (with_colon) buffer[10] = ':';
    EXPECT_EQ(63, StripMACAddress(buffer)) << "with a colon: " << with_colon;
    // Building the string relies on a NUL at index 63 at the latest; without one it would run on
    // into the unreadable page.
    EXPECT_EQ(std::string(63, 'a'), std::string(buffer)) << "with a colon: " << with_colon;
  }
  munmap(pages, 2 * page);
}

}  // namespace
