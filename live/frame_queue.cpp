// placeholder until the frame queue lands
#include "live/Main_Dialog.h"
void Main_Dialog::setVideoData(const _STREAM_MGR*, const uint8_t*) {}
int Main_Dialog::getVideoData(_STREAM_MGR*, uint8_t*) { return -1; }
int Main_Dialog::getCodecType(const uint8_t*, char*) { return -1; }
