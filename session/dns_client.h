#pragma once
// The viewer's own DNS client: one A query over UDP to one of two configured
// name servers (chosen by the name), about 3 s of waiting for the answer.
#include "protocol/dns_message.h"

#include <cstddef>
#include <cstdint>

// IPv4 address of host in network byte order, or -1 when not resolved.
int32_t dns_lookup_ipv4(const char* host);
