// SPDX-License-Identifier: MIT
// The SHA-256 that XMLreaderFormat --check - compares standard input by, against the answers of
// FIPS 180-4: a digest that is right on these, fed in pieces of every size, is SHA-256.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>

#include "kit/Sha256.h"

namespace {

std::string Hex(const xmlreader::detail::Sha256::Digest& rDigest) {
    std::string sHex;
    for (const std::uint8_t iByte : rDigest) {
        char aByte[3];
        std::snprintf(aByte, sizeof aByte, "%02x", iByte);
        sHex += aByte;
    }
    return sHex;
}

TEST(Sha256, KnownAnswersInPiecesOfAnySize) {
    const struct {
        std::string sText;
        const char* sDigest;
    } aCases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits in the last block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& rCase : aCases) {
        for (const auto eRounds :
             {xmlreader::detail::Sha256::Rounds::Best, xmlreader::detail::Sha256::Rounds::Portable})
            for (const std::size_t iPiece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{1000}}) {
                SCOPED_TRACE(
                    std::to_string(rCase.sText.size()) + " bytes in pieces of " + std::to_string(iPiece) +
                    (eRounds == xmlreader::detail::Sha256::Rounds::Best ? ", best rounds" : ", portable rounds"));
                xmlreader::detail::Sha256 oDigest(eRounds);
                for (std::size_t i = 0; i < rCase.sText.size(); i += iPiece)
                    oDigest.Update(rCase.sText.data() + i, std::min(iPiece, rCase.sText.size() - i));
                EXPECT_EQ(oDigest.Length(), rCase.sText.size());
                EXPECT_EQ(Hex(oDigest.Finish()), rCase.sDigest);
            }
    }
}

}  // namespace
