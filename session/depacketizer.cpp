// placeholder until the depacketizer lands
#include "live/Main_Dialog.h"
void Main_Dialog::rtpPayloadTProc2(int, tPAYLOAD_BUFFER*, int, uint8_t*) {}
