// dmcheck.exe: the program's run with the process's own arguments. Beside
// dmsim (tools/dmsim), the other way in, so that nothing below app/ calls up
// into it.
#include "app/run.h"
#include "tools/dmcheck/console_output.h"

int main(int argc, char** argv) {
  ChooseConsoleOutput();
  return DmcheckMain(argc, argv);
}
