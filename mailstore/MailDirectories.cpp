#include "mailstore/MailDirectories.h"

#include "core/FileSystem.h"
#include "core/HException.h"
#include "mailstore/MailDatabases.h"
#include "system/SystemDirectories.h"

namespace {

// "<user data directory>lr/<kind>" without a trailing separator.
HString RootOf(const char* kind)
{
    HString root;
    root.Format("%s%s", GetUserDataDirectory().GetText(), kind);
    return root;
}

void MakeLevel(const HString& path)
{
    if (!IsDirectory(path.GetText()) && !CreateDirectories(path.GetText(), true))
        throw HLRException(LrError::FolderNotCreated, __FILE__, __LINE__);
}

// Makes file root / first / second level by level; out as asked.
void MakeTwoLevels(const HString& first, const HString& second, HString& out, bool absolute)
{
    const HString root = RootOf("lr/file");
    HString path;
    path.Format("%s/%s", root.GetText(), first.GetText());
    MakeLevel(path);
    path.Append("/");
    path.Append(second.GetText());
    MakeLevel(path);
    if (absolute)
        out = path;
    else
        out.Format("%s/%s", first.GetText(), second.GetText());
}

}  // namespace

bool MakeMailSourceDirName(uint32_t aid, uint32_t mid, HString& out)
{
    MakeNumberedName(out, "m", aid, "-", mid / 10000 + 1);
    return true;
}

void GetMailSourcePath(uint32_t aid, uint32_t mid, HString& out)
{
    // <root>lr/file/mail<N>/m<N>-<folder>/<MID> (MakeMailDirName,
    // MakeMailSourceDirName) in one step: a search sets it for every mail.
    const int32_t app = static_cast<int32_t>(aid);
    out.Format("%slr/file/mail%d/m%d-%d/%d", GetUserDataDirectory().GetText(), app, app,
               static_cast<int32_t>(mid / 10000 + 1), static_cast<int32_t>(mid));
}

bool MakeReceivedFileDirName(uint32_t aid, uint32_t dbid, HString& out) { return MakeReceivedDBName(aid, dbid, out); }

bool MakeSentFileDirName(uint32_t aid, uint32_t dbid, HString& out) { return MakeSentDBName(aid, dbid, out); }

// mail<N>/<second> with second built by makeName from the number.
static void MakeMailSubDir(uint32_t aid, uint32_t number, bool (*makeName)(uint32_t, uint32_t, HString&),
                           HString& out, bool absolute)
{
    HString app;
    HString second;
    MakeMailDirName(aid, app);
    makeName(aid, number, second);
    MakeTwoLevels(app, second, out, absolute);
}

void GetMailSourceDir(uint32_t aid, uint32_t mid, HString& out, bool absolute)
{
    MakeMailSubDir(aid, mid, MakeMailSourceDirName, out, absolute);
}

void GetReceivedFileDir(uint32_t aid, uint32_t dbid, HString& out, bool absolute)
{
    MakeMailSubDir(aid, dbid, MakeReceivedFileDirName, out, absolute);
}

void GetSentFileDir(uint32_t aid, uint32_t dbid, HString& out, bool absolute)
{
    MakeMailSubDir(aid, dbid, MakeSentFileDirName, out, absolute);
}

bool IsMailSource(uint32_t aid, uint32_t mid)
{
    HString dir;
    GetMailSourceDir(aid, mid, dir, true);
    HString path;
    path.Format("%s/%d", dir.GetText(), static_cast<int32_t>(mid));
    return IsFile(path.GetText());
}

void MakeMailFileDir(uint32_t aid, HString& out)
{
    HString app;
    MakeMailDirName(aid, app);
    out.Format("%s%s/%s", GetUserDataDirectory().GetText(), "lr/file", app.GetText());
    MakeLevel(out);
}

void MakeMailStagingDir(uint32_t aid, HString& out)
{
    MakeLevel(RootOf("lr/dlsrc"));
    HString app;
    MakeMailDirName(aid, app);
    out.Format("%s/%s", RootOf("lr/dlsrc").GetText(), app.GetText());
    MakeLevel(out);
}

bool MakeFormFileDir(uint32_t formId, uint32_t bucket, HString& out)
{
    HString app;
    HString dir;
    app.Format("%s%d", "form", static_cast<int32_t>(formId));
    dir.Format("%s%d%s%d", "f", static_cast<int32_t>(formId), "-", static_cast<int32_t>(bucket));
    MakeTwoLevels(app, dir, out, false);
    return true;
}
