// SPDX-License-Identifier: MIT
// The process's hash keys and a keyed hash for names. Internal to the library.
//
// The keys are drawn once per process, so that nobody who writes a file can choose names that
// collide in the tables of the process that reads it. XMLREADER_HASH_SEED (a decimal number)
// in the environment fixes them instead, so that a test or a fuzzing run can be repeated.
// Nothing a caller can observe depends on them: they decide where a table looks for a name,
// never the order in which anything is listed.
#ifndef XMLREADER_HASH_H
#define XMLREADER_HASH_H

#include <cstdint>
#include <string_view>

namespace XMLreaderStorage {

struct HashKeys {
    std::uint64_t iKey0;
    std::uint64_t iKey1;
};

// Drawn on the first call (thread-safe) and the same for the rest of the process.
const HashKeys& ProcessHashKeys();

// SipHash-1-3 of the bytes: a hash made for tables that take keys from untrusted input.
std::uint64_t KeyedHash(std::string_view sBytes, const HashKeys& rKeys);

// A fixed bijection that spreads every input bit over the whole word.
inline std::uint64_t MixBits(std::uint64_t i) {
    i ^= i >> 33;
    i *= 0xFF51AFD7ED558CCDU;
    i ^= i >> 33;
    i *= 0xC4CEB9FE1A85EC53U;
    i ^= i >> 33;
    return i;
}

}  // namespace XMLreaderStorage

#endif  // XMLREADER_HASH_H
