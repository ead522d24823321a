// SPDX-License-Identifier: MIT
// Replacing a file whole or not at all: the new content goes to a new file beside it, which is
// synced and renamed over it. Used by XMLNode::SaveTree and by XMLreaderFormat -i; not installed.
#ifndef XMLREADER_ATOMIC_FILE_H
#define XMLREADER_ATOMIC_FILE_H

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "common/SystemError.h"

namespace xmlreader::detail {

// A file that replaces another when committed and is removed otherwise (a process killed before
// then leaves it behind). It is made in the directory of the file it replaces, named '.', the
// file's name, '.' and six letters or digits.
//
// Which file is replaced is decided once, when the new file is made: the kernel looks the name
// up, following symbolic links only where it would follow them for this process, and the
// directory that holds the file found is held open from then on. The rename happens in that
// directory, and only if the file's entry there is still the file found, unchanged (or, for a
// name not yet taken, still absent); otherwise nothing is replaced and Changed() says so. Only a
// regular file, or a name not yet taken, is replaced.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Finds the file that sFileName names now. A symbolic link to a name not yet taken is
    // followed by the kernel, which makes the file it names (empty, and removed again unless
    // the save is committed).
    bool Find(const std::string& sFileName, std::string& rWhy);
    // Finds the file open on iOpenFd, which was opened by the name sFileName and that rOpened
    // describes as fstat gave it just after the open; call it then, too: the file replaced is
    // that one, in the directory that held it then, and only while its size and modification
    // time are still those of rOpened.
    bool FindOpen(const std::string& sFileName, int iOpenFd, const struct stat& rOpened,
                  std::string& rWhy);
    // After Find or FindOpen: makes the new file. It takes the old file's owner, group and mode
    // when committed; for a new name, 0666 less the umask.
    bool Create(std::string& rWhy);
    // Writes all of sText to the new file.
    bool Write(std::string_view sText, std::string& rWhy);
    // Gives the new file the old one's owner and group where the process may set them, then its
    // mode, set-user-ID, set-group-ID and sticky bits included; syncs it, renames it over the
    // old one and syncs the directory. When only the directory's sync fails the new content is
    // in place; rWhy says so.
    bool Commit(std::string& rWhy);
    // After Find, FindOpen or Commit answered false: whether it was because the name no
    // longer refers to the file found (or a name not yet taken is now taken).
    bool Changed() const { return bChanged; }

private:
    bool MakeFileThroughLink(std::string& rWhy);
    bool Locate(int iFound, std::string& rWhy);
    bool EntryIsStillTheFile();
    bool TakeOwnerAndMode(std::string& rWhy) const;
    bool Rename(std::string& rWhy);
    bool SyncDirectory(std::string& rWhy) const;
    bool Refuse(std::string& rWhy);
    std::string TempPath() const;

    std::string sGiven;  // the name given, for messages
    // The directory held open (O_PATH), its path for messages, and the file's name in it.
    int iDirFd = -1;
    std::string sDir;
    std::string sName;
    bool bExists = false;
    bool bMadeThroughLink = false;  // the old file is the empty one made for a dangling link
    struct stat oOld {};

    std::string sTempName;  // in the directory
    int iFd = -1;
    bool bCommitted = false;
    bool bChanged = false;
};

}  // namespace xmlreader::detail

#endif  // XMLREADER_ATOMIC_FILE_H
