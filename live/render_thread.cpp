// placeholder until the render thread lands
#include "live/Main_Dialog.h"
void Main_Dialog::startRenderThread() {}
void Main_Dialog::stopRenderThread() { renderThread.stop(); }
void Main_Dialog::waitForRenderThreadToFinish() {}
void Main_Dialog::renderTProc() {}
void Main_Dialog::render(int) {}
