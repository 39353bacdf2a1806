#pragma once
// The address of a recorder's web setup page, by the page type the viewer
// asks for (1: the client page, 0: the setup page, else the setup script).
#include <string>
#include <string_view>

namespace remotesetup {

std::string setupPageAddress(int devType, std::string_view address, int webPort);

}  // namespace remotesetup
