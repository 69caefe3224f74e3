// The IMAP4 conversation of the receive client: tagged commands over the
// connection it extends, response reading and the parsing of the few
// responses the client needs (SEARCH ALL, FETCH of UID, RFC822.SIZE, the
// header and the whole message, STATUS MESSAGES).
//
// Tags come from one counter shared by every CImap of the process, so two
// sessions of one run never reuse a tag: the n-th command of the process is
// tagged "n-Tag ".
//
// Responses are outside input. ReadResponse reads until the line that begins
// with the current tag; literals ("{n}" at a line end, then n bytes) are
// skipped as data, so message text that happens to hold the tag cannot end a
// response early, and a literal larger than a file may hold is refused.
// Bytes read past the tagged line belong to the next response.
//
// A whole-message FETCH may carry the next message's FETCH in the same
// write (IMAP lets a client send a command before the last one's response
// is read): the server sends that message while the current one is stored.
// Responses are read in the order the commands went; any other command
// first reads and drops the response of a FETCH sent ahead that nobody
// took.
#pragma once

#include <cstdint>
#include <vector>

#include "core/HString.h"
#include "mailnet/CSocketIO.h"

class CImap : public CSocketIO {
public:
    // The connection's code for a refused LOGIN (also for a name or password
    // that cannot be sent).
    static constexpr int32_t kErrorLoginRefused = 80;
    // The code for a SEARCH or FETCH not answered with the tagged OK.
    static constexpr int32_t kErrorCommand = 15;
    // A literal may not be larger than a file: 2 GiB - 1 bytes.
    static constexpr uint32_t kMaxLiteral = 0x7FFFFFFF;
    // A message's announced size pre-sizes the receive buffer only up to this
    // much; a larger message grows it as its data arrives.
    static constexpr uint32_t kMaxReserve = 16 * 1024 * 1024;

    // Time-out 300000 ms.
    CImap();
    virtual ~CImap();

    // Stores host and port, connects; on success stores user name and
    // password for Login.
    bool Connect(const char* host, int port, const char* userName, const char* password);
    using CSocketIO::Connect;

    // Takes the next number of the process-wide counter; the tag text.
    const HString& NextTag();
    const HString& GetTag() const { return m_tag; }

    // Reads (appending) until a line that begins with the current tag and
    // ends in CR LF; before the first command (no tag) the first line ending
    // in CR LF completes it. The total length, or 0 (connection error set).
    uint32_t ReadResponse(bool log);
    // The tagged line of the last response is "<tag>OK ...".
    bool CheckOK() const;

    bool Login();
    bool Logout();
    bool LogoutIfLoggedIn();
    bool StartTLSCommand();
    // True when the response begins with an untagged line.
    bool Select(const char* mailbox);
    // The mailbox's UIDVALIDITY from the last SELECT; 0 when none was given.
    uint32_t GetUidValidity() const { return m_uidValidity; }
    // Select, then STATUS (MESSAGES); the message count, 0 on failure.
    int32_t Status(const char* mailbox);
    // The first count message numbers of SEARCH ALL into numbers.
    bool SearchAll(int32_t* numbers, int32_t count);
    // Sizes by position in numbers: > 0, -1 for a size that is not a
    // positive number, 0 when not reported.
    bool FetchSizes(int32_t* sizes, const int32_t* numbers, int32_t count);
    // SearchAll, then the UID of every message; texts[i] receives the UID of
    // numbers[i] (left empty when not reported; hasText[i] tells which).
    bool GetUIDs(int32_t* numbers, HString* texts, bool* hasText, int32_t count);
    // The header block of a message (BODY.PEEK[HEADER]): *text points into
    // the receive buffer, *size is the literal's declared size (0 without a
    // literal). Valid until the next read.
    bool FetchHeader(int32_t number, const char** text, uint32_t* size);
    // The whole message (BODY[] sets the seen flag, BODY.PEEK[] does not).
    // False when the response carries no literal (a refused FETCH): there
    // is no message to store. With nextNumber > 0 the FETCH of that message
    // (nextSize its announced size) goes out before this response is read;
    // the next FetchBody of that number and peek takes its response.
    bool FetchBody(int32_t number, int32_t messageSize, const char** text, uint32_t* size, bool peek,
                   int32_t nextNumber = 0, int32_t nextSize = 0);
    // A FETCH sent ahead whose response is not read yet.
    bool HasFetchAhead() const { return m_ahead.pending; }
    // Flags the messages at the given positions of numbers (numberCount
    // entries) deleted, then expunges. A position outside numbers refuses
    // the whole call before anything is sent.
    bool StoreDeleted(const int32_t* numbers, int32_t numberCount, const int* indexes, int count);
    bool Expunge();

    bool IsLoggedIn() const { return m_loggedIn; }
    // For tests: the counter's current value.
    static int32_t GetTagCounter();

private:
    uint32_t m_uidValidity = 0;
    bool SendText(const HString& command, bool log = true);
    // Sends a tagged command whose answer lists the mailbox (text without tag
    // and line end) and reads the answer; a refusal sets kErrorCommand.
    bool RunListCommand(const char* text);
    // After a response: the literal's text and declared size, reading more
    // (log as given) until the declared size is there.
    bool TakeLiteral(bool log, const char** text, uint32_t* size);
    // Reads a whole-message response (the message's clock by its size),
    // logging its FETCH line and header.
    bool ReadMessageResponse(int32_t messageSize);
    // Reads and drops the response of a FETCH sent ahead; the current tag
    // stays. False when it could not be read.
    bool SettleAhead();

    HString m_tag;
    HString m_userName;
    HString m_password;
    HString m_hostName;
    int32_t m_port = 143;
    bool m_loggedIn = false;
    // Of the last response: offset of the tagged line (-1: none), and of the
    // first literal (-1: none) with its declared size.
    int64_t m_tagLine = -1;
    int64_t m_literalStart = -1;
    uint32_t m_literalSize = 0;
    // A "* n FETCH" response line with a literal in the last response:
    // the line's extent (literals included) and its first literal.
    struct Fetched {
        int32_t number;
        uint32_t start;
        uint32_t end;
        uint32_t literal;
        uint32_t literalSize;
    };
    std::vector<Fetched> m_fetched;
    const Fetched* FindFetched(int32_t number) const;
    // The tagged line of the FETCH sent ahead, when it came within the
    // last response (-1: it did not).
    int64_t m_aheadDone = -1;
    int64_t m_aheadDoneEnd = 0;
    struct Ahead {
        HString tag;
        int32_t number = 0;
        int32_t size = 0;
        bool peek = false;
        bool pending = false;
    };
    Ahead m_ahead;
};
