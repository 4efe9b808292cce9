// Whether the tests run under AddressSanitizer, whose shadow memory needs
// terabytes of address space: a case that limits the address space cannot
// run there.
#pragma once

namespace dravolk::testing {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool addressSanitizer = true;
#else
constexpr bool addressSanitizer = false;
#endif
#else
constexpr bool addressSanitizer = false;
#endif

}  // namespace dravolk::testing
