/*
 * Stores the benchmarks' observer, which probe() then hands to every observation point.
 */
#include "platform/PipelineProbe.h"

namespace platform {

void setProbe(PipelineProbe* p) { g_pipelineProbe.store(p, std::memory_order_release); }

}  // namespace platform
