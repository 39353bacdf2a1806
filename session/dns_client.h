#pragma once
// The viewer's own DNS client: one A query over UDP.
#include <cstdint>
#include <cstddef>

// IPv4 address of host in network byte order, or -1 when not resolved.
int32_t dns_lookup_ipv4(const char* host);
