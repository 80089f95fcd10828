// Fuzzes the ban file's parser: any bytes as the text of a ban file (lines without
// blanks or newlines, long lines, zero bytes, more lines than the table holds),
// then every entry taken is listed and tested against an address, as "listbans"
// and the connection handler would. Nothing may crash, overrun or read past the text.
// Seeds in corpus/bans were written by this Python (python3, run in the folder):
//   for name, text in [('plain', b'0 10.1.2.0 24\n1 10.1.2.7 32\n'), ('awkward', b'7 1.2.3.4 0\n0 junk\nx 5\n0 9.9.9.9 8'),
//                      ('zero', b'0 10.0\x00.0.1 8\n1 ')]:
//       open(name, 'wb').write(text)
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "net/addresses.h"
#include "server_internal.h"
#include "server_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) {
    return 0;
  }
  // An exact-size copy, so a read past the text is an overrun the sanitizer sees.
  std::vector<char> text(data, data + size);
  const int32_t taken = svParseBanText(text.data(), static_cast<int32_t>(text.size()));
  if (taken < 0 || taken > MAX_BAN_ENTRIES || taken != svBanCount()) {
    __builtin_trap();
  }
  netAddress_t probe{};
  probe.type = ADDR_IPV4;
  probe.ipv4[0] = 10;
  probe.ipv4[3] = 7;
  static_cast<void>(svAddressBanned(&probe));
  for (int32_t i = 0; i < taken; i++) {
    static_cast<void>(NET_FormatAddress(&svBanEntry(i)->address));
  }
  svForgetBans();
  return 0;
}
