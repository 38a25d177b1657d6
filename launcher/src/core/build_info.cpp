// The values of this build that cmake/BuildInfo.cmake writes into build_values.h.
#include "build_values.h"
#include "core/config.h"

namespace ec::config {

constinit const std::string_view kVersion = EC_BUILD_VERSION;
const char kUpdateBase[] = EC_BUILD_UPDATE_BASE;
const char kUpdatePublicKey[] = EC_BUILD_UPDATE_PUBKEY;

}  // namespace ec::config
