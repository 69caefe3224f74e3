#include "batch/SyncFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "batch/PropertyNames.h"
#include "core/HCSVFile.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HObject.h"
#include "platform/PlatformError.h"

const char kRootOrganizationId[] = "7532782697181632512";

namespace {

// Fixed for good: the service stores the codes it was given and hands them
// back in the id map.
constexpr const char kGeneratedCodePrefix[] = "__lr@5C2E9A4F17B03D68E1A94C7B20F6D835@";
static_assert(sizeof(kGeneratedCodePrefix) - 1 == 38, "the generated code prefix has 38 characters");

template <class F>
void ForEachMember(HObject* list, F visit)
{
    for (HObject* member : GetCollectionMembers(list))
        visit(member);
}

[[noreturn]] void ThrowWriteFailure(int error) { ThrowSyncFileFailure(PlatformFileErrorCause(error)); }

}  // namespace

void ThrowSyncFileFailure(int cause)
{
    if (cause == 11 || cause == 12)
        throw HServerException(ServerError::FileBusy, __FILE__, __LINE__);
    if (cause == 13)
        throw HServerException(ServerError::DiskFull, __FILE__, __LINE__);
    throw HToolsException(ToolsError::BadStoredData, __FILE__, __LINE__);
}

const char* GetGeneratedCodePrefix() { return kGeneratedCodePrefix; }

HString GetOrganizationCode(HObject* group)
{
    HString code = PropertyString(group, BatchProp::Code);
    if (code.IsEmpty())
        code.Format("%s%u", kGeneratedCodePrefix, group->GetOID());
    return code;
}

uint32_t ParseGeneratedCode(const char* code)
{
    const size_t prefix = sizeof(kGeneratedCodePrefix) - 1;
    if (code == nullptr || std::strncmp(code, kGeneratedCodePrefix, prefix) != 0)
        return 0;
    // Leading digits only, and none beyond the id range: a longer number
    // must not wrap round to the id of some other group.
    uint64_t id = 0;
    for (const char* p = code + prefix; *p >= '0' && *p <= '9'; ++p) {
        id = id * 10 + static_cast<uint64_t>(*p - '0');
        if (id > UINT32_MAX)
            return 0;
    }
    return static_cast<uint32_t>(id);
}

int CompareServiceIds(const char* a, const char* b)
{
    const size_t lengthA = std::strlen(a != nullptr ? a : "");
    const size_t lengthB = std::strlen(b != nullptr ? b : "");
    if (lengthA != lengthB)
        return lengthA < lengthB ? -1 : 1;
    return lengthA == 0 ? 0 : std::memcmp(a, b, lengthA);
}

void AppendCsvRow(HString& out, const std::vector<HString>& fields)
{
    for (size_t i = 0; i < fields.size(); ++i) {
        HString field(fields[i]);
        HCSVWriter::QuoteField(field);
        if (i != 0)
            out += ",";
        out += field;
    }
    out += "\r\n";
}

void BuildSyncExport(SyncExportKind kind, HObject* users, HObject* groups, HString& out)
{
    out.Release();
    if (kind == kExportOrganizations) {
        ForEachMember(groups, [&out](HObject* group) {
            AppendCsvRow(out, {GetOrganizationCode(group), PropertyString(group, BatchProp::Name), HString(), HString(),
                               HString("*"), HString(), HString()});
        });
        return;
    }
    int32_t row = 0;
    ForEachMember(users, [&](HObject* user) {
        std::vector<HString> fields;
        if (kind == kExportRelations) {
            fields.push_back(PropertyString(user, BatchProp::Account));
            ForEachMember(user->GetObject("Groups"), [&fields](HObject* group) {
                fields.push_back(GetOrganizationCode(group));
                fields.emplace_back();
            });
        } else {
            fields.resize(28);
            fields[0] = PropertyString(user, BatchProp::Account);
            fields[1] = PropertyString(user, BatchProp::Name);
            fields[2] = "*";
            fields[4] = "1";
            fields[5] = PropertyString(user, BatchProp::LastName);
            fields[6] = PropertyString(user, BatchProp::FirstName);
            fields[13] = PropertyString(user, BatchProp::Mail);
            fields[14] = PropertyString(user, BatchProp::Tel);
            fields[22].Format("%d", ++row);
            fields[26] = PropertyString(user, BatchProp::Name_md5);
        }
        AppendCsvRow(out, fields);
    });
}

void WriteSyncExportFile(const char* path, const HString& bytes, int mode)
{
    HString temporary;
    int fd = -1;
    // A name nobody can have made beforehand: O_EXCL refuses an existing
    // file or link, so the new content never goes anywhere but here.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary.Format("%s.%d.%d.tmp", path, static_cast<int>(getpid()), attempt);
        fd = open(temporary.GetText(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            ThrowWriteFailure(errno);
    }
    if (fd < 0)
        ThrowWriteFailure(EEXIST);
    // The new file gets mode less the process umask, which the program
    // sets at start: never more than the caller allows, nor than any other
    // file the program makes.
    int error = 0;
    const char* data = bytes.GetText();
    size_t left = static_cast<size_t>(bytes.GetLength());
    while (error == 0 && left > 0) {
        const ssize_t written = write(fd, data, left);
        if (written < 0) {
            if (errno != EINTR)
                error = errno;
            continue;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    // rename replaces a link at path by the file itself; it never follows it.
    if (error == 0 && rename(temporary.GetText(), path) != 0)
        error = errno;
    if (error != 0) {
        unlink(temporary.GetText());
        ThrowWriteFailure(error);
    }
}
