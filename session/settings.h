#pragma once
// The values that the protocol leaves to us, with their defaults. Tests change
// them in-process; the program has no options or settings files of its own.
#include <cstdint>
#include <string>

namespace settings {

// Dynamic DNS: the registry host looked for in an address, the domain whose
// names go to the DDNS name server, and the two name servers (IPv4 text).
inline std::string ddnsRegistryHost = "ddns.velto.example";
inline std::string ddnsDomain = "velto.example";
inline std::string ddnsNameServer = "192.0.2.53";
// Empty: the first IPv4 nameserver of /etc/resolv.conf (see publicNameServerAddress()).
inline std::string publicNameServer;
std::string publicNameServerAddress();

// The maker's own device code, compared with the oem_type of a login reply.
inline uint8_t ownDeviceCode = 0x5A;

// The CSeq starting value that a view ORs into its counters at session start.
inline uint16_t cseqStart = 0x0100;

// Site file scramble key: XORed over every 32-bit word of the file, so each of
// its four bytes must be non-zero or that byte of every word stays as it is.
inline uint32_t siteFileScramble = 0xA53C964Bu;

// PTZ command codes (non-zero, distinct; 0 is stop).
namespace ptz {
inline int left = 1, up = 2, right = 3, down = 4;
inline int leftUp = 5, leftDown = 6, rightUp = 7, rightDown = 8;
inline int focusIn = 9, focusOut = 10, zoomIn = 11, zoomOut = 12;
}  // namespace ptz

// First contents of the connect fields, and the administrator account name.
inline std::string defaultHost = "127.0.0.1";
inline std::string defaultPort = "5445";
inline std::string defaultId = "ruvok";
inline std::string defaultPassword;
inline std::string adminAccount = "ruvok";

}  // namespace settings
