// Runs one case of this test program again inside a user and network namespace of
// its own: loopback up and the broadcast address routed over it, so a scan of the
// local network reaches only the servers the case starts. The case itself runs only
// where CORVANE_IN_NETNS is set; the caller skips when such namespaces are not allowed.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace cltest {

inline bool InsideOwnNetworkNamespace() { return std::getenv("CORVANE_IN_NETNS") != nullptr; }

inline bool NetworkNamespacesAllowed() { return std::system("unshare -rn true >/dev/null 2>&1") == 0; }

// Runs the case named by `filter` in its namespace and checks that it ran, passed
// and the program ended with 0.
inline void ExpectPassesInOwnNetworkNamespace(const std::string& filter) {
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
  const std::string command =
      std::string("unshare -rn sh -c 'PATH=$PATH:/usr/sbin:/sbin; ip link set lo up && ip route add 255.255.255.255/32 dev lo && "
                  "CORVANE_IN_NETNS=1 exec \"$0\" --gtest_filter=") +
      filter + "' " + self + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  // The inner case ran, and was not skipped.
  EXPECT_NE(output.find("[       OK ] " + filter), std::string::npos) << output;
}

}  // namespace cltest
