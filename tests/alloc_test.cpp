// The queries that programs call at any time, often from constrained
// contexts, take nothing from the heap: not on the first call and not after.
#include "hostname.h"

#include "alloc_counter.h"
#include "fixture.h"

#include <stdio.h>

#include <cstring>
#include <string>

namespace {

using Query = int (*)(char*);

struct CountedQuery {
  const char* name;
  Query query;
  const char* input;   // the buffer's text before the call
  const char* result;  // and after it
};

void PrintTo(const CountedQuery& query, std::ostream* out) { *out << query.name; }

class Allocations : public SandboxTest, public ::testing::WithParamInterface<CountedQuery> {};

TEST_P(Allocations, NoneInAQuery) {
  for (int call = 0; call < 3; ++call) {
    char buffer[HOSTNAME_BUF_SIZE] = {};
    snprintf(buffer, sizeof buffer, "%s", GetParam().input);
    alloc_counter_start();
    const int result = GetParam().query(buffer);
    const int allocations = alloc_counter_stop();
    EXPECT_EQ(0, allocations) << "call " << call;
    EXPECT_EQ(0, result);
    EXPECT_STREQ(GetParam().result, buffer);
  }
  EXPECT_NOTHING_LOGGED();
}

int strip_mac_address(char* mac) { return StripMACAddress(mac) == 12 ? 0 : -1; }

INSTANTIATE_TEST_SUITE_P(
    Queries, Allocations,
    ::testing::Values(CountedQuery{"GetHostName", GetHostName, "", "sandbox"},
                      CountedQuery{"GetRequestedHostName", GetRequestedHostName, "", "sandbox"},
                      CountedQuery{"GetMACAddr", GetMACAddr, "", sandbox::kExampleDigits},
                      CountedQuery{"StripMACAddress", strip_mac_address, sandbox::kExampleMac,
                                   "001a2b3c4d5e"}),
    [](const auto& info) { return std::string(info.param.name); });

using AllocationCount = SandboxTest;

// The count sees allocations made inside the C library, where a query's
// would be: opening a stream takes its FILE from the heap.
TEST_F(AllocationCount, SeesTheCLibrarysOwn) {
  alloc_counter_start();
  FILE* file = fopen("/etc/hostname", "r");
  const int allocations = alloc_counter_stop();
  ASSERT_NE(nullptr, file);
  fclose(file);
  EXPECT_LE(1, allocations);
}

}  // namespace
