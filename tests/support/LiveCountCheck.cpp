// SPDX-License-Identifier: MIT
// Fails any test after which the number of live nodes differs from before it.
#include <gtest/gtest.h>

#include "XMLreader.h"

namespace {

class LiveCountCheck : public testing::EmptyTestEventListener {
    int iBefore = 0;
    void OnTestStart(const testing::TestInfo& /*oInfo*/) override { iBefore = XMLNode::GetObjectCnt(); }
    void OnTestEnd(const testing::TestInfo& /*oInfo*/) override {
        EXPECT_EQ(XMLNode::GetObjectCnt(), iBefore) << "the test left nodes alive";
    }
};

const bool bInstalled = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new LiveCountCheck);
    return true;
}();

}  // namespace
