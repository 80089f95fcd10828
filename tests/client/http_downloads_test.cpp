// Pak downloads over HTTP through the transfer library opened at run time: binding
// (a missing library, one without every entry point, a name that is no transfer
// library), transfers from a small HTTP server of the test's own on 127.0.0.1 (an
// answer 404, redirect chains of 5 and 6, a full disk, a server that stalls), leaving
// the game server or staying on it, and a whole download from the built server's
// download URL after which the client reconnects.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "client_fixture.h"
#include "client_testing.h"
#include "core/cmd.h"
#include "core/kstring.h"
#include "files/files.h"
#include "files/listings.h"
#include "game/server_session.h"
#include "support/pk3_writer.h"
#include "support/test_support.h"
#include "system/system.h"

namespace {

using namespace cltest;
using namespace std::chrono_literals;

// Serves one connection at a time on 127.0.0.1:
//   /files/<name>      the body registered for name, else 404;
//   /hop/<n>/<name>    302 to /hop/<n-1>/<name>, and /hop/0/<name> is /files/<name>;
//   /stall/<name>      a header announcing a large body, a few bytes, then silence;
//   anything else      404.
class LoopbackHttp {
 public:
  // Port 0 lets the system pick a free port, and getsockname reads the choice back into port_,
  // which url() puts into every address. The server thread starts last because serve() uses
  // listener_ straight away.
  explicit LoopbackHttp(std::map<std::string, std::string> files) : files_(std::move(files)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listener_, 8);
    socklen_t length = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag makes every wait on the server thread end within about 20 ms, the
  // join waits for that, and only then is the listener closed, so serve() never polls a descriptor
  // that is already gone.
  ~LoopbackHttp() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  // Waits in slices of 20 ms so that stop_ is noticed soon; false means the test is ending. poll()
  // also reports a hang-up or an error as ready, so a caller must still expect recv to return 0 or
  // less.
  bool waitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!stop_) {
      if (poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  // The socket may take only part of the bytes, so the rest is offered again from where it
  // stopped. A client that gives up early, as in the full-disk case, ends the loop quietly.
  void send(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
      // would end the whole test process. The leading :: is needed because this method hides the
      // socket function of the same name.
      const ssize_t put = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (put <= 0) return;
      done += static_cast<size_t>(put);
    }
  }
  void answer(int fd, const std::string& path) {
    if (path.rfind("/hop/", 0) == 0) {
      // The count starts at offset 5, the length of "/hop/". For "/hop/5/moddir/extra.pk3" the
      // slash is found at 6, so hops is 5 and rest is "/moddir/extra.pk3", its slash kept for the
      // next Location.
      const size_t slash = path.find('/', 5);
      const int hops = std::stoi(path.substr(5, slash - 5));
      const std::string rest = path.substr(slash);
      if (hops > 0) {
        // Each redirect lowers the count by one and closes the connection, so /hop/5 gives five
        // 302 answers on five connections before the sixth request, /hop/0, gets the file.
        send(fd, "HTTP/1.0 302 Found\r\nLocation: /hop/" + std::to_string(hops - 1) + rest +
                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
      }
      // Calls itself once with a /files/ path, so the end of a chain and a direct request share
      // the lookup and the 404.
      answer(fd, "/files" + rest);
      return;
    }
    if (path.rfind("/stall/", 0) == 0) {
      // The header promises 1000000 bytes and four follow, so the client has a good status and a
      // started body but can never finish.
      send(fd, "HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\nPK\x03\x04");
      // Silent until the client gives up (its end closes) or the test ends.
      pollfd p{fd, POLLIN, 0};
      while (!stop_) {
        if (poll(&p, 1, 20) > 0) {
          char scrap[256];
          // Bytes that still arrive are read and thrown away, or poll would report them again and
          // again; 0 or less means the client has closed its end.
          if (recv(fd, scrap, sizeof(scrap), 0) <= 0) return;
        }
      }
      return;
    }
    if (path.rfind("/files/", 0) == 0) {
      // Dropping the 7 characters of "/files/" leaves the key with its directory, such as
      // "moddir/extra.pk3", which is how the tests register a body.
      const auto found = files_.find(path.substr(7));
      if (found != files_.end()) {
        send(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(found->second.size()) +
                     "\r\nConnection: close\r\n\r\n" + found->second);
        return;
      }
    }
    send(fd, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
  void serve() {
    // A connection is served to its end before the next is accepted. A client that follows a
    // redirect simply waits in the listen queue for its turn.
    while (waitReadable(listener_)) {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      std::string request;
      char buffer[1024];
      // A request may arrive in pieces, so reading goes on until the blank line that ends its
      // header, the client closes, or the test stops.
      while (request.find("\r\n\r\n") == std::string::npos && waitReadable(fd)) {
        const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      // The path stands between the first two spaces: "GET /files/a HTTP/1.0" has them at 3 and
      // 12, which gives "/files/a". A request without both spaces is closed unanswered.
      const size_t start = request.find(' ');
      const size_t end = request.find(' ', start + 1);
      if (start != std::string::npos && end != std::string::npos) {
        answer(fd, request.substr(start + 1, end - start - 1));
      }
      close(fd);
    }
  }

  // Filled before the thread starts and not changed afterwards, so the server thread reads it
  // without a lock.
  std::map<std::string, std::string> files_;
  int listener_ = -1;
  uint16_t port_ = 0;
  // Written by the thread that destroys the server while the server thread polls it, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class HttpDownloads : public ClientTest {
 protected:
  // Each test starts as a connected client with no download open and with the time limits at 0, 0,
  // whatever ran before it.
  void SetUp() override {
    ClientTest::SetUp();
    clLink().state = CONN_CONNECTED;
    CL_CloseDownload();
    CL_cURL_SetTimeLimitsForTests(0, 0);
  }
  // The download is closed while the base fixture is still set up, and the limits go back to 0, 0
  // so that a test's short ones do not reach the next.
  void TearDown() override {
    CL_CloseDownload();
    CL_cURL_SetTimeLimitsForTests(0, 0);
    ClientTest::TearDown();
  }
  // Returns the reliable commands added since the last call, oldest first, then marks them
  // acknowledged. It is therefore a read that empties: a second call gives nothing until something
  // new is queued. It changes the client link although the method is const.
  std::vector<std::string> queued() const {
    std::vector<std::string> out;
    for (int32_t i = clLink().reliableAcknowledge + 1; i <= clLink().reliableSequence; i++) {
      // Sequence numbers keep growing, and the mask folds them into the ring of command slots.
      out.push_back(clLink().reliableCommands[i & RELIABLE_MASK]);
    }
    clLink().reliableAcknowledge = clLink().reliableSequence;
    return out;
  }
  std::string home(const std::string& name) const { return files_.homePath() + "/" + name; }
  // Polls the running transfer until it ends; the drop text, or "<no drop>".
  std::string pollToTheEnd(std::string* printed) {
    // The deadline keeps a transfer that never ends from hanging the run. When it passes, "<no
    // drop>" comes back with the transfer still running, so a caller has to check
    // CL_cURL_TransferRunning() as well.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::string drop = "<no drop>";
    while (CL_cURL_TransferRunning() && drop == "<no drop>" && std::chrono::steady_clock::now() < deadline) {
      // What each poll prints is added to the caller's text, and a drop ends the loop by replacing
      // "<no drop>".
      drop = DropTextOf([&] { *printed += PrintedBy([] { CL_cURL_Poll(); }); });
      // The pause leaves time to the server thread instead of spinning on the poll.
      std::this_thread::sleep_for(5ms);
    }
    return drop;
  }
};

TEST_F(HttpDownloads, TheLibraryLoadsOnlyWhenEveryEntryPointBinds) {
  // Each row gives the library name, whether binding must succeed, and pieces of text that must
  // appear in the console output.
  const struct {
    const char* library;
    bool loads;
    std::vector<std::string> printed;
  } cases[] = {
      {"libcurl.so.4", true, {"Loading \"libcurl.so.4\"...", "OK"}},
      // Missing, and the older name it falls back to is not installed either.
      {"/nonexistent/libcurl.so.4", false, {"Loading \"/nonexistent/libcurl.so.4\"..."}},
      {CORVANE_PARTIAL_TRANSFER_LIBRARY,
       false,
       {"Can't load symbol curl_multi_fdset", "FAIL One or more symbols not found"}},
      // Present, but no transfer library: never opened.
      {"libm.so.6", false, {"Loading \"libm.so.6\"..."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    // The loader takes the name from this variable, so it is set before every attempt.
    Cvar_AssignString("cl_cURLLib", c.library);
    bool loaded = false;
    const std::string printed = PrintedBy([&] { loaded = CL_cURL_LoadLibrary(); });
    EXPECT_EQ(loaded, c.loads) << printed;
    for (const std::string& line : c.printed) {
      EXPECT_NE(printed.find(line), std::string::npos) << printed;
    }
    // "OK" has to appear exactly when the load succeeds, so a failing row cannot claim success on
    // its way out.
    EXPECT_EQ(printed.find("OK") != std::string::npos, c.loads) << printed;
    // Loaded once, it answers at once the second time.
    if (c.loads) {
      // Empty output shows that the second call found the library bound and did not go through
      // loading again.
      EXPECT_EQ(PrintedBy([&] { loaded = CL_cURL_LoadLibrary(); }), "");
      EXPECT_TRUE(loaded);
    }
    // Without this the next row would meet a library that is already loaded and never try its own
    // name.
    CL_cURL_Unload();
  }
  // The refusal holds one layer lower too: asking the system layer directly for the same library
  // gives null.
  EXPECT_EQ(Sys_OpenLibrary("libm.so.6"), nullptr);
}

TEST_F(HttpDownloads, AFailedTransferIsADropThatNamesTheCodeAndTheURL) {
  const std::string body(300000, 'z');
  LoopbackHttp web({{"moddir/extra.pk3", body}});
  // Short limits make the stalled row fail by timeout before the 30 seconds of pollToTheEnd run
  // out, which would end it with no drop text at all.
  CL_cURL_SetTimeLimitsForTests(2, 1);
  Cvar_AssignString("cl_cURLLib", "libcurl.so.4");
  ASSERT_TRUE(PrintedBy([] { CL_cURL_LoadLibrary(); }).find("OK") != std::string::npos);
  // The full disk: every write to the temporary file fails.
  std::filesystem::create_directories(home("moddir"));
  // The code in each text is the status last received: 302 when the sixth redirect is one too
  // many, and 200 for the full disk and the stall, whose headers arrived before the failure. The
  // URL is the one first asked for, not where a redirect led.
  const struct {
    const char* path;
    bool fullDisk;
    std::string drop;
  } cases[] = {
      {"/files/moddir/absent.pk3", false, "Download Error: HTTP response code said error Code: 404 URL: " + web.url("/files/moddir/absent.pk3")},
      {"/hop/6/moddir/extra.pk3", false, "Download Error: Number of redirects hit maximum amount Code: 302 URL: " + web.url("/hop/6/moddir/extra.pk3")},
      {"/files/moddir/extra.pk3", true, "Download Error: Failed writing received data to disk/application Code: 200 URL: " + web.url("/files/moddir/extra.pk3")},
      {"/stall/moddir/extra.pk3", false, "Download Error: Timeout was reached Code: 200 URL: " + web.url("/stall/moddir/extra.pk3")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A file or link left under this name would make create_symlink throw in the full-disk row.
    std::filesystem::remove(home("moddir/extra.pk3.tmp"));
    if (c.fullDisk) {
      // The download writes to the pak's name with .tmp added. Through this link the file opens
      // normally and each write then fails for lack of space, so the error arises while data is
      // being received.
      std::filesystem::create_symlink("/dev/full", home("moddir/extra.pk3.tmp"));
    }
    // The server lets its clients stay during the transfer.
    clLink().downloadPermission = 8;
    // The local name is the same in every row and only the remote path differs, so one pair of
    // file names can be checked for all of them.
    std::string printed = PrintedBy([&] { CL_cURL_BeginDownload("moddir/extra.pk3", web.url(c.path).c_str()); });
    EXPECT_NE(printed.find("URL: " + web.url(c.path)), std::string::npos);
    EXPECT_EQ(pollToTheEnd(&printed), c.drop) << printed;
    // Rules out that pollToTheEnd stopped at its deadline with the transfer still open.
    EXPECT_FALSE(CL_cURL_TransferRunning());
    // A failed transfer leaves its temporary file and gives the pak no name.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(home("moddir/extra.pk3.tmp"))));
    EXPECT_FALSE(std::filesystem::exists(home("moddir/extra.pk3")));
    // For the full-disk row this removes the link itself, not the device it points to.
    std::filesystem::remove(home("moddir/extra.pk3.tmp"));
    CL_CloseDownload();
    // A library that is still loaded prints nothing, so "OK" here shows that the failed transfer
    // and the close had let it go and that it binds afresh for the next row.
    ASSERT_TRUE(PrintedBy([] { CL_cURL_LoadLibrary(); }).find("OK") != std::string::npos);
  }
}

TEST_F(HttpDownloads, TheWriteCallbackReportsWhatReachedTheFile) {
  std::filesystem::create_directories(home("moddir"));
  fsHandle_t file = FS_SV_FOpenFileWrite("moddir/written.tmp");
  ASSERT_NE(file, 0);
  char data[] = "twelve bytes";
  // A libcurl write callback gets size times count bytes and returns how many it took; any other
  // number makes the transfer fail. Here 4 * 3 = 12, the length of the text without its
  // terminating zero.
  EXPECT_EQ(CL_cURL_OnData(data, 4, 3, &file), 12u);
  // Closed before the file is read back, so that no byte is still waiting in a buffer.
  FS_CloseHandle(file);
  EXPECT_EQ(corvane_test::readWholeFile(home("moddir/written.tmp")), "twelve bytes");
  // No file open: nothing written, and so reported.
  fsHandle_t none = 0;
  EXPECT_EQ(CL_cURL_OnData(data, 1, 12, &none), 0u);
  // A product that overflows is no write at all.
  EXPECT_EQ(CL_cURL_OnData(data, SIZE_MAX / 2, 4, &none), 0u);
}

TEST_F(HttpDownloads, TheClientLeavesItsServerUnlessTheServerLetsItStay) {
  // No files are registered because none is needed: the transfers are begun but not polled, and
  // only what happens at the start is checked.
  LoopbackHttp web({});
  Cvar_AssignString("cl_cURLLib", "libcurl.so.4");
  ASSERT_TRUE(PrintedBy([] { CL_cURL_LoadLibrary(); }).find("OK") != std::string::npos);
  // Only the bit 8 decides: 9 stays because it contains 8, while 0 and 1 both leave.
  const struct {
    int32_t permission;
    bool leaves;
  } cases[] = {{0, true}, {1, true}, {8, false}, {9, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.permission);
    // Closing ends the previous row's phase, so the client can leave again in this one. The
    // library has to be loaded again after it.
    CL_CloseDownload();
    ASSERT_TRUE(PrintedBy([] { CL_cURL_LoadLibrary(); }).find("OK") != std::string::npos);
    // Called for its side effect: commands left from the row before are dropped, so the check
    // below sees only this row's.
    queued();
    clLink().downloadPermission = c.permission;
    PrintedBy([&] { CL_cURL_BeginDownload("moddir/left.pk3", web.url("/files/moddir/left.pk3").c_str()); });
    EXPECT_EQ(CL_cURL_LeftServer(), c.leaves);
    // Leaving is announced to the server by exactly one "disconnect"; a client allowed to stay
    // queues nothing.
    EXPECT_EQ(queued(), c.leaves ? std::vector<std::string>{"disconnect"} : std::vector<std::string>{});
    EXPECT_STREQ(Cvar_ReadString("cl_downloadName"), "moddir/left.pk3");
    // The next pak of the same phase does not leave again.
    PrintedBy([&] { CL_cURL_BeginDownload("moddir/next.pk3", web.url("/files/moddir/next.pk3").c_str()); });
    EXPECT_TRUE(queued().empty());
  }
}

TEST_F(HttpDownloads, HttpIsUsedOnlyWhenBothSidesAllowItAndTheLibraryLoads) {
  LoopbackHttp web({});
  // Names one pak, checksum 777, that the client does not have, so CL_BeginPakDownloads has
  // exactly one thing to fetch.
  FS_SetServerReferencedPaks("777", "moddir/absent");
  // The rows below keep base.c_str(), so this string must outlive them and stay unchanged.
  const std::string base = web.url("/files");
  // Each of the first three rows breaks one condition: the bit 2 forbids redirection, the URL is
  // empty, or the library cannot be loaded. The last row meets them all, and its 8 also lets the
  // client stay.
  const struct {
    int32_t permission;
    const char* url;
    const char* library;
    const char* printed;
    bool overHttp;
  } cases[] = {
      {2, base.c_str(), "libcurl.so.4", "WARNING: server does not allow download redirection (sv_allowDownload is 2)", false},
      {0, "", "libcurl.so.4", "WARNING: server allows download redirection, but does not have sv_dlURL set", false},
      {0, base.c_str(), "/nonexistent/libcurl.so.4", "WARNING: could not load cURL library", false},
      {8, base.c_str(), "libcurl.so.4", "URL: http://", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    CL_CloseDownload();
    queued();
    clLink().state = CONN_CONNECTED;
    clLink().downloadPermission = c.permission;
    K_strncpyz(clLink().downloadURL, c.url, sizeof(clLink().downloadURL));
    Cvar_AssignString("cl_allowDownload", "1");
    Cvar_AssignString("cl_cURLLib", c.library);
    std::string drop;
    const std::string printed = PrintedBy([&] { drop = DropTextOf([] { CL_BeginPakDownloads(); }); });
    // A refused HTTP download is only a warning; the client goes on with the other way of
    // fetching.
    EXPECT_EQ(drop, "<no drop>");
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    EXPECT_EQ(CL_cURL_TransferRunning(), c.overHttp);
    if (c.overHttp) {
      // The remote name after the server's URL; the local name on show.
      EXPECT_NE(printed.find("URL: " + base + "/moddir/absent.pk3"), std::string::npos) << printed;
      EXPECT_STREQ(Cvar_ReadString("cl_downloadName"), "moddir/absent.pk3");
      EXPECT_TRUE(queued().empty());
    } else {
      // The fallback asks the game server itself for the pak, by its local name with the
      // extension.
      EXPECT_EQ(queued(), std::vector<std::string>{"download moddir/absent.pk3"});
    }
  }
}

// ---- From the built server: a pak fetched over its download URL, then reconnected ----

TEST_F(HttpDownloads, APakComesFromTheServersURLThroughFiveRedirectsAndTheClientReconnects) {
  corvane_test::ScratchDir root;
  // The server gets a home directory of its own, apart from the client's, so the client lacks the
  // pak until it has been fetched.
  std::filesystem::create_directories(root.path() + "/home/moddir");
  const std::string offered = root.path() + "/home/moddir/extra.pk3";
  // The entry is 40000 + 23 = 40023 bytes long, the length checked at the end.
  corvane_test::writePk3(offered, {{"notes/extra.txt", std::string(40000, 'q') + "an extra pak of our own"}});
  LoopbackHttp web({{"moddir/extra.pk3", corvane_test::readWholeFile(offered)}});
  const uint16_t port = corvane_test::FreeUdpPort();
  // The download URL ends in /hop/5, and the client adds "/moddir/extra.pk3" to it.
  // sv_allowDownload is 1, without the bit 8, so the client must leave the server for the
  // transfer.
  corvane_test::Session server({"+set", "fs_basepath", CORVANE_GAME_DIR, "+set", "fs_homepath", root.path() + "/home",
                                "+set", "fs_game", "moddir", "+set", "sv_pure", "0", "+set", "sv_allowDownload", "1",
                                "+set", "sv_dlURL", "\"" + web.url("/hop/5") + "\"", "+set", "net_ip", "127.0.0.1", "+set",
                                "net_port", std::to_string(port), "+map", "brinefold"},
                               root.path());
  ASSERT_TRUE(server.started());
  // The map has to be up before the client connects; the server's own output tells when.
  ASSERT_TRUE(server.waitFor("kagame: 3 spawn points", 0)) << server.output();
  Cvar_AssignString("cl_allowDownload", "1");
  Cvar_AssignString("cl_cURLLib", "libcurl.so.4");
  run("connect 127.0.0.1:" + std::to_string(port));
  std::string printed;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  bool sawLeave = false;
  bool reconnected = false;
  std::string drop = "<no drop>";
  // Done once the client has reconnected and reached loading again. A state of CONN_LOADING alone
  // is not enough, and a drop or the deadline also ends the loop.
  while (!(reconnected && clLink().state >= CONN_LOADING) && drop == "<no drop>" &&
         std::chrono::steady_clock::now() < deadline) {
    drop = DropTextOf([&] {
      printed += PrintedBy([&] {
        // A running transfer is polled in place of advancing the connection, since the client has
        // left the server by then.
        if (CL_cURL_TransferRunning()) {
          CL_cURL_Poll();
        } else {
          CL_AdvanceConnection(50);
        }
        // CL_cURL_LeftServer() turns false again when the phase ends, so its having been true is
        // remembered here; the later fall from true to false is what marks the reconnect.
        sawLeave = sawLeave || CL_cURL_LeftServer();
        // The end of the phase queued the reconnect.
        reconnected = reconnected || (sawLeave && !CL_cURL_LeftServer());
        // Runs the commands queued so far, among them the reconnect, which would otherwise stay in
        // the buffer.
        Cbuf_RunPending();
        NET_WaitForPackets(10);
      });
    });
  }
  ASSERT_EQ(drop, "<no drop>") << printed << server.output();
  EXPECT_TRUE(sawLeave) << printed;
  EXPECT_TRUE(reconnected) << printed;
  ASSERT_GE(clLink().state, CONN_LOADING) << printed << server.output();
  EXPECT_NE(printed.find("URL: " + web.url("/hop/5/moddir/extra.pk3")), std::string::npos) << printed;
  const std::string fetched = home("moddir/extra.pk3");
  ASSERT_TRUE(std::filesystem::exists(fetched)) << printed;
  EXPECT_EQ(corvane_test::readWholeFile(fetched), corvane_test::readWholeFile(offered));
  // No temporary file remains after a success, unlike after a failed transfer.
  EXPECT_FALSE(std::filesystem::exists(fetched + ".tmp"));
  void* buffer = nullptr;
  // Reading the entry by its name inside the pak shows that the file system has taken the new pak
  // into its search, not merely that the file lies on disk.
  const int32_t length = FS_ReadFile("notes/extra.txt", &buffer);
  EXPECT_EQ(length, 40023);
  if (buffer != nullptr) FS_FreeFile(buffer);
  server.quit();
}

}  // namespace
