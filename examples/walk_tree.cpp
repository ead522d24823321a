// SPDX-License-Identifier: MIT
// Reads a file and walks its tree through the const views, which move no counter and create
// nothing: prints every element with its values, indented by depth, then the phone of each
// child of the root, looked up with FindElementVal, then counts those phones from two threads
// at once, as any number of threads may read one tree that nobody changes.
//
//   $ walk_tree contacts.xml
//   <contacts>
//     <person>
//       name = "Ada"
//   ...
#include <cstddef>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "XMLreader.h"

namespace {

// Every element under pTop, depth first, in the order of the file. A tree may be a million
// levels deep, so the walk keeps its own stack instead of calling itself.
void PrintTree(const XMLNode* pTop) {
    std::vector<std::pair<const XMLNode*, std::size_t>> vPending{{pTop, 0}};
    while (!vPending.empty()) {
        const auto [pNode, iDepth] = vPending.back();
        vPending.pop_back();
        const std::string sIndent(2 * iDepth, ' ');
        std::cout << sIndent << '<' << pNode->GetNodeName() << ">\n";
        // The values come sorted by name, whatever their order in the file.
        for (const auto& [sName, sValue] : pNode->GetElementVals())
            std::cout << sIndent << "  " << sName << " = \"" << sValue << "\"\n";
        // Pushed last to first, so that the first child is printed next.
        const std::vector<const XMLNode*> vChildren = pNode->GetChildNodes();
        for (auto it = vChildren.rbegin(); it != vChildren.rend(); ++it)
            vPending.emplace_back(*it, iDepth + 1);
    }
}

// Each child of the root with its phone; FindElementVal tells a missing value from an empty one.
void PrintPhones(const XMLNode* pRoot) {
    for (const XMLNode* pChild : pRoot->GetChildNodes()) {
        const std::optional<std::string_view> oName = pChild->FindElementVal("name");
        const std::optional<std::string_view> oPhone = pChild->FindElementVal("phone");
        std::cout << pChild->GetNodeName() << ' ' << oName.value_or("(no name)") << ": "
                  << (oPhone ? *oPhone : "no phone") << '\n';
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: walk_tree FILE\n";
        return 2;
    }
    const XMLRdr oReader(argv[1], XMLRdr::Options{false});
    if (!oReader.IsOk() || oReader.GetRootNode() == nullptr) {
        std::cerr << argv[1] << ':' << oReader.GetErrorLine() << ": "
                  << (oReader.IsOk() ? "no element" : oReader.GetErrorText()) << '\n';
        return 1;
    }
    PrintTree(oReader.GetRootNode());
    std::cout << '\n';
    PrintPhones(oReader.GetRootNode());

    // [threads]
    // Two threads read one tree at once: only const members, and no thread changes the tree.
    auto CountPhones = [&oReader](std::size_t& rCount) {
        for (const XMLNode* pChild : oReader.GetRootNode()->GetChildNodes())
            if (pChild->FindElementVal("phone").has_value()) ++rCount;
    };
    std::size_t iFirst = 0;
    std::size_t iSecond = 0;
    std::thread oFirst(CountPhones, std::ref(iFirst));
    std::thread oSecond(CountPhones, std::ref(iSecond));
    oFirst.join();
    oSecond.join();
    // [threads]
    std::cout << "\nphones counted by two threads: " << iFirst << " and " << iSecond << '\n';
    return 0;
}
