/*
 * Finds the media type of a file from the extension of its name. The data is a set of constant
 * tables, one for each major type, listed in kMajorTypes, and LookupMediaType scans them in that
 * order until an extension matches. HContentType::SetFromFileName cuts the extension from the
 * name, asks LookupMediaType and falls back to application/octet-stream when there is no match. An
 * object therefore ends up either cleared, with set at 0, or with a complete type and set at 1.
 */
#include "script/HContentType.h"

#include <cstring>

#include "core/TextUtils.h"

namespace {

// One extension, written without its dot, and the subtype it stands for. A subtype with several
// extensions has a row for each, as "html" and "htm" do.
struct MediaTypeRow {
    const char* subtype;
    const char* extension;
};

// Joins a major type to its table. The count is kept beside the pointer because the tables have no
// end mark.
struct MajorType {
    const char* type;
    const MediaTypeRow* rows;
    size_t count;
};

const MediaTypeRow kText[] = {
    {"plain", "txt"},     {"html", "html"},      {"html", "htm"},       {"xml", "xml"},
    {"xml", "xsl"},       {"richtext", "rtx"},   {"x-sgml", "sgml"},    {"x-sgml", "sgm"},
    {"css", "css"},       {"x-vcard", "vcf"},    {"calendar", "vcs"},
};

const MediaTypeRow kMessage[] = {
    {"rfc822", "eml"},
};

const MediaTypeRow kImage[] = {
    {"gif", "gif"},
    {"jpeg", "jpeg"},
    {"jpeg", "jpg"},
    {"jpeg", "jpe"},
    {"png", "png"},
    {"pjpeg", "pjpeg"},
    {"tiff", "tiff"},
    {"tiff", "tif"},
    {"bmp", "bmp"},
    {"x-xbitmap", "xbm"},
    {"x-xpixmap", "xpm"},
    {"x-jg", "art"},
    {"x-cmu-raster", "ras"},
    {"x-portable-anymap", "pnm"},
    {"x-portable-bitmap", "pbm"},
    {"x-portable-graymap", "pgm"},
    {"x-portable-pixmap", "ppm"},
    {"x-rgb", "rgb"},
    {"x-xwindowdump", "xwd"},
};

const MediaTypeRow kApplication[] = {
    {"msword", "doc"},
    {"msword", "dot"},
    {"vnd.ms-excel", "xls"},
    {"vnd.ms-powerpoint", "ppt"},
    {"vnd.ms-powerpoint", "pps"},
    {"vnd.ms-powerpoint", "pot"},
    {"vnd.ms-project", "mpp"},
    {"vnd.ms-access", "mdb"},
    {"pdf", "pdf"},
    {"x-js-taro", "jtd"},
    {"rtf", "rtf"},
    {"vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
    {"vnd.ms-word.document.macroEnabled.12", "docm"},
    {"vnd.openxmlformats-officedocument.wordprocessingml.template", "dotx"},
    {"vnd.ms-word.template.macroEnabled.12", "dotm"},
    {"vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
    {"vnd.ms-excel.sheet.macroEnabled.12", "xlsm"},
    {"vnd.openxmlformats-officedocument.spreadsheetml.template", "xltx"},
    {"vnd.ms-excel.template.macroEnabled.12", "xltm"},
    {"vnd.ms-excel.sheet.binary.macroEnabled.12", "xlsb"},
    {"vnd.ms-excel.addin.macroEnabled.12", "xlam"},
    {"vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
    {"vnd.ms-powerpoint.presentation.macroEnabled.12", "pptm"},
    {"vnd.openxmlformats-officedocument.presentationml.template", "potx"},
    {"vnd.ms-powerpoint.template.macroEnabled.12", "potm"},
    {"vnd.ms-powerpoint.addin.macroEnabled.12", "ppam"},
    {"vnd.openxmlformats-officedocument.presentationml.slideshow", "ppsx"},
    {"vnd.ms-powerpoint.slideshow.macroEnabled.12", "ppsm"},
    {"vnd.openxmlformats-officedocument.presentationml.slide", "sldx"},
    {"vnd.ms-powerpoint.slide.macroEnabled.12", "sldm"},
    {"vnd.ms-officetheme", "thmx"},
    {"x-msdownload", "exe"},
    {"x-zip-compressed", "zip"},
    {"x-gzip", "gz"},
    {"x-compress", "z"},
    {"x-compressed", "tgz"},
    {"x-tar", "tar"},
    {"x-gtar", "gtar"},
    {"x-stuffit", "sit"},
    {"postscript", "ai"},
    {"postscript", "eps"},
    {"postscript", "ps"},
    {"x-netcdf", "cdf"},
    {"x-netcdf", "nc"},
    {"fractals", "fif"},
    {"mac-binhex40", "hqx"},
    {"mac-compactpro", "cpt"},
    {"x-perl", "pl"},
    {"x-javascript", "js"},
    {"x-tex", "tex"},
    {"x-latex", "latex"},
    {"x-dvi", "dvi"},
    {"x-troff-man", "man"},
    {"x-director", "dcr"},
    {"x-director", "dir"},
    {"x-director", "dxr"},
    {"x-shockwave-flash", "swf"},
    {"vnd.fujixerox.docuworks", "xdw"},
    {"vnd.fujixerox.docuworks.binder", "xbd"},
};

// The extension "mpeg" stands here and in the video table. This table is searched first, so "mpeg"
// gives audio/mpeg, while "mpg", found in the video table alone, gives video/mpeg.
const MediaTypeRow kAudio[] = {
    {"basic", "au"},          {"basic", "snd"},    {"midi", "mid"},     {"midi", "midi"},
    {"midi", "rmi"},          {"x-aiff", "aif"},   {"x-aiff", "aifc"},  {"x-aiff", "aiff"},
    {"x-pn-realaudio", "ra"}, {"x-pn-realaudio", "ram"}, {"x-wav", "wav"}, {"mpeg", "mpeg"},
    {"mpeg", "mp2"},          {"mpeg", "mp3"},
};

const MediaTypeRow kVideo[] = {
    {"mpeg", "mpeg"},      {"mpeg", "mpg"},       {"mpeg", "mpe"}, {"mpeg", "mpa"},
    {"mpeg", "m1v"},       {"quicktime", "qt"},   {"quicktime", "mov"}, {"avi", "avi"},
    {"vdo", "vdo"},        {"x-sgi-movie", "movie"},
};

const MediaTypeRow kModel[] = {
    {"vrml", "wrl"},
    {"vrml", "vrml"},
};

// The count is worked out from the array itself, so a row added to a table needs no other change.
// The argument must be an array; with a pointer the division would give a wrong count.
#define LR_MAJOR(name, rows) {name, rows, sizeof(rows) / sizeof(rows[0])}

// Searched in this order: a row of an earlier major type wins.
const MajorType kMajorTypes[] = {
    LR_MAJOR("text", kText),   LR_MAJOR("message", kMessage), LR_MAJOR("image", kImage),
    LR_MAJOR("application", kApplication), LR_MAJOR("audio", kAudio), LR_MAJOR("video", kVideo),
    LR_MAJOR("model", kModel),
};

#undef LR_MAJOR

}  // namespace

// Both results are set on each path: to the matching row, or to empty texts when the extension is
// null, empty or unknown. A caller thus never keeps values from an earlier lookup.
bool LookupMediaType(const char* extension, HString& type, HString& subtype)
{
    if (extension != nullptr && extension[0] != '\0') {
        for (const MajorType& major : kMajorTypes) {
            for (size_t i = 0; i < major.count; i++) {
                // Letter case is ignored, so "JPG" finds the row of "jpg".
                if (CompareNoCase(major.rows[i].extension, extension) == 0) {
                    type = major.type;
                    subtype = major.rows[i].subtype;
                    return true;
                }
            }
        }
    }
    type = "";
    subtype = "";
    return false;
}

void HContentType::Clear()
{
    type = "";
    subtype = "";
    extension = "";
    set = 0;
}

void HContentType::SetFromFileName(const char* fileName)
{
    // Copied first: the name may be one of our own texts.
    const HString name(fileName);
    // An empty name stops after this, leaving all texts empty and set at 0.
    Clear();
    if (name.IsEmpty())
        return;
    // A name that is not empty counts as set, even if its extension turns out to be unknown.
    set = 1;
    // The last dot decides: "a.tar.gz" has the extension "gz" and becomes application/x-gzip. A
    // name without a dot, or one that ends in a dot, has no extension.
    const char* dot = std::strrchr(name.GetText(), '.');
    if (dot != nullptr && dot[1] != '\0') {
        extension = dot + 1;
        if (LookupMediaType(extension.GetText(), type, subtype))
            return;
    }
    // An unknown extension is dropped here, so a text left in extension means that a row was
    // found. LookupMediaType has emptied the type and subtype by then, which is why both are
    // filled in again.
    extension = "";
    type = "application";
    subtype = "octet-stream";
}
