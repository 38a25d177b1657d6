#pragma once
// A child that runs a /bin/sh script, for the tests of streamed and captured children.
#include <string>
#include <utility>

#include "util/child.h"

namespace ec::test {

inline ChildCommand sh(std::string script) {
  return ChildCommand{{"/bin/sh", "-c", std::move(script)}, {}, {}};
}

}  // namespace ec::test
