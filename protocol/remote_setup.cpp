/*
 * Builds the web setup page address from host and port. Type 0 leaves the port out, while type 1
 * and every other type carry it.
 */
#include "protocol/remote_setup.h"

namespace remotesetup {

std::string setupPageAddress(int devType, std::string_view address, int webPort) {
    const std::string host(address);
    const std::string port = std::to_string(webPort);
    switch (devType) {
    case 1: return "http://" + host + ":" + port + "/index.html?client";
    case 0: return "http://" + host + "/index.html?setup";
    default: return "http://" + host + ":" + port + "/cgi-bin/websetup.cgi";
    }
}

}  // namespace remotesetup
