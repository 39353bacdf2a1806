// placeholder until the receiver lands
#include "live/Main_Dialog.h"
void Main_Dialog::startTcpRecvThread() {}
void Main_Dialog::stopTcpRecvThread() { tcpRecvThread.stop(); }
void Main_Dialog::waitForTcpRecvThreadToFinish() {}
void Main_Dialog::tcpRecvTProc() {}
