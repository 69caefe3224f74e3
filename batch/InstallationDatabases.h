// The object databases an installation must have, in the order the daily
// check, its backup and the repair walk them (each a "<name>.odbx" below
// <user data directory>lr/data; "if present" files may be missing, all
// others must exist):
//  1. "lr", "user"
//  2. per workspace of "WorkSpaces", in ws<W>: "customer", "cindex",
//     "cyomiindex", "cnameindex", "ccodeindex", "ctelindex", "cmailindex",
//     "c1".."c<D>" (D = "DBID" of the root of "cindex");
//     per form application N, in form<N>: "form", "findex",
//     "f<N>-1".."f<N>-<F>" (F = "DBID" of "findex"), "f<N>c1".."f<N>c<D>"
//     if present;
//     per mail application N, in mail<N>: "mail", "mindex", "mworkindex",
//     "m<N>s1".."m<N>s<S>", "m<N>r1".."m<N>r<R>" (S, R = "SentDBID",
//     "ReceivedDBID" of "mindex"), "mctindex", "m<N>c1".."m<N>c<D>" if
//     present, "m<N>ct1".."m<N>ct<T>" (T = "DBID" of "mctindex");
//     in ws<W>: "post", "pctindex", "pc1".."pc<D>" if present,
//     "pct1".."pct<P>" (P = "DBID" of "pctindex"), "template"
//  3. per user of "Users", in "personal": "<uid>" if present
#pragma once

#include <cstdint>
#include <vector>

#include "core/HString.h"

class HSystem;

struct InstallationDatabase {
    HString sub;   // its folder below the data directory; empty: the data directory itself
    HString name;  // without ".odbx"
    bool optional = false;
    uint32_t wid = 0;  // the workspace whose data it is; 0 for the system's and the users' own
    bool customerData = false;  // a workspace's "c<k>": customer records

    // "<sub>/<name>" (or "<name>"), without ".odbx".
    HString Relative() const;
    // The file below base ("<base>/<sub>/<name>.odbx").
    HString PathBelow(const char* base) const;
};

// The two databases the rest of the list is read from.
std::vector<InstallationDatabase> SystemDatabases();

// The whole list. The workspaces are read from the system database only
// when "lr.odbx" is there, the users only when "user.odbx" is: opening a
// missing one would make it anew, and a check would then pass a file that
// was not there. The system is closed afterwards so that no database of
// the list stays held.
std::vector<InstallationDatabase> CollectInstallationDatabases(HSystem* system);
