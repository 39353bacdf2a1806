// placeholder until the decoders land
#include "live/Main_Dialog.h"
void Main_Dialog::startDecoderThreads(int) {}
void Main_Dialog::stopDecoderThreads() {}
void Main_Dialog::decoderTProc(int) {}
