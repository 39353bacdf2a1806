// placeholder until the DDNS lookup lands
#include "live/Main_Dialog.h"
int Main_Dialog::req_velto_ddns(int, const char*) { return -1; }
