#include "server/HThumbnail.h"

#include <Magick++.h>

#include <cstring>
#include <string>

#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "core/HString.h"
#include "core/HTempFile.h"
#include "core/TextUtils.h"

namespace {

// Sets up the image library once per process, with its own limits as a
// second fence behind the checks below.
void InitImageLibrary()
{
    static const bool initialised = [] {
        Magick::InitializeMagick(nullptr);
        Magick::ResourceLimits::width(kMaxThumbnailSourceSide);
        Magick::ResourceLimits::height(kMaxThumbnailSourceSide);
        Magick::ResourceLimits::area(static_cast<MagickCore::MagickSizeType>(kMaxThumbnailSourcePixels));
        Magick::ResourceLimits::listLength(16);
        return true;
    }();
    (void)initialised;
}

// The decoder for the picture's first bytes; null for anything but JPEG,
// PNG and GIF.
const char* DetectSourceFormat(const std::string& bytes)
{
    static const unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() >= sizeof(kPng) && std::memcmp(bytes.data(), kPng, sizeof(kPng)) == 0)
        return "PNG";
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF)
        return "JPEG";
    if (bytes.size() >= 6 && (bytes.compare(0, 6, "GIF87a") == 0 || bytes.compare(0, 6, "GIF89a") == 0))
        return "GIF";
    return nullptr;
}

uint32_t BigEndian16(const std::string& bytes, size_t at)
{
    return (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 8) |
           static_cast<unsigned char>(bytes[at + 1]);
}

uint32_t BigEndian32(const std::string& bytes, size_t at)
{
    return (BigEndian16(bytes, at) << 16) | BigEndian16(bytes, at + 2);
}

uint32_t LittleEndian16(const std::string& bytes, size_t at)
{
    return static_cast<unsigned char>(bytes[at]) | (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8);
}

// A GIF's logical screen, grown to hold its first frame: a frame may claim
// more than the screen, and the frame is what gets decoded.
bool ReadGifSize(const std::string& bytes, int64_t& columns, int64_t& rows)
{
    if (bytes.size() < 13)
        return false;
    columns = LittleEndian16(bytes, 6);
    rows = LittleEndian16(bytes, 8);
    const unsigned char flags = static_cast<unsigned char>(bytes[10]);
    size_t at = 13;
    if (flags & 0x80)
        at += 3u << ((flags & 0x07) + 1);  // global colour table
    while (at < bytes.size()) {
        const unsigned char block = static_cast<unsigned char>(bytes[at]);
        if (block == 0x2C) {  // image descriptor: left, top, width, height
            if (at + 9 >= bytes.size())
                return false;
            const int64_t right = static_cast<int64_t>(LittleEndian16(bytes, at + 1)) + LittleEndian16(bytes, at + 5);
            const int64_t bottom = static_cast<int64_t>(LittleEndian16(bytes, at + 3)) + LittleEndian16(bytes, at + 7);
            if (right > columns)
                columns = right;
            if (bottom > rows)
                rows = bottom;
            return true;
        }
        if (block != 0x21 || at + 2 >= bytes.size())  // only extensions come before it
            return false;
        at += 2;  // introducer and label, then sub-blocks up to an empty one
        while (at < bytes.size() && bytes[at] != 0)
            at += 1 + static_cast<unsigned char>(bytes[at]);
        at++;
    }
    return false;
}

// Width and height as the picture's header states them; false when the
// header is cut short or has no size.
bool ReadPictureSize(const std::string& bytes, const char* format, int64_t& columns, int64_t& rows)
{
    if (std::strcmp(format, "PNG") == 0) {
        // Signature, then the IHDR chunk: length, "IHDR", width, height.
        if (bytes.size() < 24 || bytes.compare(12, 4, "IHDR") != 0)
            return false;
        columns = BigEndian32(bytes, 16);
        rows = BigEndian32(bytes, 20);
        return true;
    }
    if (std::strcmp(format, "GIF") == 0)
        return ReadGifSize(bytes, columns, rows);
    // JPEG: segments after the start marker until a start-of-frame marker,
    // whose body holds precision, height and width.
    size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) != 0xFF)
            return false;
        const unsigned char marker = static_cast<unsigned char>(bytes[at + 1]);
        if (marker == 0xFF) {  // fill byte
            at++;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)  // end of image, start of scan: no frame seen
            return false;
        const uint32_t length = BigEndian16(bytes, at + 2);
        if (length < 2)
            return false;
        const bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame) {
            if (length < 7 || at + 9 > bytes.size())
                return false;
            rows = BigEndian16(bytes, at + 5);
            columns = BigEndian16(bytes, at + 7);
            return true;
        }
        at += 2 + length;
    }
    return false;
}

// The encoder for the thumbnail's extension; null for any other.
const char* TargetFormat(const char* path)
{
    HString name;
    if (!ExtractFileName(path, name))
        return nullptr;
    const int dot = name.ReverseFind('.');
    if (dot < 0)
        return nullptr;
    const char* extension = name.GetText() + dot + 1;
    if (CompareNoCase(extension, "png") == 0)
        return "PNG";
    if (CompareNoCase(extension, "gif") == 0)
        return "GIF";
    if (CompareNoCase(extension, "jpg") == 0 || CompareNoCase(extension, "jpeg") == 0 ||
        CompareNoCase(extension, "jpe") == 0)
        return "JPEG";
    return nullptr;
}

// The whole source file, refused above the size limit before it is read.
std::string ReadSource(const char* path)
{
    HFile file;
    HFileException error(kFileErrorNone);
    if (!file.Open(path, kFileRead | kFileShareDenyWrite, &error))
        throw error;
    const int32_t length = file.GetLength();
    if (length > kMaxThumbnailSourceBytes)
        throw HServerException(101);
    std::string bytes(static_cast<size_t>(length), '\0');
    int32_t done = 0;
    while (done < length) {
        const int32_t got = file.Read(bytes.data() + done, length - done);
        if (got <= 0)
            break;
        done += got;
    }
    bytes.resize(static_cast<size_t>(done));
    file.Close();
    return bytes;
}

// Replaces the file with the bytes: written under a fresh name beside it,
// then moved over it, so that readers never see half a picture.
void WriteThumbnailFile(const char* path, const void* data, size_t length)
{
    HString directory;
    if (!GetDirectoryName(HString(path), directory) || directory.IsEmpty())
        directory = ".";
    HTempFile file;
    HFileException error(kFileErrorNone);
    if (!file.Open(directory.GetText(), kFileReadWrite | kFileBinary, &error))
        throw error;
    const HString temporary = file.GetFilePath();
    try {
        if (file.Write(data, static_cast<int32_t>(length)) != static_cast<int32_t>(length))
            ThrowLastFileError();
        file.Flush();
        file.Close();
    } catch (...) {
        file.Close();
        RemoveFile(temporary.GetText());
        throw;
    }
    if (!MoveFileTo(temporary.GetText(), path, false)) {
        RemoveFile(temporary.GetText());
        ThrowLastFileError();
    }
}

}  // namespace

void MakeThumbnailIf(const char* sourcePath, const char* thumbnailPath, int enabled, int mode, int width,
                     int height)
{
    if (enabled != 0)
        MakeThumbnail(sourcePath, thumbnailPath, mode, width, height);
}

void MakeThumbnail(const char* sourcePath, const char* thumbnailPath, int mode, int width, int height)
{
    // A size below 1 would wrap to a gigantic canvas in the library's
    // unsigned sizes.
    if (width < 1 || height < 1 || width > kMaxThumbnailSourceSide || height > kMaxThumbnailSourceSide)
        throw HServerException(101);
    const char* targetFormat = TargetFormat(thumbnailPath);
    if (targetFormat == nullptr)
        throw HServerException(101);

    const std::string bytes = ReadSource(sourcePath);
    const char* sourceFormat = DetectSourceFormat(bytes);
    if (sourceFormat == nullptr)
        throw HServerException(101);

    // The size from the file's own header, before the library decodes
    // anything: a picture beyond the limits is never decoded.
    int64_t columns = 0;
    int64_t rows = 0;
    if (!ReadPictureSize(bytes, sourceFormat, columns, rows) || columns < 1 || rows < 1 ||
        columns > kMaxThumbnailSourceSide || rows > kMaxThumbnailSourceSide ||
        columns * rows > kMaxThumbnailSourcePixels)
        throw HServerException(101);

    InitImageLibrary();
    const Magick::Blob source(bytes.data(), bytes.size());
    Magick::Image image;
    image.magick(sourceFormat);
    image.subImage(0);
    image.subRange(1);
    image.read(source);
    image.resize(Magick::Geometry(static_cast<size_t>(width), static_cast<size_t>(height)));

    const Magick::Geometry canvasSize = mode != 0 ? Magick::Geometry(image.columns(), image.rows())
                                                  : Magick::Geometry(static_cast<size_t>(width),
                                                                     static_cast<size_t>(height));
    Magick::Image canvas(canvasSize, Magick::Color("black"));
    // No white on a black canvas: this only switches its transparency on,
    // so that "In" can clear what the picture does not cover.
    canvas.transparent(Magick::Color("white"));
    canvas.composite(image, mode != 0 ? MagickCore::WestGravity : MagickCore::CenterGravity,
                     MagickCore::InCompositeOp);

    Magick::Blob thumbnail;
    canvas.write(&thumbnail, targetFormat);
    WriteThumbnailFile(thumbnailPath, thumbnail.data(), thumbnail.length());

    if (!IsFile(thumbnailPath))
        throw HServerException(101);
}
