#pragma once
// An upload of the web front for tests: a temporary file moved into place
// when the queued write runs.

#include <string>
#include <utility>

#include "core/FileSystem.h"
#include "system/HServerFileAction.h"

namespace mailtest {

class TestUpload : public HUploadedFile {
public:
    explicit TestUpload(std::string path) : path_(std::move(path)) {}
    bool MoveTo(const char* destination) override { return MoveFileTo(path_.c_str(), destination, false); }

private:
    std::string path_;
};

}  // namespace mailtest
