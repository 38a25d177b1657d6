#pragma once
// Member contents the ZIP tests share.
#include <random>
#include <string>

namespace ec::test {

// Bytes that deflate cannot shrink, the same for the same seed.
inline std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

}  // namespace ec::test
