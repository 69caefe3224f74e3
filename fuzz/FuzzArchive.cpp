// Archived records in strict mode: the first byte picks a stored class, the
// rest is its archive as a record holds it after the class name. Reading may
// refuse a short or malformed archive with an error, never read past it.

#include <cstdint>
#include <memory>
#include <string>

#include "app/AppClasses.h"
#include "core/HDatabaseBuffer.h"
#include "core/HException.h"
#include "fuzz/FuzzSupport.h"
#include "objdb/HObjectRegister.h"
#include "objdb/HOdbDatabase.h"
#include "objdb/HPersist.h"
#include "server/StaticSetup.h"

namespace {

const char* const kClasses[] = {
    "Object",        "Items",        "Record",        "List",          "Relation",
    "DWordNode",     "DWordMap",     "DWordRelation", "DateNode",      "DateMap",
    "DateRelation",  "StringNode",   "StringMap",     "UniqueStringMap", "UniqueStringRelation",
    "TimeStampNode", "TimeStampMap", "TimeStampRelation", "TreeSet",   "RelationSet",
    "PostTreeSet",   "LRTemplateList", "LRTemplateRelation", "Users",  "User",
    "Groups",        "Group",
};

HOdbDatabase& Database()
{
    static HOdbDatabase db(4096);
    static const bool created = [] {
        RunStaticSetUp();
        RegisterAppClasses();
        const std::string path = lrfuzz::ScratchFile("archive.odb");
        lrfuzz::Check(db.Create(path.c_str(), 3), "scratch database");
        return true;
    }();
    (void)created;
    return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    HOdbDatabase& db = Database();
    const char* className = kClasses[data[0] % (sizeof(kClasses) / sizeof(kClasses[0]))];
    SetArchiveStrictMode(1);
    // An attached buffer reads the caller's bytes in place: a copy of exactly
    // the archive's size shows any read past it.
    std::unique_ptr<char[]> bytes(new char[size]);
    std::copy(data + 1, data + size, bytes.get());
    HDatabaseBuffer buffer;
    buffer.Attach(bytes.get(), static_cast<int32_t>(size - 1));
    std::unique_ptr<HPersist> object(CreateObjectByClassName(&db, className));
    if (object) {
        try {
            object->Read(buffer);
        } catch (const HException&) {
        }
    }
    SetArchiveStrictMode(0);
    return 0;
}
