// Program entry; the flow lives in app.cc so that it can be tested.
#include <csignal>

#include "app.h"

int main(int argc, char** argv) {
  // A closed pipe on standard output must not kill the run before the partition file is
  // written; the entry checks standard output itself at the end.
  std::signal(SIGPIPE, SIG_IGN);
  return zarvel::main_entry(argc, argv);
}
