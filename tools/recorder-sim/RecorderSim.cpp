#include "tools/recorder-sim/RecorderSim.h"
