#pragma once
// The loopback net of this build tree, for tests that serve on fixed ports
// (53, 80) and so need one address each: ctest runs tests in parallel, and
// test runs of two checkouts at once must not meet either.
#include <string>

namespace dnstest {

// Address n of this build tree's loopback net, 127.A.B.n (A and B come from
// the build, see CMakeLists.txt).
inline std::string addr(int n) {
    return "127." + std::to_string(VELTO_TEST_NET_A) + "." + std::to_string(VELTO_TEST_NET_B) + "." +
           std::to_string(n);
}

}  // namespace dnstest
