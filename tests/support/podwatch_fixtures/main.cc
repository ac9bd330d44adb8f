// podwatch_fixtures DIR: starts the peers of a podwatch run on 127.0.0.1, writes the
// service-account files into DIR and the environment podwatch needs into DIR/env, prints a
// status line every 10 s and runs until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>

#include "tests/support/podwatch_fixtures/fixtures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: podwatch_fixtures DIR\n";
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  const std::string dir = argv[1];
  tests::support::podwatch::Fixtures fixtures(dir);
  {
    std::ofstream env(dir + "/env.tmp");
    env << fixtures.Environment();
  }
  std::rename((dir + "/env.tmp").c_str(), (dir + "/env").c_str());
  std::cerr << "fixtures: ready\n" << fixtures.Environment();

  timespec every{10, 0};
  while (true) {
    int sig = sigtimedwait(&set, nullptr, &every);
    if (sig == SIGINT || sig == SIGTERM) break;
    std::cerr << "fixtures: " << fixtures.Status() << "\n";
  }
  return 0;
}
