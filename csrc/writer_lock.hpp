// Writers of a data file take turns.  Each holds an advisory lock on a file
// beside it (".hld.db.lock" beside the file a save of hld.db replaces) from
// the load of the list, through its change, to the rename of the new file,
// so that a second writer waits and then works on the first one's result.
// Readers take no lock: a save replaces the file whole.  A forked child
// drops the locks of its parent at once, and an exec'd program never has them.
#pragma once

#include "pyref.hpp"

#include <string>

namespace tc {

// The file that a save of `path` replaces: the symbolic links of its last
// component followed, so that a linked data file stays a link.  False, with
// errno set, when they cannot be followed.
bool follow_links(std::string path, std::string& target);

class WriterLock {
public:
    // Waits for the other writers of the data file at `path` (file-system
    // encoded), without the interpreter's lock and open to signals, after a
    // line on the console (print) that says it waits.  A lock
    // this thread holds already is taken again at no cost.  Where no lock
    // can be had (a directory this user cannot write, a file system without
    // locks) the writer goes on without one: its save meets the same fate.
    explicit WriterLock(const std::string& path);
    ~WriterLock();
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;
    bool held() const { return held_; }

private:
    std::string lock_path_;
    bool held_ = false;  // taken by this object, not by an outer one of this thread
};

}  // namespace tc
