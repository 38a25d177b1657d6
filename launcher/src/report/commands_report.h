#pragma once
// The debug-report commands of the command surface.

#include "core/registry.h"

namespace ec {

// Binds "report_info", "report_list", "report_capture", "report_delete", "report_triage" and
// "report_zip". They work on the reports folder of HOME and the current debug session that the
// play session keeps in the application state.
void bind_report_commands(Registry& registry);

}  // namespace ec
