#include "live/Main_Dialog.h"
void Main_Dialog::stopTcpCommThread() { tcpCommThread.stop(); }
