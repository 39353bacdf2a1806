/*
 * Keeps the registered main menu in a file-scope pointer, null until set.
 */
#include "live/MainMenuLink.h"

namespace {
MainMenuLink* g_menu = nullptr;  // main thread only
}

MainMenuLink* MainMenuLink::application() { return g_menu; }
void MainMenuLink::setApplication(MainMenuLink* menu) { g_menu = menu; }
