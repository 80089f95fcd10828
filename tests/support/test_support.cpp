// Scratch directories and free ports for tests; only the C++ library and POSIX are
// used.
#include "support/test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace corvane_test {

ScratchDir::ScratchDir() {
  // mkdtemp replaces the six X's in place, so it needs this writable string, which afterwards
  // holds the directory's real name.
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // With an error code remove_all reports a failed removal instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::write(const std::string& relative, const std::string& contents) const {
  std::filesystem::path full = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(full.parent_path());
  // Opening truncates, so a second write to the same name replaces the contents.
  std::ofstream out(full, std::ios::binary);
  out << contents;
  return full.string();
}

uint16_t FreeUdpPort() {
  const int probe = socket(AF_INET, SOCK_DGRAM, 0);
  // Zeroing leaves port 0, which asks bind for a free port; getsockname then reads back the number
  // chosen, in network byte order.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

}  // namespace corvane_test
