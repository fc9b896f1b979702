// Whether resident-size peaks measured in this build say anything about the program.
#pragma once

namespace pelmar::test {

// False in a sanitizer build, whose allocator keeps freed memory in quarantine and
// ignores the program's setting: peaks measured there say nothing about the program.
constexpr bool peaksAreMeaningful()
{
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}

} // namespace pelmar::test
