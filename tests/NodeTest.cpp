/*
 * Checks that a value added to a child node can be read back.
 */
#include <gtest/gtest.h>

#include "XMLreader.h"

TEST(Smoke, Builds) {
    XMLNode* pRoot = new XMLNode("r", nullptr);
    pRoot->AddChildNode("a")->AddElementVal("phone", "1");
    EXPECT_EQ(pRoot->GetFirstChild()->GetElementValue("phone"), "1");
    pRoot->DeleteAll();
    delete pRoot;
}
