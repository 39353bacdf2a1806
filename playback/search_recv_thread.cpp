// The search receive thread.
#include "playback/SearchDialog.h"
#include "platform/Log.h"

void SearchDialog::startSearchRecvThread() {
    platform::log("start SearchRecvThread");
    searchRecvThread.start([this] { searchRecvProc(); });
}

void SearchDialog::stopSearchRecvThread() {
    platform::log("###stop SearchRecvThread");
    searchRecvThread.stop();
}

void SearchDialog::searchRecvProc() {}

void SearchDialog::startSearchSendThread() {
    platform::log("start SearchSendThread");
    searchSendThread.start([this] { searchSendProc(); });
}

void SearchDialog::stopSearchSendThread() {
    platform::log("###stop SearchSendThread");
    searchSendThread.stop();
}

void SearchDialog::searchSendProc() {}
