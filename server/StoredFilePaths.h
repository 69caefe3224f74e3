#pragma once
// Paths of the files that belong to stored records (mail sources,
// attachments): callers describe a file by a list of path components, and
// these operations turn the list into a path under the file-data tree of the
// user data directory (or under the web document root), creating the
// missing directories on the way when asked.
//
// A component that is "." or ".." or that holds a '/' or '\\' is refused
// (false): a description never names a place outside its tree.

#include <cstdint>
#include <vector>

#include "core/HString.h"

struct HFileListPath {
    std::vector<HString> components;  // directories, then the file's own name
    int32_t documentRoot = 0;         // not 0: start at the web document root
};

// The directory of the described file: the base, then '/' and each
// component but the last. With create, every level after the base is made
// as soon as it is appended; the first that cannot be made gives false. An
// empty list gives false and leaves out untouched.
bool MakeFileListPath(const HFileListPath& description, HString& out, bool create);
// The full path: the base, then '/' and every component; with create the
// directories of all components but the last are made.
bool MakeFilePath(const HFileListPath& description, HString& out, bool create);
