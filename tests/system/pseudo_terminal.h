// The process's standard streams on a pseudo-terminal, for tests of the terminal
// console: what the test types arrives as input, and what the console writes can be
// read back from the terminal's other side.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "system/system.h"

namespace corvane_test {

class PseudoTerminalStreams {
 protected:
  // Puts standard input, output and error on a new pseudo-terminal in canonical mode
  // with echo, as a user's shell leaves it, and says the dedicated program runs.
  void attachStreams() {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    termios settings{};
    ASSERT_EQ(tcgetattr(slave_, &settings), 0);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // the bytes exactly as written
    settings.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &settings), 0);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd = 0; fd < 3; ++fd) {
      saved_[fd] = dup(fd);
      dup2(slave_, fd);
    }
    Sys_SetProgramKind(SYS_PROGRAM_DEDICATED);
  }
  void detachStreams() {
    restoreStreams();
    close(slave_);
    close(master_);
  }
  // Puts the real standard streams back (assertion output must not go into the
  // pseudo-terminal); safe to call twice.
  void restoreStreams() {
    if (saved_[0] < 0) {
      return;
    }
    Sys_RestoreConsole();
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd = 0; fd < 3; ++fd) {
      dup2(saved_[fd], fd);
      close(saved_[fd]);
      saved_[fd] = -1;
    }
  }
  void type(const std::string& bytes) const {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Polls until a line comes (the bytes are already in the terminal's queue).
  static std::string nextLine() {
    for (int i = 0; i < 200; ++i) {
      if (const char* line = Sys_ReadConsoleLine()) {
        return line;
      }
      usleep(1000);
    }
    return "<none>";
  }
  tcflag_t localFlags() const {
    termios settings{};
    tcgetattr(slave_, &settings);
    return settings.c_lflag;
  }
  // Everything written to the terminal since the last call.
  std::string sentToTerminal() const {
    std::string out;
    char buffer[4096];
    ssize_t got;
    while ((got = read(master_, buffer, sizeof(buffer))) > 0) {
      out.append(buffer, static_cast<size_t>(got));
    }
    return out;
  }

  int master_ = -1;
  int slave_ = -1;

 private:
  int saved_[3] = {-1, -1, -1};
};

}  // namespace corvane_test
