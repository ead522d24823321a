// SPDX-License-Identifier: MIT
// libFuzzer target: the input is a sequence of operations on XMLNode trees, and every result is
// checked against a model of the tables written from docs/guide.md and XMLreader.h: a child table
// from integer key to node (null entries included) with one counter, and a table of values.
//
// Each operation takes an opcode byte, a byte that picks a node handle (low 3 bits) and the
// handle a found node is stored in (next 3 bits), then the bytes it needs itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "XMLreader.h"

namespace {

// Aborts rather than returning an error, because libFuzzer takes the abort as a crash and keeps
// the input that led to it. The two numbers are printed even when a caller passes none, as 0 and
// 0.
[[noreturn]] void Fail(const char* sWhat, long iGot = 0, long iWant = 0) {
    std::fprintf(stderr, "fuzz_node: %s (%ld, expected %ld)\n", sWhat, iGot, iWant);
    std::abort();
}

// The expected state of one XMLNode. Once bAlive is false, pReal must not be followed, since the
// real node is gone while this record stays.
struct ModelNode {
    XMLNode* pReal = nullptr;
    std::string sName;
    ModelNode* pParent = nullptr;
    std::map<std::int32_t, ModelNode*> mapChildren;  // a null entry is a key without a child
    std::map<std::string, std::string> mapValues;
    // The key that the next add or the next read uses; both move it on by one.
    std::int32_t iCntr = 0;
    bool bAlive = true;
};

// Adds in unsigned arithmetic because signed overflow is undefined: 2147483647 is followed by
// -2147483648.
std::int32_t NextKey(std::int32_t iKey) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(iKey) + 1U); }

// Owns the model nodes and counts the live ones. Its methods change only the model, so each real
// call needs its matching model call before the two are compared.
class Model {
public:
    // Model nodes stay allocated until the end of the input, so stale handles can be told dead.
    ModelNode* NewNode(const std::string& sName, ModelNode* pParent, XMLNode* pReal) {
        vAll.push_back(std::make_unique<ModelNode>());
        ModelNode* pNode = vAll.back().get();
        pNode->sName = sName;
        pNode->pParent = pParent;
        pNode->pReal = pReal;
        ++iLive;
        return pNode;
    }

    // The node and every descendant, without recursion.
    static std::vector<ModelNode*> Subtree(ModelNode* pTop) {
        // Walks by index because push_back may move the vector's storage. The map in the inner
        // loop belongs to the model node, not to the vector, so it stays valid while children are
        // appended.
        std::vector<ModelNode*> vNodes{pTop};
        for (std::size_t i = 0; i < vNodes.size(); ++i)
            for (const auto& [iKey, pChild] : vNodes[i]->mapChildren)
                if (pChild != nullptr) vNodes.push_back(pChild);
        return vNodes;
    }

    // Marks the whole subtree dead but leaves the parent's entry pointing at it; the caller must
    // overwrite or clear that entry, or a later walk would release the nodes twice.
    void Release(ModelNode* pTop) {
        for (ModelNode* pNode : Subtree(pTop)) {
            if (!pNode->bAlive) Fail("model node released twice");
            pNode->bAlive = false;
            --iLive;
        }
    }

    // Adds at the counter, not at the end. With children at keys 0 and 1 and the counter back at
    // 0, a new child takes key 0, the old child there is released with its subtree, and the
    // counter becomes 1.
    ModelNode* AddChild(ModelNode* pNode, const std::string& sName, XMLNode* pReal) {
        ModelNode*& rEntry = pNode->mapChildren[pNode->iCntr];
        pNode->iCntr = NextKey(pNode->iCntr);
        if (rEntry != nullptr) Release(rEntry);
        rEntry = NewNode(sName, pNode, pReal);
        return rEntry;
    }

    static ModelNode* NextChild(ModelNode* pNode) {
        // Reading therefore changes the table. With children at 0 and 1 and the counter at 2, this
        // returns null, leaves three entries and moves the counter to 3, so the next child added
        // gets key 3 and key 2 stays a gap.
        ModelNode* pChild = pNode->mapChildren[pNode->iCntr];  // enters a null entry when missing
        pNode->iCntr = NextKey(pNode->iCntr);
        return pChild;
    }

    static void ResetReading(ModelNode* pTop) {
        for (ModelNode* pNode : Subtree(pTop))
            for (const auto& [iKey, pChild] : pNode->mapChildren)
                if (pChild != nullptr) pNode->iCntr = 0;
    }

    // Empties both tables but keeps the node alive and its counter unchanged, so a child added
    // next goes in at the old counter, not at 0.
    void DeleteAll(ModelNode* pNode) {
        for (const auto& [iKey, pChild] : pNode->mapChildren)
            if (pChild != nullptr) Release(pChild);
        pNode->mapChildren.clear();
        pNode->mapValues.clear();
    }

    long Live() const { return iLive; }
    const std::vector<std::unique_ptr<ModelNode>>& All() const { return vAll; }

private:
    std::vector<std::unique_ptr<ModelNode>> vAll;
    long iLive = 0;
};

const std::string& NodeName(std::uint8_t iByte) {
    // Empty, inline, exactly 15 bytes (the longest inline), heap, and a zero byte inside.
    static const std::string aNames[] = {
        "", "a", "b", "phone", std::string("x\0y", 3), "a-long-name-over-fifteen-bytes", "exactly15bytes!", "c"};
    return aNames[iByte % 8];
}

// Remainders 0 to 19 give the short names e0 to e19, few enough that later operations often hit a
// name already stored. The others are edge cases, such as two names that differ only in case.
std::string ValueName(std::uint8_t iByte) {
    switch (iByte % 26) {
        case 20: return "phone";
        case 21: return "";
        case 22: return "Phone";
        case 23: return std::string(1, '\0');
        case 24: return std::string(130, 'n');  // a length over 127 takes two bytes when packed
        case 25: return "a-long-element-name-over-sixteen";
        default: return "e" + std::to_string(iByte % 26);
    }
}

// The salt makes values of equal length differ: 27 gives a text of b whose first byte is 27. A
// salt that is a multiple of 256 puts a zero byte in front.
std::string Value(std::uint8_t iByte, std::uint32_t iSalt) {
    static const std::size_t aLengths[] = {0, 1, 2, 5, 127, 128, 300, 16384};
    std::string sValue(aLengths[iByte % 8], static_cast<char>('a' + iSalt % 26));
    if (!sValue.empty()) sValue[0] = static_cast<char>(iSalt & 0xFF);
    return sValue;
}

constexpr int kHandles = 8;
constexpr std::size_t kMaxRoots = 3;
constexpr long kMaxLive = 1024;  // keeps the walks of whole subtrees cheap

// The order is part of the input format, since an opcode byte is taken modulo kOps: moving an
// entry changes what saved inputs do.
enum Op {
    kAddChild,
    kAddValue,
    kGetValue,
    kFirstChild,
    kNextChild,
    kResetCntr,
    kResetReading,
    kDeleteAll,
    kCount,
    kNameAndParent,
    kWalk,
    kNewRoot,
    kNextChildAgain,
    kManyValues,
    kStepSubtree,
    kAddChain,
    kOps
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t iSize) {
    // The object count is shared by the whole process, so live nodes are measured from its value
    // at the start of this input.
    const int iBase = XMLNode::GetObjectCnt();
    Model oModel;
    ModelNode* aHandles[kHandles] = {};
    std::vector<ModelNode*> vRoots;
    auto NewRoot = [&](const std::string& sName) {
        // Roots are held by raw pointer and deleted at the end of the input; other nodes are
        // released through their parents.
        ModelNode* pRoot = oModel.NewNode(sName, nullptr, new XMLNode(sName, nullptr));
        vRoots.push_back(pRoot);
        return pRoot;
    };
    aHandles[0] = NewRoot("root");

    // Must run after each operation that can release nodes, or a later one would call into a freed
    // node through its handle.
    auto ForgetDead = [&] {
        for (ModelNode*& pHandle : aHandles)
            if (pHandle != nullptr && !pHandle->bAlive) pHandle = nullptr;
    };
    // Compares addresses, not just names, so a different child with the same name is still caught.
    auto Expect = [](XMLNode* pGot, const ModelNode* pWant, const char* sWhat) {
        if (pGot != (pWant != nullptr ? pWant->pReal : nullptr))
            Fail(sWhat, pGot != nullptr ? 1 : 0, pWant != nullptr ? 1 : 0);
        if (pWant != nullptr && pGot->GetNodeName() != pWant->sName) Fail("name of the node found");
    };
    // The real node is changed first because the model stores the pointer it returns. The add may
    // have replaced an older child, hence the sweep of the handles.
    auto AddChild = [&](ModelNode* pNode, const std::string& sName) {
        XMLNode* pGot = pNode->pReal->AddChildNode(sName);
        if (pGot == nullptr) Fail("AddChildNode returned null");
        if (pGot->GetParentNode() != pNode->pReal) Fail("parent of a new child");
        if (pGot->GetNodeName() != sName) Fail("name of a new child");
        if (pGot->GetChildNodeCnt() != 0) Fail("entries in a new child");
        ModelNode* pChild = oModel.AddChild(pNode, sName, pGot);
        ForgetDead();
        return pChild;
    };

    std::size_t iPos = 0;
    std::uint32_t iStep = 0;
    // Gives 0 past the end, so an operation cut short by the end of the input still runs.
    auto Byte = [&]() -> std::uint8_t { return iPos < iSize ? pData[iPos++] : 0; };
    while (iPos < iSize) {
        ++iStep;
        const int iOp = Byte() % kOps;
        const std::uint8_t iPick = Byte();
        ModelNode* pNode = aHandles[iPick % kHandles];
        // A reference to the slot, so that a case can store its result there. A pick byte of 10
        // works on handle 2 and stores in handle 1.
        ModelNode*& rFound = aHandles[(iPick >> 3) % kHandles];
        // A new root needs no node, and it is the way back when all handles have become null.
        if (pNode == nullptr && iOp != kNewRoot) continue;
        switch (iOp) {
            case kAddChild: {
                // The name byte is read before the limit is checked, so the bytes consumed don't
                // depend on how many nodes are alive.
                const std::string& sName = NodeName(Byte());
                if (oModel.Live() < kMaxLive) rFound = AddChild(pNode, sName);
                break;
            }
            case kAddChain: {
                const int iLength = 1 + Byte() % 8;
                // Each new node becomes the parent of the next, which builds depth. At the limit
                // the chain stops early, and the handle gets the last node reached.
                for (int i = 0; i < iLength && oModel.Live() < kMaxLive; ++i) pNode = AddChild(pNode, "n");
                rFound = pNode;
                break;
            }
            case kAddValue: {
                const std::string sName = ValueName(Byte());
                const std::string sValue = Value(Byte(), iStep);
                pNode->pReal->AddElementVal(sName, sValue);
                pNode->mapValues[sName] = sValue;
                break;
            }
            case kManyValues: {  // enough names, short and long, to move the table to its hashed form
                const int iCount = 10 + Byte() % 60;
                const int iLongEvery = 1 + Byte() % 4;
                for (int i = 0; i < iCount; ++i) {
                    const std::string sName = (i % iLongEvery == 0 ? std::string(20, 'm') : "m") + std::to_string(i);
                    const std::string sValue = Value(static_cast<std::uint8_t>(i + iStep), iStep + i);
                    pNode->pReal->AddElementVal(sName, sValue);
                    pNode->mapValues[sName] = sValue;
                }
                // Checks the node's older values too, since they must survive the table's growth.
                for (const auto& [sName, sValue] : pNode->mapValues)
                    if (pNode->pReal->GetElementValue(sName) != sValue) Fail("value after many adds");
                break;
            }
            case kGetValue: {
                const std::string sName = ValueName(Byte());
                auto it = pNode->mapValues.find(sName);
                // A missing name must read as an empty string, the same as a stored empty value.
                if (pNode->pReal->GetElementValue(sName) != (it == pNode->mapValues.end() ? "" : it->second))
                    Fail("GetElementValue", iStep);
                break;
            }
            case kFirstChild: {
                XMLNode* pGot = pNode->pReal->GetFirstChild();
                // The first child is the entry at key 0, so on a node without one this call also
                // enters a null there.
                pNode->iCntr = 0;
                ModelNode* pWant = Model::NextChild(pNode);
                Expect(pGot, pWant, "GetFirstChild");
                if (pWant != nullptr) rFound = pWant;
                break;
            }
            case kNextChild:
            case kNextChildAgain: {
                XMLNode* pGot = pNode->pReal->GetNextChild();
                ModelNode* pWant = Model::NextChild(pNode);
                Expect(pGot, pWant, "GetNextChild");
                if (pWant != nullptr) rFound = pWant;
                break;
            }
            case kWalk: {
                XMLNode* pGot = pNode->pReal->GetFirstChild();
                pNode->iCntr = 0;
                // Stops at the first null, even if children follow a gap. With children at 0 and 1
                // it makes three reads and leaves the counter at 3.
                for (ModelNode* pWant = Model::NextChild(pNode);; pWant = Model::NextChild(pNode)) {
                    Expect(pGot, pWant, "walk");
                    if (pWant == nullptr) break;
                    pGot = pNode->pReal->GetNextChild();
                }
                break;
            }
            case kStepSubtree:  // one GetNextChild on every node below: shows each counter
                // The list is complete before the first step, and the steps add only null entries,
                // so each node is stepped once.
                for (ModelNode* pEach : Model::Subtree(pNode))
                    Expect(pEach->pReal->GetNextChild(), Model::NextChild(pEach), "GetNextChild in a subtree");
                break;
            case kResetCntr:
                pNode->pReal->ResetNodeCntr();
                pNode->iCntr = 0;
                break;
            case kResetReading:
                pNode->pReal->ResetReading();
                Model::ResetReading(pNode);
                break;
            case kDeleteAll:
                pNode->pReal->DeleteAll();
                oModel.DeleteAll(pNode);
                ForgetDead();
                break;
            case kCount:
                // Null entries count too, so this also shows whether failed reads entered their
                // keys.
                if (pNode->pReal->GetChildNodeCnt() != static_cast<int>(pNode->mapChildren.size()))
                    Fail("GetChildNodeCnt", pNode->pReal->GetChildNodeCnt(),
                         static_cast<long>(pNode->mapChildren.size()));
                break;
            case kNameAndParent:
                if (pNode->pReal->GetNodeName() != pNode->sName) Fail("GetNodeName");
                if (pNode->pReal->GetParentNode() != (pNode->pParent != nullptr ? pNode->pParent->pReal : nullptr))
                    Fail("GetParentNode");
                break;
            case kNewRoot:
                if (vRoots.size() < kMaxRoots) rFound = NewRoot(NodeName(iPick));
                break;
            default: break;
        }
        // Checked after each operation carried out, so a leaked or wrongly freed node shows at the
        // step that caused it.
        if (XMLNode::GetObjectCnt() - iBase != oModel.Live())
            Fail("live count", XMLNode::GetObjectCnt() - iBase, oModel.Live());
    }

    // Covers live nodes that no handle reaches any more, whose tables may have been disturbed by
    // work on others.
    for (const auto& pNode : oModel.All()) {
        if (!pNode->bAlive) continue;
        if (pNode->pReal->GetChildNodeCnt() != static_cast<int>(pNode->mapChildren.size()))
            Fail("entries at the end", pNode->pReal->GetChildNodeCnt(), static_cast<long>(pNode->mapChildren.size()));
        for (const auto& [sName, sValue] : pNode->mapValues)
            if (pNode->pReal->GetElementValue(sName) != sValue) Fail("value at the end");
    }
    for (ModelNode* pRoot : vRoots) {
        pRoot->pReal->DeleteAll();
        oModel.DeleteAll(pRoot);
        if (XMLNode::GetObjectCnt() - iBase != oModel.Live() || pRoot->pReal->GetChildNodeCnt() != 0)
            Fail("DeleteAll of a root");
        delete pRoot->pReal;
        // The model's child table is already empty here, so this takes just the root off the
        // count.
        oModel.Release(pRoot);
    }
    if (XMLNode::GetObjectCnt() != iBase) Fail("live count at the end", XMLNode::GetObjectCnt(), iBase);
    return 0;
}
