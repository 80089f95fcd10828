// Starting the built corvane_server (or another program) as a child process for the program's tests:
// under the cross build's emulator when there is one, its console on pipes, in a
// directory of the test's that is also its HOME.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#ifndef CORVANE_SERVER_PATH
#error "the build passes the path of corvane_server"
#endif
#ifndef CORVANE_SERVER_EMULATOR
#define CORVANE_SERVER_EMULATOR ""
#endif

namespace corvane_test {

// The emulator's words ("|"-separated), then the program and its arguments.
inline std::vector<std::string> ServerCommandWords(const std::vector<std::string>& arguments) {
  std::vector<std::string> words;
  const std::string emulator = CORVANE_SERVER_EMULATOR;
  size_t start = 0;
  while (start < emulator.size()) {
    size_t end = emulator.find('|', start);
    if (end == std::string::npos) {
      end = emulator.size();
    }
    if (end > start) {
      words.push_back(emulator.substr(start, end - start));
    }
    start = end + 1;
  }
  words.push_back(CORVANE_SERVER_PATH);
  words.insert(words.end(), arguments.begin(), arguments.end());
  return words;
}

struct serverProcess_t {
  pid_t pid;   // -1 when it could not be started
  int input;   // writes reach its standard input
  int output;  // its standard output and standard error together
};

// Starts the command (program and arguments) in directory root, with HOME and
// XDG_DATA_HOME pointing there so nothing outside the test's directory is touched.
inline serverProcess_t SpawnProgram(std::vector<std::string> words, const std::string& root) {
  int toChild[2];
  int fromChild[2];
  if (pipe(toChild) != 0) {
    return {-1, -1, -1};
  }
  if (pipe(fromChild) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return {-1, -1, -1};
  }
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(toChild[0], STDIN_FILENO);
    dup2(fromChild[1], STDOUT_FILENO);
    dup2(fromChild[1], STDERR_FILENO);
    close(toChild[0]);
    close(toChild[1]);
    close(fromChild[0]);
    close(fromChild[1]);
    if (chdir(root.c_str()) != 0) {
      _exit(126);
    }
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(toChild[0]);
  close(fromChild[1]);
  return {child, toChild[1], fromChild[0]};
}

// The built corvane_server with arguments, under the lane's emulator when there is one.
inline serverProcess_t SpawnServer(const std::vector<std::string>& arguments, const std::string& root) {
  return SpawnProgram(ServerCommandWords(arguments), root);
}

}  // namespace corvane_test
