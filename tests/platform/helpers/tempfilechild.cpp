// A process that has temporary files in flight, for the tests of their journal:
//   kc_tempfile_child FOLDER THREADS FILES
// THREADS threads at once each make FILES temporary files in FOLDER (CreateTempFileBeside) with a
// few bytes in them; of each thread's files the first of every three is renamed to
// "final-<thread>-<n>", the second removed and the third kept in flight. Then it prints one line
// per file ("kept PATH", "final PATH TEMPORARY-PATH", "removed PATH") and "ready", and waits for a line on
// standard input: "exit" ends it in order, "abandon" ends it at once (as a crash would, without
// the orderly end's work); the end of input ends it in order.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/tempfiles.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kc_tempfile_child FOLDER THREADS FILES\n");
    return 2;
  }
  const std::string folder = argv[1];
  const int threads = std::atoi(argv[2]);
  const int files = std::atoi(argv[3]);
  std::mutex m;
  std::vector<std::string> lines;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int n = 0; n < files; ++n) {
        const std::string final = folder + "/final-" + std::to_string(t) + "-" + std::to_string(n);
        const std::string temp = platform::CreateTempFileBeside(final, "test");
        if (temp.empty()) {
          std::lock_guard<std::mutex> lock(m);
          lines.push_back("error " + final);
          continue;
        }
        if (FILE* f = std::fopen(temp.c_str(), "wb")) {
          std::fputs("in flight", f);
          std::fclose(f);
        }
        std::string line;
        if (n % 3 == 0) {
          line = platform::RenameTempFile(temp, final) ? "final " + final + " " + temp : "error " + final;
        } else if (n % 3 == 1) {
          line = platform::RemoveTempFile(temp) ? "removed " + temp : "error " + temp;
        } else {
          line = "kept " + temp;
        }
        std::lock_guard<std::mutex> lock(m);
        lines.push_back(line);
      }
    });
  }
  for (std::thread& w : workers) w.join();
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  std::printf("ready\n");
  std::fflush(stdout);
  std::string command;
  std::getline(std::cin, command);
  if (command == "abandon") _exit(0);
  return 0;
}
