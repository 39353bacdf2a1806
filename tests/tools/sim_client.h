#pragma once
// The bare loopback client lives with the other shared fixtures; this name
// stays for the fuzz corpus generator, which still includes it from here.
#include "support/sim_client.h"
