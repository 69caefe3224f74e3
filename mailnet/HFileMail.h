// HFileMail: one stored raw mail file (an RFC 822 message as received or
// sent) as a script-visible object. Given the path of the file ("File"), it
// answers the top-level content headers, the text and HTML bodies, the part
// tree, the attachment parts and single header values, and writes a part's
// bytes to the HTTP response. The file is read whole on first need and
// parsed lazily.
//
// A missing or unreadable file makes the mail "unknown": properties answer
// empty, "Size" 0, no parts, nothing written; no exception. Only memory
// exhaustion while loading throws (HToolsException 2).
//
// As a collection the mail is empty by count, but its iterator and
// GetObjectByOID walk the leaf parts (parts without sub-parts) in depth-first
// order, so a template loop over the mail visits every leaf part.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/HByteBuffer.h"
#include "core/HString.h"
#include "core/HStringArray.h"
#include "core/HValue.h"
#include "mailnet/CMimeEntity.h"
#include "mailnet/HMailCore.h"
#include "mailnet/HMailPart.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HObject.h"

class HFile;

// Reads an open file whole into the entity (charset kind reset to 257, error
// cleared, header block found). HToolsException 2 when memory runs out; a
// failed read leaves the entity empty. length, when not negative, is the
// file's length as the caller knows it (it is not asked again).
void LoadMailSource(CMimeEntity& entity, HFile& file, int32_t length = -1);

class HFileMail : public HObject, public HMailCore, public HCollection, public HIterator {
public:
    // A callback of the part walks: false stops the walk.
    struct MultiPartFunctor {
        virtual ~MultiPartFunctor() = default;
        virtual bool operator()(HMailPart* part) = 0;
    };

    // Levels of the leaf iteration at most (as deep as every walk reads).
    static constexpr size_t kMaxSuspendedLevels = kMaxPartLevel;

    HFileMail();
    ~HFileMail() override;
    HFileMail(const HFileMail&) = delete;
    HFileMail& operator=(const HFileMail&) = delete;

    void SetFile(const char* path);
    // The same for a file that only this process reaches while it is read
    // and whose size the caller has just read: it is opened without share
    // markers, and neither loading it nor "Size" asks for its size again.
    void SetOwnFile(const char* path, int32_t size);
    const HString& GetFile() const { return m_file; }

    // Loads the file on first use; null when there is no path, the file
    // cannot be opened or it holds nothing.
    CMimeEntity* GetEntity() override;

    // Extracts the text and HTML bodies once; false (and tried again next
    // time) when neither is found.
    bool ExtractBodies();
    const HByteBuffer& GetTextBody() const { return m_textBody; }
    const HByteBuffer& GetHtmlBody() const { return m_htmlBody; }
    const HString& GetTextPath() const { return m_textPath; }
    const HString& GetHtmlPath() const { return m_htmlPath; }

    // The dotted paths of the parts used as bodies (emptied when no body can
    // be extracted).
    HStringArray& GetBodyPaths();

    // The direct parts of the mail (empty when it has none or cannot be read).
    HMailParts* GetParts();

    // "" gives the mail itself; "1.0.2", ".1.0.2" and "1..0.2" all name the
    // third sub-part of the first sub-part of the second top-level part. Null
    // for a malformed or out-of-range path.
    HObject* GetPartFromPath(const char* path);

    // Every leaf of the part tree (inline ones unless excludeInline), except
    // with useExclusions the paths listed in exclusions (none when null).
    HObject* GetAllAttachmentParts(int excludeInline, const HStringArray* exclusions, int useExclusions);

    // The index-th leaf part in depth-first order, or null.
    HMailPart* FindLeaf(int index);

    // The parts nested too deep to be read (below level kMaxPartLevel): 0
    // for a mail read whole. Script property "PartsLeftOut".
    int CountPartsLeftOut();

    // The first header of that name decoded (addressFlag 1 for address
    // headers), as a string value; the empty value when missing or empty.
    HValue GetHeaderValue(const char* name, int addressFlag);
    // Its raw text (not decoded, folded lines kept), or the empty value.
    HValue GetRawHeader(const char* name);

    // Forgets the parts, the iteration and the loaded source so that the next
    // access reloads the file; keeps the path, the bodies and the
    // classification.
    void Reset();

    // The "CharSet" answer: the preset or detected charset, else the
    // charset parameter of the content type (of the first leaf for a
    // multipart mail).
    HString GetCharsetName();

    // HObject
    void* GetInterface(int kind) override;
    const HValue& GetProperty(const char* name) override;
    int SetProperty(const char* name, const HValue& value) override;
    void SetPropertyString(const char* name, const HString& value) override;
    void SetPropertyCString(const char* name, const char* text) override;
    void SetPropertyText(const char* name, const char* text, int length) override;
    HObject* GetObject(const char* name) override;
    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    // HCollection: empty by count; index and iteration over the leaves.
    HObject* GetObjectByOID(uint32_t index) override;
    HIterator* GetIterator() override;

    // HIterator
    int HasNext() override;
    HObject* GetNext() override;

private:
    // Walks the leaves below parts; with excluded, only those whose path is
    // not in it (a set, so that a mail of many parts with as many body paths
    // is walked in linear time).
    bool WalkAttachments(HMailParts* parts, const HString& parentPath, int depth, int excludeInline,
                         const std::unordered_set<std::string>* excluded, MultiPartFunctor& functor);
    void SetText(const char* name, const char* text, int length);

    HMailParts m_parts;
    HMailPart* m_currentLeaf = nullptr;
    HIterator* m_currentLevel = nullptr;
    std::vector<HIterator*> m_suspendedLevels;
    HMailPartTmpList m_attachments;
    HString m_file;
    int32_t m_ownFileSize = -1;  // SetOwnFile's size; -1 for SetFile
    std::unique_ptr<CMimeEntity> m_source;
    HByteBuffer m_textBody;
    HByteBuffer m_htmlBody;
    HString m_textPath;
    HString m_htmlPath;
    int32_t m_bodiesDone = 0;
    HStringArray m_bodyPaths;
    HValue m_result;
};
