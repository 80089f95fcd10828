// One corvane_server run as a child process (under the lane's emulator on a cross
// build) with its console on pipes, driven line by line: what it printed so far,
// commands answered up to a marker, and its end by "quit" or by a signal.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/server_process.h"

namespace corvane_test {

using namespace std::chrono_literals;

// Real time any one step may take (the PowerPC lane runs under an emulator).
inline constexpr auto STEP_LIMIT = 240s;

// One running server with its console on pipes; everything it printed so far.
class Session {
 public:
  Session(const std::vector<std::string>& arguments, const std::string& root) {
    process_ = corvane_test::SpawnServer(arguments, root);
  }
  // Another program already started with SpawnProgram.
  explicit Session(const serverProcess_t& process) : process_(process) {}
  ~Session() {
    if (process_.pid > 0) {
      kill(process_.pid, SIGKILL);
      waitpid(process_.pid, nullptr, 0);
    }
  }
  bool started() const { return process_.pid > 0; }
  const std::string& output() const { return output_; }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    if (write(process_.input, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      ADD_FAILURE() << "short write to the server";
    }
  }

  // Reads until part appears at or after offset from; false when the program ends
  // or the step's time runs out first.
  bool waitFor(const std::string& part, size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + STEP_LIMIT;
    while (output_.find(part, from) == std::string::npos) {
      if (!readSome(deadline)) {
        return false;
      }
    }
    return true;
  }

  // Runs command and returns what it printed: the command is followed by an echo
  // of a marker of our own, so its output ends where the marker's line begins.
  std::string ask(const std::string& command) {
    const std::string marker = "-- answer " + std::to_string(++asked_) + " --\n";
    const size_t from = output_.size();
    send(command);
    send("kagame_echo " + marker.substr(0, marker.size() - 1));
    if (!waitFor(marker, from)) {
      ADD_FAILURE() << "no answer to " << command;
      return "";
    }
    const size_t end = output_.find(marker, from);
    return output_.substr(from, end - from);
  }

  // Closes the console input with "quit" and collects the rest; the exit code, or
  // -1 when the program did not end by itself.
  int32_t quit() {
    send("quit");
    close(process_.input);
    return collectUntilExit();
  }

  // Sends the program signal (its console input stays open, as under a service
  // manager) and collects the rest as quit() does.
  int32_t stopBy(int signal) {
    kill(process_.pid, signal);
    const int32_t code = collectUntilExit();
    close(process_.input);
    return code;
  }

 private:
  int32_t collectUntilExit() {
    const auto deadline = std::chrono::steady_clock::now() + STEP_LIMIT;
    while (readSome(deadline)) {
    }
    // Its output ends as it exits; the exit itself may come a moment later.
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(process_.pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    const pid_t pid = process_.pid;
    process_.pid = -1;
    if (ended != pid) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool readSome(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd readable{process_.output, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
      return false;
    }
    char chunk[8192];
    const ssize_t got = read(process_.output, chunk, sizeof(chunk));
    if (got <= 0) {
      return false;
    }
    output_.append(chunk, static_cast<size_t>(got));
    return true;
  }

  corvane_test::serverProcess_t process_{-1, -1, -1};
  std::string output_;
  int32_t asked_ = 0;
};

}  // namespace corvane_test
