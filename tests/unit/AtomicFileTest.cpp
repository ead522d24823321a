// SPDX-License-Identifier: MIT
// The replacement of a file, step by step: which file is replaced is decided when it is found,
// and a file whose name changed before the rename is left as it is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "TestSupport.h"
#include "write/AtomicFile.h"

namespace {

using xmlreader::detail::AtomicFile;

std::size_t EntriesIn(const std::string& sDir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(sDir), {}));
}

// Finds sName, lets fChange change the directory, then writes "new" and commits.
bool SaveWithChange(const std::string& sName, const std::function<void()>& fChange, AtomicFile& rFile,
                    std::string& rWhy) {
    if (!rFile.Find(sName, rWhy)) return false;
    fChange();
    return rFile.Create(rWhy) && rFile.Write("new", rWhy) && rFile.Commit(rWhy);
}

// Between the lookup and the rename another process swaps the name for a symbolic link to a file of its choice, saves
// an edited copy over it, writes to the file, or takes a name that was free: nothing is replaced, and the new file is
// removed.
TEST(AtomicFile, LeavesANameThatChanged) {
    xmltest::TempDir oDir;
    const std::string sFile = oDir.File("doc.xml");
    const std::string sVictim = oDir.File("victim");
    const struct {
        const char* sWhat;
        bool bExists;  // doc.xml is there before the save
        std::function<void()> fChange;
        const char* sAfter;  // what doc.xml then holds
    } aCases[] = {
        {"a symbolic link swapped in", true,
         [&] {
             EXPECT_EQ(symlink(sVictim.c_str(), oDir.File("link").c_str()), 0);
             EXPECT_EQ(rename(oDir.File("link").c_str(), sFile.c_str()), 0);
         },
         "victim"},
        {"an edit saved over it", true,
         [&] {
             xmltest::WriteFile(oDir.File("edited"), "edited");
             EXPECT_EQ(rename(oDir.File("edited").c_str(), sFile.c_str()), 0);
         },
         "edited"},
        {"written to", true, [&] { xmltest::WriteFile(sFile, "rewritten"); }, "rewritten"},
        {"a free name taken", false, [&] { xmltest::WriteFile(sFile, "taken"); }, "taken"},
        {"a free name taken by a link", false, [&] { EXPECT_EQ(symlink(sVictim.c_str(), sFile.c_str()), 0); },
         "victim"},
    };
    for (const auto& rCase : aCases) {
        SCOPED_TRACE(rCase.sWhat);
        std::filesystem::remove(sFile);
        if (rCase.bExists) xmltest::WriteFile(sFile, "old");
        xmltest::WriteFile(sVictim, "victim");
        std::string sWhy;
        {
            AtomicFile oFile;
            EXPECT_FALSE(SaveWithChange(sFile, rCase.fChange, oFile, sWhy));
            EXPECT_TRUE(oFile.Changed());
        }
        EXPECT_EQ(sWhy, "'" + sFile + "' changed while being saved; it is left as it is");
        EXPECT_EQ(xmltest::ReadFileBytes(sFile), rCase.sAfter);
        EXPECT_EQ(xmltest::ReadFileBytes(sVictim), "victim");
        EXPECT_EQ(EntriesIn(oDir.Path()), 2U) << "the new file is left behind";
    }
}

// A symbolic link is followed once, when the file is found: the file it named then is replaced, even if the link is
// pointed elsewhere before the rename.
TEST(AtomicFile, FollowsALinkOnce) {
    xmltest::TempDir oDir;
    xmltest::WriteFile(oDir.File("target"), "old");
    xmltest::WriteFile(oDir.File("victim"), "victim");
    ASSERT_EQ(symlink("target", oDir.File("link").c_str()), 0);
    AtomicFile oFile;
    std::string sWhy;
    ASSERT_TRUE(SaveWithChange(
        oDir.File("link"),
        [&] {
            EXPECT_EQ(symlink("victim", oDir.File("other").c_str()), 0);
            EXPECT_EQ(rename(oDir.File("other").c_str(), oDir.File("link").c_str()), 0);
        },
        oFile, sWhy))
        << sWhy;
    EXPECT_EQ(xmltest::ReadFileBytes(oDir.File("target")), "new");
    EXPECT_EQ(xmltest::ReadFileBytes(oDir.File("victim")), "victim");
}

// The file open on a descriptor is replaced only while its name still refers to it, unchanged since it was opened; a
// file changed between its open and the lookup is refused at the lookup.
TEST(AtomicFile, ReplacesTheFileThatWasOpened) {
    xmltest::TempDir oDir;
    const std::string sFile = oDir.File("doc.xml");
    xmltest::WriteFile(sFile, "old");
    for (const bool bChangedMeanwhile : {false, true}) {
        SCOPED_TRACE(bChangedMeanwhile ? "changed after the open" : "unchanged");
        const int iFd = open(sFile.c_str(), O_RDONLY);
        struct stat oOpened {};
        const bool bOpened = iFd >= 0 && fstat(iFd, &oOpened) == 0;
        if (bChangedMeanwhile) xmltest::WriteFile(sFile, "changed meanwhile");
        AtomicFile oFile;
        std::string sWhy;
        const bool bFound = bOpened && oFile.FindOpen(sFile, iFd, oOpened, sWhy);
        if (iFd >= 0) close(iFd);
        ASSERT_TRUE(bOpened);
        EXPECT_EQ(bFound, !bChangedMeanwhile) << sWhy;
        EXPECT_EQ(oFile.Changed(), bChangedMeanwhile);
        if (bFound) {
            ASSERT_TRUE(oFile.Create(sWhy) && oFile.Write("new", sWhy) && oFile.Commit(sWhy)) << sWhy;
        }
        EXPECT_EQ(xmltest::ReadFileBytes(sFile), bChangedMeanwhile ? "changed meanwhile" : "new");
    }
    EXPECT_EQ(EntriesIn(oDir.Path()), 1U);
}

}  // namespace
