#include "server/HThumbnail.h"

#include <magick/MagickCore.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "core/HString.h"
#include "core/HTempFile.h"
#include "core/TextUtils.h"
#include "platform/PlatformLibrary.h"

namespace {

// The functions of the image library (MagickCore) the conversion calls. The
// library and what it pulls in (colour management, fonts, X11, FFT, ...) are
// opened on the first thumbnail, not at every start of the program.
struct ImageLibrary {
    decltype(&::MagickCoreGenesis) MagickCoreGenesis;
    decltype(&::SetMagickResourceLimit) SetMagickResourceLimit;
    decltype(&::AcquireExceptionInfo) AcquireExceptionInfo;
    decltype(&::DestroyExceptionInfo) DestroyExceptionInfo;
    decltype(&::AcquireImageInfo) AcquireImageInfo;
    decltype(&::DestroyImageInfo) DestroyImageInfo;
    decltype(&::BlobToImage) BlobToImage;
    decltype(&::ImageToBlob) ImageToBlob;
    decltype(&::DestroyImage) DestroyImage;
    decltype(&::ParseMetaGeometry) ParseMetaGeometry;
    decltype(&::ResizeImage) ResizeImage;
    decltype(&::QueryMagickColor) QueryMagickColor;
    decltype(&::NewMagickImage) NewMagickImage;
    decltype(&::TransparentPaintImage) TransparentPaintImage;
    decltype(&::SetGeometry) SetGeometry;
    decltype(&::GravityAdjustGeometry) GravityAdjustGeometry;
    decltype(&::CompositeImage) CompositeImage;
    decltype(&::RelinquishMagickMemory) RelinquishMagickMemory;
};

template <typename Function>
bool Bind(platform::LazyLibrary& library, Function& function, const char* name)
{
    function = reinterpret_cast<Function>(library.Symbol(name));
    return function != nullptr;
}

// The library, opened and set up once per process with its own limits as a
// second fence behind the checks below; null (with the loader's reason) when
// it cannot be opened.
const ImageLibrary* OpenImageLibrary(std::string& reason)
{
    static platform::LazyLibrary library(LR_MAGICKCORE_LIBRARY);
    static ImageLibrary functions{};
    static const bool ready = [] {
#define LR_BIND(name) Bind(library, functions.name, #name)
        const bool bound = LR_BIND(MagickCoreGenesis) && LR_BIND(SetMagickResourceLimit) &&
                           LR_BIND(AcquireExceptionInfo) && LR_BIND(DestroyExceptionInfo) &&
                           LR_BIND(AcquireImageInfo) && LR_BIND(DestroyImageInfo) && LR_BIND(BlobToImage) &&
                           LR_BIND(ImageToBlob) && LR_BIND(DestroyImage) && LR_BIND(ParseMetaGeometry) &&
                           LR_BIND(ResizeImage) && LR_BIND(QueryMagickColor) && LR_BIND(NewMagickImage) &&
                           LR_BIND(TransparentPaintImage) && LR_BIND(SetGeometry) &&
                           LR_BIND(GravityAdjustGeometry) && LR_BIND(CompositeImage) &&
                           LR_BIND(RelinquishMagickMemory);
#undef LR_BIND
        if (!bound)
            return false;
        // No signal handlers of the library's own.
        functions.MagickCoreGenesis(nullptr, MagickFalse);
        functions.SetMagickResourceLimit(WidthResource, kMaxThumbnailSourceSide);
        functions.SetMagickResourceLimit(HeightResource, kMaxThumbnailSourceSide);
        functions.SetMagickResourceLimit(AreaResource,
                                         static_cast<MagickSizeType>(kMaxThumbnailSourcePixels));
        functions.SetMagickResourceLimit(ListLengthResource, 16);
        return true;
    }();
    if (!ready) {
        reason = library.Error();
        return nullptr;
    }
    return &functions;
}

// One conversion's objects of the library, each released with it.
class Conversion {
public:
    explicit Conversion(const ImageLibrary& library)
        : library_(library), exception_(library.AcquireExceptionInfo()), info_(library.AcquireImageInfo())
    {
    }
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;
    ~Conversion()
    {
        for (Image* image : images_)
            library_.DestroyImage(image);
        if (info_ != nullptr)
            library_.DestroyImageInfo(info_);
        if (exception_ != nullptr)
            library_.DestroyExceptionInfo(exception_);
    }

    const ImageLibrary& Library() const { return library_; }
    ExceptionInfo* Exception() { return exception_; }
    ImageInfo* Info() { return info_; }

    // Selects the coder for the next read or write ("PNG", ...).
    void SetFormat(const char* format)
    {
        std::snprintf(info_->magick, sizeof info_->magick, "%s", format);
        std::snprintf(info_->filename, sizeof info_->filename, "%s:", format);
    }

    // Takes over an image the library made; throws the library's report
    // when it made none or reported an error.
    Image* Keep(Image* image)
    {
        if (image != nullptr)
            images_.push_back(image);
        Check(image != nullptr);
        return image;
    }

    // Throws the library's report of an error (warnings pass), or a report
    // of its own when the step failed without one.
    void Check(bool succeeded)
    {
        if (exception_->severity >= ErrorException) {
            std::string text = exception_->reason != nullptr ? exception_->reason : "image library error";
            if (exception_->description != nullptr)
                text = text + " (" + exception_->description + ")";
            throw HImageLibraryError(text);
        }
        if (!succeeded)
            throw HImageLibraryError("the image library could not convert the picture");
    }

private:
    const ImageLibrary& library_;
    ExceptionInfo* exception_;
    ImageInfo* info_;
    std::vector<Image*> images_;
};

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
        throw HServerException(ServerError::Failed);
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
        throw HServerException(ServerError::Failed);
    const char* targetFormat = TargetFormat(thumbnailPath);
    if (targetFormat == nullptr)
        throw HServerException(ServerError::Failed);

    const std::string bytes = ReadSource(sourcePath);
    const char* sourceFormat = DetectSourceFormat(bytes);
    if (sourceFormat == nullptr)
        throw HServerException(ServerError::Failed);

    // The size from the file's own header, before the library decodes
    // anything: a picture beyond the limits is never decoded.
    int64_t columns = 0;
    int64_t rows = 0;
    if (!ReadPictureSize(bytes, sourceFormat, columns, rows) || columns < 1 || rows < 1 ||
        columns > kMaxThumbnailSourceSide || rows > kMaxThumbnailSourceSide ||
        columns * rows > kMaxThumbnailSourcePixels)
        throw HServerException(ServerError::Failed);

    std::string reason;
    const ImageLibrary* library = OpenImageLibrary(reason);
    if (library == nullptr)
        throw HImageLibraryError(reason);
    Conversion conversion(*library);
    if (conversion.Exception() == nullptr || conversion.Info() == nullptr)
        throw HImageLibraryError("the image library could not start a conversion");

    // Only the first frame of an animation.
    conversion.SetFormat(sourceFormat);
    conversion.Info()->scene = 0;
    conversion.Info()->number_scenes = 1;
    Image* image =
        conversion.Keep(library->BlobToImage(conversion.Info(), bytes.data(), bytes.size(), conversion.Exception()));

    // Fitted into width x height with the aspect ratio kept.
    const std::string geometry = std::to_string(width) + "x" + std::to_string(height);
    ssize_t x = 0;
    ssize_t y = 0;
    size_t fittedWidth = image->columns;
    size_t fittedHeight = image->rows;
    library->ParseMetaGeometry(geometry.c_str(), &x, &y, &fittedWidth, &fittedHeight);
    image = conversion.Keep(library->ResizeImage(image, fittedWidth, fittedHeight, image->filter, 1.0,
                                                 conversion.Exception()));

    MagickPixelPacket black;
    MagickPixelPacket white;
    conversion.Check(library->QueryMagickColor("black", &black, conversion.Exception()) != MagickFalse &&
                     library->QueryMagickColor("white", &white, conversion.Exception()) != MagickFalse);
    const size_t canvasWidth = mode != 0 ? image->columns : static_cast<size_t>(width);
    const size_t canvasHeight = mode != 0 ? image->rows : static_cast<size_t>(height);
    Image* canvas =
        conversion.Keep(library->NewMagickImage(conversion.Info(), canvasWidth, canvasHeight, &black));
    // No white on a black canvas: this only switches its transparency on,
    // so that "In" can clear what the picture does not cover.
    conversion.Check(library->TransparentPaintImage(canvas, &white, TransparentOpacity, MagickFalse) !=
                     MagickFalse);
    RectangleInfo offset;
    library->SetGeometry(image, &offset);
    library->GravityAdjustGeometry(canvas->columns, canvas->rows,
                                   mode != 0 ? WestGravity : CenterGravity, &offset);
    conversion.Check(library->CompositeImage(canvas, InCompositeOp, image, offset.x, offset.y) !=
                     MagickFalse);

    conversion.SetFormat(targetFormat);
    std::snprintf(canvas->magick, sizeof canvas->magick, "%s", targetFormat);
    size_t length = 0;
    void* data = library->ImageToBlob(conversion.Info(), canvas, &length, conversion.Exception());
    std::unique_ptr<void, decltype(library->RelinquishMagickMemory)> thumbnail(data, library->RelinquishMagickMemory);
    conversion.Check(data != nullptr && length > 0);
    WriteThumbnailFile(thumbnailPath, thumbnail.get(), length);

    if (!IsFile(thumbnailPath))
        throw HServerException(ServerError::Failed);
}
