// SPDX-License-Identifier: MIT
// The element tables: names told apart by their last byte at every length where the storage
// changes how it holds or compares them, read through the public API; the table against a
// std::map through every form it takes; the reader's scratch block; the shared name ids under
// threads.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "XMLreader.h"
#include "XMLreader/detail/ElementTable.h"
#include "storage/Hash.h"
#include "storage/NameIds.h"

namespace {

using XMLreaderStorage::ElementScratch;
using XMLreaderStorage::ElementTable;

// Lengths on both sides of every boundary: 4- and 8-byte words, a node name held inline (10),
// a name with an id (16), a name the reader remembers by position (24), one-byte lengths (254).
const std::size_t kNameLengths[] = {1,  2,  3,  4,  5,  7,  8,  9,  10,  11,  12,  15,
                                    16, 17, 23, 24, 25, 31, 32, 33, 254, 255, 256, 300};

// A name of iLength bytes whose last byte is cLast.
std::string NameEndingIn(std::size_t iLength, char cLast) {
    std::string sName(iLength, 'n');
    for (std::size_t i = 0; i < iLength; i += 3) sName[i] = static_cast<char>('a' + i % 26);
    sName.back() = cLast;
    return sName;
}

// Every name of kNameLengths, ending in 'a' and in 'b', is looked up in pNode, and so are the
// same names ending in 'c' and the names with one more byte (neither stored). sTag tells the
// values of different nodes apart.
void ExpectPairs(XMLNode* pNode, const std::string& sTag, const std::vector<std::size_t>& vLengths) {
    for (int iRound = 0; iRound < 2; ++iRound) {  // later lookups may take another path
        for (std::size_t iLength : vLengths) {
            SCOPED_TRACE("length " + std::to_string(iLength));
            const std::string sA = NameEndingIn(iLength, 'a');
            EXPECT_EQ(pNode->GetElementValue(sA), sTag + "a" + std::to_string(iLength));
            EXPECT_EQ(pNode->GetElementValue(NameEndingIn(iLength, 'b')), sTag + "b" + std::to_string(iLength));
            EXPECT_EQ(pNode->GetElementValue(NameEndingIn(iLength, 'c')), "");
            EXPECT_EQ(pNode->GetElementValue(sA + "!"), "");
            const XMLNode* pConst = pNode;
            EXPECT_EQ(pConst->FindElementVal(sA), sTag + "a" + std::to_string(iLength));
            EXPECT_EQ(pConst->FindElementVal(NameEndingIn(iLength, 'c')), std::nullopt);
        }
    }
}

// Each length in an element of its own (a small table), then all in one (a hashed table, with
// values before and after a child element, then every value replaced), from a file and through
// AddElementVal. The hashed elements come four times, the lengths forwards and backwards, each
// pair in both orders: the reader remembers the names of a hashed table by position, and each
// position then gets a name that differs from the one before in the last byte alone.
TEST(ElementNames, EqualButForTheLastByte) {
    const std::vector<std::size_t> vLengths(std::begin(kNameLengths), std::end(kNameLengths));
    auto PairLines = [](std::size_t iLength, const std::string& sTag, bool bSwapped) {
        std::string sLines;
        for (char c : {bSwapped ? 'b' : 'a', bSwapped ? 'a' : 'b'}) {
            const std::string sName = NameEndingIn(iLength, c);
            sLines += "<" + sName + ">" + sTag + c + std::to_string(iLength) + "</" + sName + ">\n";
        }
        return sLines;
    };
    std::string sDoc = "<r>\n";
    for (std::size_t iLength : vLengths)  // the element's name is one of the pair's names
        sDoc += "<" + NameEndingIn(iLength, 'a') + ">\n" + PairLines(iLength, "s", false) + "</e>\n";
    constexpr int kHashed = 4;
    for (int iHashed = 0; iHashed < kHashed; ++iHashed) {
        std::vector<std::size_t> vOrder = vLengths;
        if (iHashed >= 2) std::reverse(vOrder.begin(), vOrder.end());
        sDoc += "<all>\n";
        for (std::size_t i = 0; i < vOrder.size(); ++i) {
            if (i == vOrder.size() / 2) sDoc += "<child>\n<x>1</x>\n</child>\n";
            sDoc += PairLines(vOrder[i], "h", iHashed % 2 == 1);
        }
        for (std::size_t iLength : vOrder) sDoc += PairLines(iLength, "H", false);
        sDoc += "</all>\n";
    }
    sDoc += "</r>\n";
    xmltest::TempDir oDir;
    xmltest::WriteFile(oDir.File("names.xml"), sDoc);
    xmltest::CapturedRead oRead(oDir.File("names.xml"));
    ASSERT_EQ(oRead.Message(), xmltest::kOk);
    XMLNode* pRoot = oRead.Root();
    ASSERT_NE(pRoot, nullptr);
    ASSERT_EQ(pRoot->GetChildNodeCnt(), static_cast<int>(vLengths.size()) + kHashed);

    XMLNode* pChild = pRoot->GetFirstChild();
    for (std::size_t iLength : vLengths) {
        ASSERT_NE(pChild, nullptr);
        EXPECT_EQ(pChild->GetNodeName(), NameEndingIn(iLength, 'a'));
        ExpectPairs(pChild, "s", {iLength});
        pChild = pRoot->GetNextChild();
    }
    for (int iHashed = 0; iHashed < kHashed; ++iHashed, pChild = pRoot->GetNextChild()) {
        SCOPED_TRACE("hashed element " + std::to_string(iHashed));
        ASSERT_NE(pChild, nullptr);
        ExpectPairs(pChild, "H", vLengths);
    }

    XMLNode* pBuilt = pRoot->AddChildNode("built");
    for (std::size_t iLength : vLengths)
        for (char c : {'a', 'b'})
            pBuilt->AddElementVal(NameEndingIn(iLength, c), std::string("h") + c + std::to_string(iLength));
    ExpectPairs(pBuilt, "h", vLengths);
}

// ---- the table against a map ----------------------------------------------------------------

using Model = std::map<std::string, std::string>;

// What the model says a lookup gives.
std::optional<std::string_view> InModel(const Model& mapModel, const std::string& sName) {
    const auto it = mapModel.find(sName);
    if (it == mapModel.end()) return std::nullopt;
    return std::string_view(it->second);
}

// Every entry, and every name of vProbes, through a const table.
void ExpectSame(const ElementTable& rTable, const Model& mapModel, const std::vector<std::string>& vProbes) {
    ASSERT_EQ(rTable.Count(), mapModel.size());
    Model mapEntries;
    for (const auto& [sName, sValue] : rTable.Entries()) mapEntries.emplace(sName, sValue);
    ASSERT_EQ(mapEntries, mapModel);
    for (const auto& [sName, sValue] : mapModel) ASSERT_EQ(rTable.Find(sName), std::string_view(sValue)) << sName;
    for (const std::string& sProbe : vProbes) ASSERT_EQ(rTable.Find(sProbe), InModel(mapModel, sProbe)) << sProbe;
}

// Random sets, replaces, lookups, fits and compactions, with and without the scratch, from a
// few entries to thousands: every change of form, a scratch lent and given back, ids given and
// refused (400 short names are more than there are ids), values with long length prefixes.
TEST(ElementTable, MatchesAMapThroughEveryForm) {
    std::mt19937 oRandom(20240611);
    auto Below = [&oRandom](std::size_t iLimit) { return static_cast<std::size_t>(oRandom() % iLimit); };
    std::vector<std::string> vNames;
    vNames.reserve(400 + std::size(kNameLengths) + 2);
    for (int i = 0; i < 400; ++i) vNames.push_back("k" + std::to_string(i));
    for (std::size_t iLength : kNameLengths) vNames.push_back(NameEndingIn(iLength, 'z'));
    vNames.emplace_back();
    vNames.emplace_back(std::string("n\0l", 3));
    auto RandomValue = [&]() {
        static const std::size_t aLengths[] = {0, 1, 3, 8, 17, 254, 255, 256, 3000};
        std::string sValue(aLengths[Below(std::size(aLengths))], 'v');
        if (!sValue.empty()) sValue[0] = static_cast<char>('a' + Below(26));
        return sValue;
    };

    ElementScratch oScratch;
    for (int iTable = 0; iTable < 120; ++iTable) {
        SCOPED_TRACE("table " + std::to_string(iTable));
        auto pTable = std::make_unique<ElementTable>();
        Model mapModel;
        const bool bScratch = iTable % 3 != 0;
        const std::size_t iNames = std::size_t{1} << Below(11);  // 1 to 1024 distinct names
        const std::size_t iSets = iNames * (1 + Below(3));
        for (std::size_t i = 0; i < iSets; ++i) {
            const std::string& sName = vNames[Below(std::min(iNames, vNames.size()))];
            const std::string sValue = RandomValue();
            if (bScratch)
                pTable->Set(sName, sValue, oScratch);
            else
                pTable->Set(sName, sValue);
            mapModel[sName] = sValue;
            switch (Below(40)) {
                case 0: pTable->Fit(); break;
                case 1: pTable->Compact(oScratch); break;
                case 2: pTable->Compact(); break;
                case 3: {
                    const std::string& sProbe = vNames[Below(vNames.size())];
                    ASSERT_EQ(pTable->Find(sProbe), InModel(mapModel, sProbe)) << sProbe;
                    break;
                }
                default: break;
            }
        }
        if (Below(2) == 0) pTable->Compact(oScratch);
        ExpectSame(*pTable, mapModel, vNames);  // a compacted table scans, then builds its index
        ExpectSame(*pTable, mapModel, vNames);
        if (Below(2) == 0) {
            pTable->Clear();
            ExpectSame(*pTable, {}, vNames);
        }
    }
}

// Tables of hundreds of thousands of names, whose newest entries wait in a batch before they enter
// the index: lookups, the count and the entries must see them, and the older entries they
// replace must be gone, at any point between two batches; and so after Compact.
TEST(ElementTable, LargeTablesMatchAMapWhileEntriesWaitForTheIndex) {
    std::mt19937 oRandom(20261225);
    auto Below = [&oRandom](std::size_t iLimit) { return static_cast<std::size_t>(oRandom() % iLimit); };
    ElementScratch oScratch;
    for (const bool bScratch : {true, false}) {
        SCOPED_TRACE(bScratch ? "with the scratch" : "without");
        ElementTable oTable;
        Model mapModel;
        std::vector<std::string> vNames;
        auto SetBoth = [&](const std::string& sName, const std::string& sValue) {
            if (bScratch)
                oTable.Set(sName, sValue, oScratch);
            else
                oTable.Set(sName, sValue);
            mapModel[sName] = sValue;
        };
        for (std::size_t i = 0; i < 200000; ++i) {  // past 2^18 slots, where the index grows fourfold
            vNames.push_back((i % 3 == 0 ? "a-long-name-without-an-id-" : "d") + std::to_string(i));
            SetBoth(vNames.back(), std::string(i % 5, 'v'));
            if (i % 7 == 0) {  // a name of the current batch, or an older one, again
                const std::size_t iBack =
                    Below(2) == 0 ? Below(std::min<std::size_t>(vNames.size(), 16)) : Below(vNames.size());
                SetBoth(vNames[vNames.size() - 1 - iBack], std::string(Below(4), 'w'));
            }
            if (i % 997 == 0) {
                const std::string& sProbe = vNames[Below(vNames.size())];
                ASSERT_EQ(oTable.Find(sProbe), InModel(mapModel, sProbe)) << sProbe;
            }
            if (i == 150001 || i == 199999) ExpectSame(oTable, mapModel, {vNames.back(), "d200000", ""});
        }
        oTable.Compact(oScratch);
        ExpectSame(oTable, mapModel, {"missing"});
    }
}

#if defined(__linux__) && !defined(XMLREADER_TEST_SANITIZED)
// The bytes of address space this process has mapped.
rlim_t AddressSpaceInUse() {
    std::ifstream oStatm("/proc/self/statm");
    rlim_t iPages = 0;
    oStatm >> iPages;
    return iPages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}
#endif

// A large table whose area or index cannot grow, because the address space has run out, throws
// and keeps every entry it had; once memory is back it goes on. Run in a child process, whose
// address space is limited to a little more than it uses.
TEST(ElementTable, LargeTableUnchangedWhenItCannotGrow) {
#if defined(XMLREADER_TEST_SANITIZED) || !defined(__linux__)
    GTEST_SKIP() << "needs Linux without a sanitizer, which reserves far more address space than the limit";
#else
    auto Name = [](std::size_t i) { return "name" + std::to_string(i); };
    auto Value = [](std::size_t i) { return std::to_string(i * 7); };
    // Under each limit in turn, so that the index fails to grow under some and the area under others.
    auto FillUnder = [&](rlim_t iExtraBytes) {
        rlimit oLimit{};
        getrlimit(RLIMIT_AS, &oLimit);
        const rlim_t iWas = oLimit.rlim_cur;
        ElementTable oTable;
        std::size_t iSet = 0;
        auto SetNext = [&] {
            oTable.Set(Name(iSet), Value(iSet));
            ++iSet;
        };
        for (int i = 0; i < 100000; ++i) SetNext();  // hashed, past the batch's start
        oLimit.rlim_cur = AddressSpaceInUse() + iExtraBytes;
        if (setrlimit(RLIMIT_AS, &oLimit) != 0) std::_Exit(2);
        try {
            for (;;) SetNext();
        } catch (const std::bad_alloc&) {}
        oLimit.rlim_cur = iWas;
        if (setrlimit(RLIMIT_AS, &oLimit) != 0) std::_Exit(3);
        if (oTable.Count() != iSet) std::_Exit(4);
        for (std::size_t i = 0; i < iSet; i += 97)
            if (oTable.Find(Name(i)) != Value(i)) std::_Exit(5);
        if (oTable.Find(Name(iSet)).has_value()) std::_Exit(6);
        for (std::size_t i = 0; i < 1000; ++i) SetNext();
        oTable.Compact();
        if (oTable.Count() != iSet || oTable.Find(Name(iSet - 1)) != Value(iSet - 1)) std::_Exit(7);
    };
    auto Run = [&] {
        for (rlim_t iMiB = 4; iMiB <= 64; iMiB += 3) FillUnder(iMiB << 20);
        std::_Exit(0);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(Run(), testing::ExitedWithCode(0), "");
#endif
}

// The scratch is lent to one table at a time and comes back when that table fits, is cleared
// or destroyed; a table that still holds it when the scratch goes keeps its entries.
TEST(ElementTable, ScratchLentToOneTableAtATime) {
    ElementTable oFirst;
    ElementTable oSecond;
    {
        ElementScratch oScratch;
        oFirst.Set("a", "1", oScratch);
        oSecond.Set("b", "2", oScratch);  // not lent while oFirst holds it
        oFirst.Fit();
        {
            ElementTable oThird;
            oThird.Set("c", "3", oScratch);
            EXPECT_EQ(oThird.Find("c"), "3");
        }  // given back by the destructor
        oSecond.Clear();
        oSecond.Set("d", "4", oScratch);
        oSecond.Set("e", "5", oScratch);
    }  // oSecond still holds the block
    EXPECT_EQ(oFirst.Find("a"), "1");
    EXPECT_EQ(oSecond.Find("d"), "4");
    EXPECT_EQ(oSecond.Find("e"), "5");
    oSecond.Set("f", std::string(5000, 'f'));  // outgrows the block it kept
    EXPECT_EQ(oSecond.Find("d"), "4");
    EXPECT_EQ(oSecond.Find("f"), std::string(5000, 'f'));
}

// The keyed hash reads a name's last bytes a word at a time; it must give what SipHash-1-3 gives
// when it reads them a byte at a time, for every length around the word's (little-endian hosts
// read whole words as they lie; the bytes of the tail are read in order either way).
TEST(KeyedHash, EveryLengthAsSipHashByteByByte) {
    auto Rotate = [](std::uint64_t i, int iBits) { return i << iBits | i >> (64 - iBits); };
    auto Reference = [&Rotate](std::string_view sBytes, const XMLreaderStorage::HashKeys& rKeys) {
        std::uint64_t v[4] = {rKeys.iKey0 ^ 0x736F6D6570736575U, rKeys.iKey1 ^ 0x646F72616E646F6DU,
                              rKeys.iKey0 ^ 0x6C7967656E657261U, rKeys.iKey1 ^ 0x7465646279746573U};
        auto Round = [&] {
            v[0] += v[1], v[1] = Rotate(v[1], 13), v[1] ^= v[0], v[0] = Rotate(v[0], 32);
            v[2] += v[3], v[3] = Rotate(v[3], 16), v[3] ^= v[2];
            v[0] += v[3], v[3] = Rotate(v[3], 21), v[3] ^= v[0];
            v[2] += v[1], v[1] = Rotate(v[1], 17), v[1] ^= v[2], v[2] = Rotate(v[2], 32);
        };
        const std::size_t iWhole = sBytes.size() / 8 * 8;
        for (std::size_t iAt = 0; iAt <= iWhole; iAt += 8) {
            std::uint64_t iWord = iAt == iWhole ? std::uint64_t{sBytes.size() & 0xFF} << 56 : 0;
            for (std::size_t i = iAt; i < std::min(iAt + 8, sBytes.size()); ++i)
                iWord |= std::uint64_t{static_cast<unsigned char>(sBytes[i])} << (8 * (i - iAt));
            v[3] ^= iWord;
            Round();
            v[0] ^= iWord;
        }
        v[2] ^= 0xFF;
        for (int i = 0; i < 3; ++i) Round();
        return v[0] ^ v[1] ^ v[2] ^ v[3];
    };
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::mt19937_64 oRandom(7);
    for (std::size_t iLength = 0; iLength <= 40; ++iLength) {
        for (int iRound = 0; iRound < 20; ++iRound) {
            std::string sBytes(iLength, '\0');
            for (char& c : sBytes) c = static_cast<char>(oRandom());
            const XMLreaderStorage::HashKeys oKeys{oRandom(), oRandom()};
            ASSERT_EQ(XMLreaderStorage::KeyedHash(sBytes, oKeys), Reference(sBytes, oKeys)) << "length " << iLength;
        }
    }
#else
    GTEST_SKIP() << "whole words are read in the host's order";
#endif
}

// Threads that give ids to the same names at once agree on them: one id per name, or none for
// every thread, and every id names its name.
TEST(NameIds, ThreadsAgreeOnTheIdOfEveryName) {
    constexpr std::size_t kThreads = 8;
    std::vector<std::string> vNames;
    vNames.reserve(600);
    for (int i = 0; i < 600; ++i) vNames.push_back("t" + std::to_string(i * 7919));
    std::vector<std::vector<unsigned>> vIds(kThreads);
    std::vector<std::thread> vThreads;
    vThreads.reserve(kThreads);
    for (std::size_t iThread = 0; iThread < kThreads; ++iThread) {
        vThreads.emplace_back([&, iThread] {
            std::vector<std::size_t> vOrder(vNames.size());
            for (std::size_t i = 0; i < vOrder.size(); ++i) vOrder[i] = i;
            std::shuffle(vOrder.begin(), vOrder.end(), std::mt19937(static_cast<unsigned>(iThread)));
            vIds[iThread].assign(vNames.size(), 0);
            for (std::size_t i : vOrder) vIds[iThread][i] = XMLreaderStorage::NameId(vNames[i], true);
        });
    }
    for (std::thread& rThread : vThreads) rThread.join();
    std::map<unsigned, std::string> mapNames;
    for (std::size_t i = 0; i < vNames.size(); ++i) {
        const unsigned iId = vIds[0][i];
        for (std::size_t iThread = 1; iThread < kThreads; ++iThread) ASSERT_EQ(vIds[iThread][i], iId) << vNames[i];
        EXPECT_EQ(XMLreaderStorage::NameId(vNames[i], false), iId);
        if (iId == XMLreaderStorage::kNoNameId) continue;
        EXPECT_EQ(XMLreaderStorage::IdName(iId), vNames[i]);
        EXPECT_TRUE(mapNames.emplace(iId, vNames[i]).second) << "id " << iId << " given twice";
    }
}

}  // namespace
