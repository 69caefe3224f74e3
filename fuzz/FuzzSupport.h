#pragma once
// Shared pieces of the fuzz targets: a scratch folder that lives as long as
// the process, whole-file writes, and a check that fails loudly (abort, so
// both libFuzzer and the replay see it).

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>

namespace lrfuzz {

// A private folder under the temp folder, removed when the process ends;
// LR_FUZZ_SCRATCH names a folder to use (and keep) instead, to look at what
// a run left behind.
inline const std::string& ScratchDir()
{
    struct Dir {
        std::string path;
        bool keep = false;
        Dir()
        {
            if (const char* given = std::getenv("LR_FUZZ_SCRATCH")) {
                path = given;
                keep = true;
                std::filesystem::create_directories(path);
                return;
            }
            std::string pattern = (std::filesystem::temp_directory_path() / "lr-fuzz-XXXXXX").string();
            if (mkdtemp(pattern.data()) == nullptr) {
                std::perror("mkdtemp");
                std::abort();
            }
            path = pattern;
        }
        ~Dir()
        {
            if (keep)
                return;
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static Dir dir;
    return dir.path;
}

inline std::string ScratchFile(const char* name) { return ScratchDir() + "/" + name; }

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline void WriteFile(const std::string& path, const std::string& text)
{
    WriteFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// A property every input must keep; a failure is a finding.
inline void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

}  // namespace lrfuzz
