// IMAP responses: a server on 127.0.0.1 answers each command of a session
// (login, select, status, search, fetches, store, expunge, logout) with the
// next piece of the input (pieces end at a NUL byte; "$T" stands for the tag
// of the command answered) and closes when the pieces run out or the client
// says nothing more.

#include <poll.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/HException.h"
#include "fuzz/FuzzSupport.h"
#include "mailnet/CImap.h"
#include "platform/PlatformSocket.h"

namespace {

using namespace platform;

std::vector<std::string> Pieces(const uint8_t* data, size_t size)
{
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0)
            pieces.emplace_back();
        else
            pieces.back() += static_cast<char>(data[i]);
    }
    return pieces;
}

// The next command line, or false when the client sends none in time.
bool ReadCommand(int socket, std::string& line)
{
    line.clear();
    for (;;) {
        pollfd wait{socket, POLLIN, 0};
        if (poll(&wait, 1, 50) <= 0)
            return false;
        char c = 0;
        if (SocketReceive(socket, &c, 1) != 1)
            return false;
        if (c == '\n')
            return true;
        if (line.size() < 4096)
            line += c;
    }
}

void Serve(int listening, std::vector<std::string> pieces)
{
    int socket = SocketAccept(listening, 2000);
    if (socket < 0)
        return;
    std::string line;
    for (std::string& piece : pieces) {
        if (!ReadCommand(socket, line))
            break;
        std::string tag = line.substr(0, line.find(' '));
        for (size_t at = piece.find("$T"); at != std::string::npos; at = piece.find("$T", at + tag.size()))
            piece.replace(at, 2, tag);
        if (SocketSend(socket, piece.data(), piece.size()) != static_cast<long>(piece.size()))
            break;
    }
    SocketShutdown(socket);
    SocketClose(socket);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static uint16_t port = 0;
    static const int listening = SocketListenLoopback(&port);
    if (listening < 0)
        return 0;
    std::thread server(Serve, listening, Pieces(data, size));
    try {
        CImap imap;
        imap.SetTimeout(2000);
        if (imap.Connect("127.0.0.1", port, "user", "secret")) {
            int32_t numbers[8] = {};
            int32_t sizes[8] = {};
            HString texts[8];
            bool hasText[8] = {};
            const char* text = nullptr;
            uint32_t length = 0;
            const int indexes[2] = {0, 1};
            if (imap.Login()) {
                imap.Select("INBOX");
                imap.Status("INBOX");
                imap.SearchAll(numbers, 8);
                imap.FetchSizes(sizes, numbers, 8);
                imap.GetUIDs(numbers, texts, hasText, 8);
                imap.FetchHeader(1, &text, &length);
                imap.FetchBody(1, 100, &text, &length, true);
                // The second message's FETCH sent ahead, then taken.
                imap.FetchBody(1, 100, &text, &length, false, 2, 100);
                imap.FetchBody(2, 100, &text, &length, false);
                imap.StoreDeleted(numbers, 8, indexes, 2);
                imap.Expunge();
            }
            imap.LogoutIfLoggedIn();
        }
    } catch (const HException&) {
    }
    server.join();
    return 0;
}
