// SPDX-License-Identifier: MIT
// Replacing a file whole or not at all: the new content goes to a new file beside it, which is
// synced and renamed over it. Used by XMLNode::SaveTree; not installed.
#ifndef XMLREADER_ATOMIC_FILE_H
#define XMLREADER_ATOMIC_FILE_H

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace XMLreaderFiles {

// The system's text for an error code, taken in a thread-safe way.
std::string SystemReason(int iError);
// A path for a message: in single quotes, escaped as names are in diagnostics.
std::string Quoted(const std::string& sPath);

// A file that replaces another when committed and is removed otherwise (a process killed before
// then leaves it behind). It is made in the directory of the file it replaces, named '.', the
// file's name, '.' and six letters or digits. Symbolic links are followed to the file they name;
// only a regular file, or a name not yet taken, is replaced.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Makes the new file for sFileName. It takes the old file's owner and group where the
    // process may set them, and its mode; for a new name, 0666 less the umask.
    bool Create(const std::string& sFileName, std::string& rWhy);
    // Writes all of sText to the new file.
    bool Write(std::string_view sText, std::string& rWhy);
    // Syncs the new file, renames it over the old one and syncs the directory. When only the
    // directory's sync fails the new content is in place; rWhy says so.
    bool Commit(std::string& rWhy);

private:
    bool Resolve(const std::string& sFileName, std::string& rWhy);
    bool TakeOwnerAndMode(std::string& rWhy) const;
    bool SyncDirectory(std::string& rWhy) const;

    // The file replaced, links followed, with its directory and its name there.
    std::string sTarget;
    std::string sDir;
    std::string sName;
    bool bExists = false;
    struct stat oOld {};

    std::string sTemp;
    int iFd = -1;
    bool bCommitted = false;
};

}  // namespace XMLreaderFiles

#endif  // XMLREADER_ATOMIC_FILE_H
