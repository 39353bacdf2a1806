// placeholder until the keep-alive thread lands
#include "live/Main_Dialog.h"
void Main_Dialog::startTcpSendThread() {}
void Main_Dialog::stopTcpSendThread() { tcpSendThread.stop(); }
void Main_Dialog::waitForTcpSendThreadToFinish() {}
int Main_Dialog::send_rtcp(int) { return 0; }
void Main_Dialog::tcpSendTProc() {}
