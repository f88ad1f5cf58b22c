// dmcheck.exe: the program's run with the process's own arguments. Beside
// dmsim (tools/dmsim), the other way in, so that nothing below app/ calls up
// into it.
#include "app/run.h"

int main(int argc, char** argv) { return DmcheckMain(argc, argv); }
