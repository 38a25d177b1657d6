#pragma once
// Whether this build runs under AddressSanitizer or ThreadSanitizer, which make every byte a
// process holds cost several. g++ defines __SANITIZE_*__; clang answers __has_feature.

namespace ec::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace ec::test
