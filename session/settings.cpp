/*
 * Picks the public name server: the configured one when set, else the first nameserver line of
 * /etc/resolv.conf whose value parses as IPv4, else 127.0.0.1.
 */
#include "session/settings.h"

#include <arpa/inet.h>
#include <fstream>
#include <sstream>

namespace settings {

std::string publicNameServerAddress() {
    if (!publicNameServer.empty()) return publicNameServer;
    std::ifstream in("/etc/resolv.conf");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string key, value;
        ls >> key >> value;
        in_addr a{};
        if (key == "nameserver" && inet_pton(AF_INET, value.c_str(), &a) == 1) return value;
    }
    return "127.0.0.1";
}

}  // namespace settings
