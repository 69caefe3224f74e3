// Thumbnails of pictures: fitting, framing by mode, the file formats, and the
// limits that keep untrusted pictures and paths in check.

#include <Magick++.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/HException.h"
#include "server/HThumbnail.h"
#include "tests/TestSupport.h"

namespace {

// Bitwise CRC-32 as PNG chunks use it: the register starts as all ones, takes each byte in at the
// low end, and is inverted at the end. PngClaiming needs it because a changed header only passes
// as sound when its checksum is changed to match.
uint32_t Crc32(const std::string& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        // One round per bit. 0 - (crc & 1) is a mask of all ones when the low bit is set and zero
        // otherwise, so the polynomial is mixed in only for a set bit, without a branch.
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The four bytes of n, most significant first, as PNG and JPEG store their numbers: 9000 is 0x2328
// and becomes 00 00 23 28.
std::string BigEndian(uint32_t n)
{
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)};
}

// A real PNG whose header was changed to claim the size: the pixels are
// missing, but a reader that checks the size first never gets that far.
std::string PngClaiming(uint32_t width, uint32_t height)
{
    Magick::Image picture(Magick::Geometry(1, 1), Magick::Color("red"));
    picture.magick("PNG");
    Magick::Blob blob;
    picture.write(&blob);
    std::string bytes(static_cast<const char*>(blob.data()), blob.length());
    // The IHDR chunk follows the 8-byte signature and its 4-byte length.
    const std::string ihdr = "IHDR" + BigEndian(width) + BigEndian(height) + bytes.substr(24, 5);
    // Offsets in the file: signature 0-7, length 8-11, type 12-15, width 16-19, height 20-23, five
    // bytes of depth and flags 24-28, checksum 29-32. The replacement is 4 + 4 + 4 + 5 = 17 bytes,
    // the same as what it replaces, so the stored length stays right and nothing after it moves.
    bytes.replace(12, 17, ihdr);
    // The checksum covers the chunk's type and data but not its length, which is just what ihdr
    // holds.
    bytes.replace(29, 4, BigEndian(Crc32(ihdr)));
    return bytes;
}

// A real JPEG whose frame header was changed to claim the size.
std::string JpegClaiming(uint16_t width, uint16_t height)
{
    Magick::Image picture(Magick::Geometry(8, 8), Magick::Color("red"));
    picture.magick("JPEG");
    Magick::Blob blob;
    picture.write(&blob);
    std::string bytes(static_cast<const char*>(blob.data()), blob.length());
    // FF C0 starts the frame header of a baseline JPEG, FF C2 that of a progressive one; either
    // may come from the encoder.
    size_t frame = bytes.find("\xFF\xC0");
    if (frame == std::string::npos)
        frame = bytes.find("\xFF\xC2");
    // With no frame header found, the bytes go back unchanged and still claim the real 8 x 8.
    if (frame == std::string::npos)
        return bytes;
    // After the marker (2 bytes), the segment length (2) and the sample precision (1) come height
    // and then width, 2 bytes each. Hence the offset of 5 and the height in the upper half: 9000 x
    // 9000 is written as 23 28 23 28.
    bytes.replace(frame + 5, 4, BigEndian(static_cast<uint32_t>(height) << 16 | width));
    return bytes;
}

// A GIF with a 1 x 1 screen whose first frame (after one extension block)
// claims the size; its pixel data is a stub.
std::string GifFrameClaiming(uint16_t width, uint16_t height)
{
    // The lengths are given explicitly here and below because the data contains zero bytes, at
    // which a string built from the bare literal would end.
    std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13);
    gif += std::string("\0\0\0\xFF\xFF\xFF", 6);                 // two-colour table
    gif += std::string("\x21\xF9\x04\x00\x00\x00\x00\x00", 8);  // graphic control
    gif += std::string("\x2C\0\0\0\0", 5);
    // GIF numbers are little-endian, so BigEndian does not fit here: 9000 is written as 28 23.
    gif += {static_cast<char>(width & 0xFF), static_cast<char>(width >> 8), static_cast<char>(height & 0xFF),
            static_cast<char>(height >> 8)};
    gif += std::string("\x00\x02\x02\x44\x01\x00\x3B", 7);
    return gif;
}

class HThumbnailTest : public lrtest::ScratchDirTest {
protected:
    HThumbnailTest() : lrtest::ScratchDirTest("lr-thumb") {}

    // The library has to be initialised before its first use; once for the whole suite is enough,
    // as the state belongs to the process.
    static void SetUpTestSuite() { Magick::InitializeMagick(nullptr); }

    // An opaque red picture of the size, written in the format.
    std::string MakePicture(const std::string& name, size_t width, size_t height, const char* format)
    {
        Magick::Image picture(Magick::Geometry(width, height), Magick::Color("red"));
        picture.magick(format);
        Magick::Blob blob;
        picture.write(&blob);
        const std::string path = scratch_.File(name);
        Put(path, std::string(static_cast<const char*>(blob.data()), blob.length()));
        return path;
    }

    static Magick::Image Load(const std::string& path)
    {
        Magick::Image image;
        image.read(path);
        return image;
    }

    static bool IsOpaqueAt(Magick::Image& image, ssize_t x, ssize_t y)
    {
        // The library's alpha counts opacity: 0 is opaque, 1 transparent.
        return image.pixelColor(x, y).alpha() < 0.01;
    }

    // Values between 0.01 and 0.99 count as neither opaque nor transparent, so a half-blended row
    // at the picture's edge fails whichever check is made on it.
    static bool IsTransparentAt(Magick::Image& image, ssize_t x, ssize_t y)
    {
        return image.pixelColor(x, y).alpha() > 0.99;
    }
};

// 400 x 200 in a 36 x 36 frame scales by 36 / 400 = 0.09 to 36 x 18, which leaves (36 - 18) / 2 =
// 9 clear rows on each side. The JPEG source has no transparency of its own, so its clear bands
// can only come from the framing.
TEST_F(HThumbnailTest, ModeZeroCentresThePictureInAFullFrame)
{
    for (const char* format : {"PNG", "JPEG", "GIF"}) {
        const std::string source = MakePicture(std::string("wide.") + format, 400, 200, format);
        const std::string thumb = scratch_.File(std::string("36x36-") + format + ".png");
        MakeThumbnail(source.c_str(), thumb.c_str(), 0, 36, 36);
        Magick::Image image = Load(thumb);
        EXPECT_EQ("PNG", image.magick()) << format;
        ASSERT_EQ(36u, image.columns()) << format;
        ASSERT_EQ(36u, image.rows()) << format;
        // 36 x 18 of picture from row 9 to row 26, clear bands above and below.
        for (ssize_t x : {0, 17, 35}) {
            EXPECT_TRUE(IsTransparentAt(image, x, 0)) << format;
            EXPECT_TRUE(IsTransparentAt(image, x, 8)) << format;
            EXPECT_TRUE(IsOpaqueAt(image, x, 9)) << format;
            EXPECT_TRUE(IsOpaqueAt(image, x, 18)) << format;
            EXPECT_TRUE(IsOpaqueAt(image, x, 26)) << format;
            EXPECT_TRUE(IsTransparentAt(image, x, 27)) << format;
            EXPECT_TRUE(IsTransparentAt(image, x, 35)) << format;
        }
        // The bounds are loose because scaling and JPEG compression may shift the red slightly.
        const Magick::ColorRGB middle = image.pixelColor(18, 18);
        EXPECT_GT(middle.red(), 0.9) << format;
        EXPECT_LT(middle.green(), 0.1) << format;
    }
}

// Mode 1 adds no frame: the thumbnail has the size of the scaled picture, and opaque opposite
// corners show that no clear border was added.
TEST_F(HThumbnailTest, OtherModesKeepThePictureSize)
{
    const std::string wide = MakePicture("wide.png", 400, 200, "PNG");
    const std::string tall = MakePicture("tall.jpg", 100, 300, "JPEG");
    // The smaller of the two ratios decides. For 400 x 200 in 36 x 10 these are 0.09 and 0.05,
    // giving 20 x 10; for 100 x 300 in 36 x 36 they are 0.36 and 0.12, giving 12 x 36.
    const struct {
        const std::string* source;
        int width, height;
        size_t columns, rows;
    } cases[] = {
        {&wide, 36, 36, 36, 18},
        {&tall, 36, 36, 12, 36},
        {&wide, 36, 10, 20, 10},
        {&wide, 800, 800, 800, 400},  // smaller pictures grow to fit
    };
    for (const auto& c : cases) {
        const std::string thumb = scratch_.File("fit.png");
        MakeThumbnail(c.source->c_str(), thumb.c_str(), 1, c.width, c.height);
        Magick::Image image = Load(thumb);
        EXPECT_EQ(c.columns, image.columns()) << c.width << "x" << c.height;
        EXPECT_EQ(c.rows, image.rows()) << c.width << "x" << c.height;
        EXPECT_TRUE(IsOpaqueAt(image, 0, 0));
        EXPECT_TRUE(IsOpaqueAt(image, static_cast<ssize_t>(c.columns) - 1, static_cast<ssize_t>(c.rows) - 1));
    }
}

// The source is a GIF throughout, so the JPEG and PNG results must come from the thumbnail's name,
// whose extension is matched without regard to case.
TEST_F(HThumbnailTest, OutputFormatFollowsTheExtension)
{
    const std::string source = MakePicture("pic.gif", 40, 20, "GIF");
    const struct {
        const char* name;
        const char* magick;
    } cases[] = {{"t.GIF", "GIF"}, {"t.jpeg", "JPEG"}, {"t.Jpg", "JPEG"}, {"t.png", "PNG"}};
    for (const auto& c : cases) {
        const std::string thumb = scratch_.File(c.name);
        MakeThumbnail(source.c_str(), thumb.c_str(), 1, 20, 20);
        EXPECT_EQ(c.magick, Load(thumb).magick()) << c.name;
    }
}

TEST_F(HThumbnailTest, DisabledWritesNothing)
{
    const std::string source = MakePicture("pic.png", 40, 20, "PNG");
    const std::string thumb = scratch_.File("36x36.png");
    // The third argument is the switch and the fourth the mode; the two calls differ only in the
    // switch.
    MakeThumbnailIf(source.c_str(), thumb.c_str(), 0, 0, 36, 36);
    EXPECT_FALSE(std::filesystem::exists(thumb));
    MakeThumbnailIf(source.c_str(), thumb.c_str(), 1, 0, 36, 36);
    EXPECT_EQ(36u, Load(thumb).columns());
}

TEST_F(HThumbnailTest, ReplacesAnExistingThumbnailWhole)
{
    const std::string source = MakePicture("pic.png", 40, 20, "PNG");
    const std::string thumb = scratch_.File("36x36.png");
    // The old content is no picture, so loading the file afterwards succeeds only if it was really
    // replaced.
    Put(thumb, std::string(100000, 'x'));
    MakeThumbnail(source.c_str(), thumb.c_str(), 0, 36, 36);
    EXPECT_EQ(36u, Load(thumb).columns());
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_))
        entries++;
    // The two entries are the source and the thumbnail.
    EXPECT_EQ(2u, entries);  // no temporary file left behind
}

// The library would read "%d", "[0]" and "png:" in a name as instructions;
// here they are plain characters of the file names.
TEST_F(HThumbnailTest, PathsAreTakenLiterally)
{
    MakePicture("src%d[0].png", 40, 20, "PNG");
    std::filesystem::create_directory(scratch_.File("gif:dir"));
    const std::string thumb = scratch_.File("gif:dir/t%03d[1].png");
    MakeThumbnail(scratch_.File("src%d[0].png").c_str(), thumb.c_str(), 1, 36, 36);
    ASSERT_TRUE(std::filesystem::is_regular_file(thumb));
    // The bytes are read directly, since Load would hand the name to the library and have it
    // interpreted. A PNG signature has the letters "PNG" at bytes 1 to 3.
    const std::string bytes = Get(thumb);
    EXPECT_EQ(0, bytes.compare(1, 3, "PNG"));
}

TEST_F(HThumbnailTest, RefusedInputs)
{
    const std::string png = MakePicture("pic.png", 40, 20, "PNG");
    const std::string bmp = MakePicture("pic.bmp", 40, 20, "BMP");
    const std::string wide = scratch_.File("wide.png");
    // One pixel high, so the area stays small and the side alone is out of range.
    Put(wide, PngClaiming(kMaxThumbnailSourceSide + 1, 1));
    const std::string large = scratch_.File("large.png");
    Put(large, PngClaiming(9000, 9000));  // each side allowed, the area not
    const std::string largeJpeg = scratch_.File("large.jpg");
    Put(largeJpeg, JpegClaiming(9000, 9000));
    const std::string largeGif = scratch_.File("large.gif");
    Put(largeGif, GifFrameClaiming(9000, 9000));
    const std::string cut = scratch_.File("cut.png");
    // 20 bytes end right after the width, before the height.
    Put(cut, Get(png).substr(0, 20));  // no complete header
    const std::string text = scratch_.File("note.png");
    // Drawing commands as text under a picture's name: the extension of the source must not be
    // enough to get it accepted.
    Put(text, "viewbox 0 0 10 10 fill red circle 5,5 5,1\n");
    const std::string huge = scratch_.File("huge.png");
    Put(huge, Get(png));
    // The file begins with a complete, valid PNG and is only padded at the end, so its size is the
    // one thing wrong with it.
    std::filesystem::resize_file(huge, static_cast<uintmax_t>(kMaxThumbnailSourceBytes) + 1);
    const std::string thumb = scratch_.File("out.png");

    const struct {
        const char* what;
        std::string source;
        std::string thumb;
        int width, height;
    } cases[] = {
        {"not a picture", text, thumb, 36, 36},
        {"a format that is not decoded", bmp, thumb, 36, 36},
        {"a side beyond the limit", wide, thumb, 36, 36},
        {"an area beyond the limit", large, thumb, 36, 36},
        {"a JPEG area beyond the limit", largeJpeg, thumb, 36, 36},
        {"a GIF frame beyond the limit", largeGif, thumb, 36, 36},
        {"a header cut short", cut, thumb, 36, 36},
        {"a file beyond the limit", huge, thumb, 36, 36},
        {"zero width", png, thumb, 0, 36},
        {"negative height", png, thumb, 36, -1},
        {"oversized frame", png, thumb, 36, kMaxThumbnailSourceSide + 1},
        {"unsupported thumbnail format", png, scratch_.File("out.svg"), 36, 36},
        {"no thumbnail extension", png, scratch_.File("out"), 36, 36},
    };
    for (const auto& c : cases) {
        try {
            MakeThumbnail(c.source.c_str(), c.thumb.c_str(), 0, c.width, c.height);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const HServerException& e) {
            EXPECT_EQ(ServerError::Failed, e.GetCode()) << c.what;
        }
        // Most cases share one thumbnail path, so a file written by one of them would also fail
        // the cases after it.
        EXPECT_FALSE(std::filesystem::exists(c.thumb)) << c.what;
    }
}

// Unlike the refusals above, which are an HServerException with the code Failed, these errors
// arrive as the exception types of the file layer and the picture library.
TEST_F(HThumbnailTest, FailuresOfFilesAndTheLibraryPropagate)
{
    const std::string thumb = scratch_.File("out.png");
    EXPECT_THROW(MakeThumbnail(scratch_.File("missing.png").c_str(), thumb.c_str(), 0, 36, 36), HFileException);

    // A sound header, but the pixels are cut off.
    const std::string broken = scratch_.File("broken.png");
    // 40 bytes hold the signature (8) and the whole header chunk (25), plus 7 bytes of the next
    // chunk. The size check can therefore pass, and the error comes from decoding.
    Put(broken, Get(MakePicture("whole.png", 40, 20, "PNG")).substr(0, 40));
    EXPECT_THROW(MakeThumbnail(broken.c_str(), thumb.c_str(), 0, 36, 36), HImageLibraryError);

    const std::string source = MakePicture("pic.png", 40, 20, "PNG");
    // The thumbnail's directory must already exist; missing parents are not created.
    EXPECT_THROW(MakeThumbnail(source.c_str(), scratch_.File("no/such/dir/t.png").c_str(), 0, 36, 36),
                 HFileException);
    EXPECT_FALSE(std::filesystem::exists(thumb));
}

}  // namespace
