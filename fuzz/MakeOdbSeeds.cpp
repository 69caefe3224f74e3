// Writes the seed files of the heap-file fuzz target into the folder named on
// the command line: a small sound database with every kind of stored
// container, and copies of it damaged the way broken files are (a record
// capacity far beyond the file, an OID-tree root level that cannot be, a last
// OID far beyond the records, a list whose member owns the list).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/HValue.h"
#include "objdb/HContainerList.h"
#include "objdb/HOdbDatabase.h"
#include "objdb/HRecord.h"
#include "objdb/HTarget.h"

namespace {

std::vector<char> Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void Poke32(std::vector<char>& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t Peek32(const std::vector<char>& bytes, size_t offset)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; i++)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    return value;
}

HValue Int(int32_t n)
{
    HValue v;
    v.SetInt(n);
    return v;
}

HValue Text(const char* text)
{
    HValue v;
    v.SetCString(text);
    return v;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s folder\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::string path = dir + "/sound.odb";
    std::filesystem::remove(path);
    uint32_t listOid = 0;
    uint32_t recordOid = 0;
    {
        HOdbDatabase db(4096);
        if (!db.Create(path.c_str(), 3)) {
            std::fprintf(stderr, "cannot create %s\n", path.c_str());
            return 1;
        }
        HTarget* root = db.GetRoot();
        root->SetProperty("Name", Text("seed"));
        root->SetProperty("Count", Int(3));
        auto* list = static_cast<HContainerList*>(db.CreateObject("List"));
        db.SetRootObject("list", list);
        for (int i = 0; i < 3; i++) {
            auto* member = static_cast<HTarget*>(db.CreateObject("Object"));
            list->AddTail(member);
            member->SetProperty("n", Int(i));
        }
        auto* inner = static_cast<HContainerList*>(db.CreateObject("List"));
        list->AddTail(inner);
        listOid = list->GetOID();
        auto* record = static_cast<HRecord*>(db.CreateObject("Record"));
        db.SetRootObject("record", record);
        record->SetField(1, Text("field one"));
        record->SetField(7, Int(7));
        recordOid = record->GetOID();
        auto* other = static_cast<HTarget*>(db.CreateObject("Object"));
        db.SetRootObject("other", other);
        other->SetRelation("members", db.CreateObject("Relation"), "owner", 2);
        db.Commit(0);
        db.Close();
    }
    const std::vector<char> sound = Read(path);
    uint32_t recordOffset = 0;
    uint32_t listOffset = 0;
    {
        HOdbDatabase db;
        if (!db.Open(path.c_str(), 1))
            return 1;
        recordOffset = static_cast<uint32_t>(db.GetTree().Lookup(recordOid));
        listOffset = static_cast<uint32_t>(db.GetTree().Lookup(listOid));
        db.Close();
    }
    const uint32_t treeHeader = Peek32(sound, 4);

    std::vector<char> bytes = sound;
    Poke32(bytes, recordOffset, 0x7FFFFFF0u);  // capacity
    Write(dir + "/huge-capacity.odb", bytes);

    bytes = sound;
    Poke32(bytes, treeHeader + 16, 5000);  // root level
    Write(dir + "/deep-tree.odb", bytes);

    bytes = sound;
    Poke32(bytes, treeHeader + 8, 0xFFFFFFF0u);  // last OID
    Write(dir + "/far-last-oid.odb", bytes);

    // The list's record: capacity, OID, class name "List" (length word 4,
    // flag word, text), then count and the member OIDs. Its last member
    // becomes the list itself, its first member the root object.
    bytes = sound;
    size_t at = listOffset + 8;
    uint32_t nameLength = Peek32(bytes, at) & 0xFFFF;
    at += 6 + nameLength;
    uint32_t count = Peek32(bytes, at);
    if (count >= 2) {
        Poke32(bytes, at + 4, 1);
        Poke32(bytes, at + 4 * count, listOid);
    }
    Write(dir + "/list-holds-itself.odb", bytes);
    std::printf("list %u at %u (%u members), record at %u, tree header at %u\n", listOid, listOffset, count,
                recordOffset, treeHeader);
    return 0;
}
