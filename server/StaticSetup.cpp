#include "server/StaticSetup.h"

#include "core/HValue.h"
#include "objdb/HBTreeMap.h"
#include "script/HScript.h"
#include "script/HScriptItem.h"
#include "script/HScriptScope.h"
#include "server/HCGIArgs.h"
#include "server/HLRServer.h"
#include "server/HMultiPart.h"
#include "system/HPerfObject.h"
#include "system/SystemClasses.h"

// Every object below is a function-local static created on first use: the
// order in which RunStaticSetUp first asks for them is the order they are
// built in, and the run time destroys them in the reverse order at exit.
// That puts the server (and with it the system object it drives) after the
// request arguments and the upload list on the way down, and the upload
// list, which deletes the temporary files of uploads nobody moved, before
// the page runner and the arguments.

HLRServer& GetProgramServer()
{
    // It lives until the process ends, because code running at exit may
    // still ask for the server.
    static HLRServer server;
    return server;
}

void RunStaticSetUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;

    // The stored classes of the application's own records register before
    // this, at the program's entry, which links the libraries that hold
    // them; the object database's classes register through their own
    // static entries, which depend on nothing built here.
    GetProgramServer();
    HValue::GetEmptyValue();
    GetSharedResultValue();
    GetPerfObject();
    GetCGIArgs();
    GetScript();
    GetMultiPart();
    GetReferenceMap();
    GetScriptSubMap();
    RegisterSystemClasses();
    GetIncludeQueue();
    // The part-kind table of the mail reader is constant data of the mail
    // library and needs no set-up.
}
