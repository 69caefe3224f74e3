// Turns: first come, first served waits for a shared file between processes.
//
// A process that is about to wait for a file's lock takes a ticket in the
// file's turn file first and waits until every earlier ticket that stands
// in its way has ended: a writer's turn comes when all earlier tickets have
// ended, a reader's when all earlier writers' tickets have ended (readers
// that queued together go on together). The file lock itself is taken only
// then, so the order in which waiters get the lock is the order in which
// they arrived, whatever the kernel's or the database library's own wake-up
// order: a stream of readers cannot keep a writer out, nor a stream of
// writers a reader.
//
// Layout of a turn file (every lock an open-file-description lock, so that
// it belongs to one open, conflicts between two opens of one process as
// between two processes, and vanishes when the open closes or the process
// dies: a killed waiter or holder never blocks the queue):
//
// | offset        | content                                              |
// |---------------|------------------------------------------------------|
// | 0 .. 7        | the next ticket number, uint64 in host byte order;   |
// |               | a write lock on these bytes guards taking a ticket   |
// | 2^32 + n      | ticket n's byte: a write lock for a writer, a read   |
// |               | lock for a reader, held from Take to Release         |
//
// A file shorter than 8 bytes counts as next ticket 0. Waiting polls (with
// short sleeps) instead of blocking in the kernel, so that every wait ends
// within its caller's window.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

class LockTurn {
public:
    LockTurn() = default;
    ~LockTurn() { Release(); }
    LockTurn(const LockTurn&) = delete;
    LockTurn& operator=(const LockTurn&) = delete;

    // The turn file in directory for the file at path: named after the
    // file's device and inode, so that every name of the file shares one
    // queue. Empty when the file cannot be looked at.
    static std::string PathFor(const char* directory, const char* path);
    // The same for a file whose device and inode the caller looked up.
    static std::string PathFor(const char* directory, uint64_t device, uint64_t inode);

    // True when a writer holds or waits for a ticket in the turn file at
    // turnPath (false when there is no such file): an open that is about to
    // read queues behind it rather than slipping in between its tries.
    static bool IsWriterQueued(const char* turnPath);
    // True when a ticket taken now in the turn file at turnPath would have
    // to wait (false when there is no such file): for a writer any ticket
    // held, for a reader a writer's. The file is not created.
    static bool IsQueued(const char* turnPath, bool writer);

    // Takes the next ticket in the turn file at turnPath (created with the
    // program's file mode when missing). False with the last system error
    // set when the file cannot be used; the caller then goes on without a
    // turn. A turn already held is released first.
    bool Take(const char* turnPath, bool writer);
    bool Held() const { return m_fd >= 0; }
    // True when no earlier ticket stands in the way any more (also when no
    // ticket is held).
    bool IsReached();
    // Waits until the turn is reached or timeoutMs has passed.
    bool Wait(int64_t timeoutMs);
    // Ends the ticket (the next waiter's turn may come).
    void Release();

private:
    int m_fd = -1;
    uint64_t m_ticket = 0;
    bool m_writer = false;
    bool m_reached = false;
};

}  // namespace platform
