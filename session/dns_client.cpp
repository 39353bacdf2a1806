// placeholder until the DNS client lands
#include "session/dns_client.h"
int32_t dns_lookup_ipv4(const char*) { return -1; }
