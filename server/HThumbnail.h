#pragma once
// Thumbnails: small preview images of stored pictures, made with the image
// library. The caller decides the file name and the size; this only
// converts.
//
// Pictures come from outside (uploads, received mail), so the conversion
// trusts nothing of them: only JPEG, PNG and GIF sources are decoded (chosen
// by their first bytes, never by the file name), a source file may hold at
// most kMaxThumbnailSourceBytes, a picture at most kMaxThumbnailSourceSide
// pixels on a side and kMaxThumbnailSourcePixels in all (checked from its
// header before it is decoded), and only the first frame of an animation is
// read. Paths are never handed to the image library, which would read
// format prefixes ("png:"), frame selections ("[0]") and scene numbers
// ("%d") out of them: the program reads and writes the files itself.

#include <cstdint>
#include <stdexcept>

// A failure the image library reports (a picture it cannot decode, a failed
// conversion), with its own description; also the library missing from the
// machine, with the loader's reason.
class HImageLibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Largest source file decoded.
constexpr int32_t kMaxThumbnailSourceBytes = 64 * 1024 * 1024;
// Largest width and height of a source picture, and of a thumbnail.
constexpr int32_t kMaxThumbnailSourceSide = 16384;
// Largest width x height of a source picture.
constexpr int64_t kMaxThumbnailSourcePixels = 64LL * 1024 * 1024;

// MakeThumbnail when enabled is not 0; otherwise nothing.
void MakeThumbnailIf(const char* sourcePath, const char* thumbnailPath, int enabled, int mode, int width,
                     int height);

// Writes a thumbnail of the source picture to thumbnailPath: the picture
// resized to fit width x height with its aspect ratio kept, on a transparent
// canvas of its own resized size (mode not 0, picture at the left) or of
// width x height (mode 0, picture centred). The file format follows the
// thumbnail's extension: "png", "gif", "jpg", "jpeg" or "jpe" (any letter
// case). An existing thumbnail is replaced whole, never left half written.
//
// Failures: HServerException 101 for a source that is no JPEG, PNG or GIF,
// is beyond the limits above, for a width or height outside 1 to
// kMaxThumbnailSourceSide, for another thumbnail extension, and when the
// thumbnail file does not exist afterwards; HFileException when a file
// cannot be read or written; HImageLibraryError for pictures the image
// library cannot decode, for a failed conversion and when the library cannot
// be loaded. The library is opened by the first call, not at start.
void MakeThumbnail(const char* sourcePath, const char* thumbnailPath, int mode, int width, int height);
