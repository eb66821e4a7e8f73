// Program entry; the flow lives in app.cc so that it can be tested.
#include "app.h"

int main(int argc, char** argv) { return zarvel::main_entry(argc, argv); }
