// Name look-ups that hang, as they do when the DNS server never answers. A test binary that links
// HangingResolver.cpp has its own getaddrinfo, which hands every name to the system's resolver except
// names ending in ".hang.test": those block until the test releases them, then find nothing.
#pragma once

namespace hangingresolver {

constexpr const char* kSuffix = ".hang.test";

// How many look-ups of hanging names have begun so far.
int started();
// Waits (at most 20 s) until at least count look-ups of hanging names have begun.
bool waitForStarted(int count);
// Lets every look-up of a hanging name that has begun end; later ones hang again.
void releaseAll();
// How many look-ups of hanging names are still blocked.
int blocked();

}  // namespace hangingresolver
