// Damaged heap files (".odb"): opened read-only, every object loaded and every
// collection walked; opened for writing, every list removed (members that
// own their list included); and walked by the repair loader. A damaged file
// may be refused with an error, never crash, hang or allocate without bound.

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/AppClasses.h"
#include "core/HException.h"
#include "fuzz/FuzzSupport.h"
#include "objdb/HCollection.h"
#include "objdb/HContainerList.h"
#include "objdb/HDatabaseLoader.h"
#include "objdb/HIterator.h"
#include "objdb/HObject.h"
#include "objdb/HOdbDatabase.h"
#include "objdb/HPersist.h"
#include "server/StaticSetup.h"

namespace {

// Enough OIDs to reach every object of a seed; a damaged header may claim
// billions.
constexpr uint32_t kMaxOids = 256;
constexpr int kMaxWalk = 1000;

void Walk(HObject* object)
{
    auto* collection = static_cast<HCollection*>(object->GetInterface(kInterfaceCollection));
    if (collection == nullptr)
        return;
    collection->GetCount();
    HIterator* it = collection->GetIterator();
    for (int i = 0; it != nullptr && i < kMaxWalk && it->HasNext(); i++)
        it->GetNext();
}

void ReadEverything(const std::string& path)
{
    HOdbDatabase db;
    try {
        if (!db.Open(path.c_str(), 1))
            return;
        db.LoadRoot();
        uint32_t last = db.GetLastOID();
        for (uint32_t oid = 1; oid <= last && oid <= kMaxOids; oid++) {
            try {
                if (HPersist* object = db.LoadObject(oid))
                    Walk(object);
            } catch (const HException&) {
            }
        }
    } catch (const HException&) {
    }
    try {
        db.Close();
    } catch (const HException&) {
    }
}

void RemoveLists(const std::string& path)
{
    HOdbDatabase db;
    try {
        if (!db.Open(path.c_str(), 3))
            return;
        db.LoadRoot();
        uint32_t last = db.GetLastOID();
        for (uint32_t oid = 1; oid <= last && oid <= kMaxOids; oid++) {
            try {
                if (auto* list = dynamic_cast<HContainerList*>(db.LoadObject(oid)))
                    list->Remove();
            } catch (const HException&) {
            }
        }
    } catch (const HException&) {
    }
    try {
        db.Close();  // nothing was committed: the file stays as it was
    } catch (const HException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool setUp = (RunStaticSetUp(), RegisterAppClasses(), true);
    (void)setUp;
    const std::string path = lrfuzz::ScratchFile("damaged.odb");
    std::error_code ignored;
    std::filesystem::remove(path + ".mrr", ignored);
    lrfuzz::WriteFile(path, data, size);

    ReadEverything(path);
    RemoveLists(path);
    lrfuzz::WriteFile(path, data, size);
    try {
        HOdbDatabaseLoader loader;
        loader.Run(path.c_str(), HDatabaseLoader::kFlagTestLoad);
    } catch (const HException&) {
    }
    return 0;
}
