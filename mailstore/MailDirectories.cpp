/*
 * Works out the plain-file folders of a mail or form application and makes them on disk as it
 * hands out their paths. The public getters pass a name maker to MakeMailSubDir, which joins its
 * result to the application's own folder; MakeTwoLevels then creates both levels and returns the
 * path either whole or relative to the file root. GetMailSourcePath stands apart: it only writes
 * text and touches no disk.
 */
#include "mailstore/MailDirectories.h"

#include "core/FileSystem.h"
#include "core/HException.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "system/SystemDirectories.h"

namespace {

// "<user data directory>lr/<kind>" without a trailing separator.
HString RootOf(const char* kind)
{
    // The two parts are joined without a slash, so the user data directory must end with its own
    // separator.
    HString root;
    root.Format("%s%s", GetUserDataDirectory().GetText(), kind);
    return root;
}

void MakeLevel(const HString& path)
{
    // A folder that already exists is accepted as it is, so repeated calls do no harm.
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
    // The relative form leaves out the file root; the folders are made in both cases.
    if (absolute)
        out = path;
    else
        out.Format("%s/%s", first.GetText(), second.GetText());
}

}  // namespace

bool HMailApplication::MakeMailSourceDirName(uint32_t mid, HString& out)
{
    // A bucket spans 10000 MIDs: 0 to 9999 go to bucket 1, and MID 25000 gives 25000 / 10000 + 1 =
    // 3.
    MakeNumberedName(out, "m", aid, "-", mid / 10000 + 1);
    return true;
}

void HMailApplication::GetMailSourcePath(uint32_t mid, HString& out)
{
    // <root>lr/file/mail<N>/m<N>-<folder>/<MID> (MakeMailDirName,
    // MakeMailSourceDirName) in one step: a search sets it for every mail.
    const int32_t app = static_cast<int32_t>(aid);
    // This repeats the layout that MakeMailSourceDirName builds, so both must change together. MID
    // 25000 of application 3 ends in "lr/file/mail3/m3-3/25000".
    out.Format("%slr/file/mail%d/m%d-%d/%d", GetUserDataDirectory().GetText(), app, app,
               static_cast<int32_t>(mid / 10000 + 1), static_cast<int32_t>(mid));
}

bool HMailApplication::MakeReceivedFileDirName(uint32_t dbid, HString& out) { return MakeReceivedDBName(dbid, out); }

bool HMailApplication::MakeSentFileDirName(uint32_t dbid, HString& out) { return MakeSentDBName(dbid, out); }

// mail<N>/<second> with second built by makeName from the number.
static void MakeMailSubDir(HMailApplication& mailApp, uint32_t number,
                           bool (HMailApplication::*makeName)(uint32_t, HString&), HString& out, bool absolute)
{
    HString app;
    HString second;
    mailApp.MakeMailDirName(app);
    (mailApp.*makeName)(number, second);
    MakeTwoLevels(app, second, out, absolute);
}

void HMailApplication::GetMailSourceDir(uint32_t mid, HString& out, bool absolute)
{
    MakeMailSubDir(*this, mid, &HMailApplication::MakeMailSourceDirName, out, absolute);
}

void HMailApplication::GetReceivedFileDir(uint32_t dbid, HString& out, bool absolute)
{
    MakeMailSubDir(*this, dbid, &HMailApplication::MakeReceivedFileDirName, out, absolute);
}

void HMailApplication::GetSentFileDir(uint32_t dbid, HString& out, bool absolute)
{
    MakeMailSubDir(*this, dbid, &HMailApplication::MakeSentFileDirName, out, absolute);
}

// Asking has a side effect: GetMailSourceDir makes the bucket folder even when the mail has no
// source file.
bool HMailApplication::IsMailSource(uint32_t mid)
{
    HString dir;
    GetMailSourceDir(mid, dir, true);
    HString path;
    path.Format("%s/%d", dir.GetText(), static_cast<int32_t>(mid));
    return IsFile(path.GetText());
}

void HMailApplication::MakeMailFileDir(HString& out)
{
    HString app;
    MakeMailDirName(app);
    out.Format("%s%s/%s", GetUserDataDirectory().GetText(), "lr/file", app.GetText());
    MakeLevel(out);
}

void HMailApplication::MakeMailStagingDir(HString& out)
{
    // The staging root is made before the application's folder, one level at a time.
    MakeLevel(RootOf("lr/dlsrc"));
    HString app;
    MakeMailDirName(app);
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
