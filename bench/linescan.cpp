// SPDX-License-Identifier: MIT
// Counts the line feeds of plim.xml in the working directory: the least any line reader has to
// do with the file, and so the floor for the others in compare.py.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {
struct FileCloser {
    void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};
}  // namespace

int main() {
    std::unique_ptr<std::FILE, FileCloser> pFile(std::fopen("plim.xml", "rb"));
    if (!pFile) {
        std::perror("linescan: plim.xml");
        return 1;
    }
    std::setvbuf(pFile.get(), nullptr, _IONBF, 0);  // blocks go straight into our buffer
    std::vector<char> vBlock(64 * 1024);
    unsigned long long iLines = 0;
    std::size_t iRead = 0;
    while ((iRead = std::fread(vBlock.data(), 1, vBlock.size(), pFile.get())) > 0) {
        const char* p = vBlock.data();
        const char* const pEnd = p + iRead;
        while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(pEnd - p)))) != nullptr) {
            ++iLines;
            ++p;
        }
    }
    if (std::ferror(pFile.get()) != 0) {
        std::perror("linescan: plim.xml");
        return 1;
    }
    std::printf("%llu\n", iLines);
    return 0;
}
