#pragma once
// The application's own script methods of the "System" object, by name:
// downloads and thumbnails, request arguments, the databases of the
// application object, the order of stored lists, two formatting methods,
// the access checks, the administrator lists, the maintenance window and a
// few set-up steps. The application object keeps the table of names
// (HLRSystem::CallMethod) and owns one object of this class, which works on
// the application object it was made for.

#include "core/HValue.h"
#include "objdb/HArgs.h"

class HLRSystem;

class HLRSystemScriptMethods {
public:
    explicit HLRSystemScriptMethods(HLRSystem& system) : m_system(system) {}
    HLRSystemScriptMethods(const HLRSystemScriptMethods&) = delete;
    HLRSystemScriptMethods& operator=(const HLRSystemScriptMethods&) = delete;

    const HValue& MethodFileDownload(const char* name, HArgs& arguments);
    const HValue& MethodImageDownload(const char* name, HArgs& arguments);
    const HValue& MethodSetWorkSpaceID(const char* name, HArgs& arguments);
    const HValue& MethodSetBackID(const char* name, HArgs& arguments);
    const HValue& MethodGetObject(const char* name, HArgs& arguments);
    const HValue& MethodSetObject(const char* name, HArgs& arguments);
    const HValue& MethodRemoveObject(const char* name, HArgs& arguments);
    const HValue& MethodCheckPoint(const char* name, HArgs& arguments);
    const HValue& MethodSaveClose(const char* name, HArgs& arguments);
    const HValue& MethodCloseDatabase(const char* name, HArgs& arguments);
    const HValue& MethodCloseAllDatabase(const char* name, HArgs& arguments);
    const HValue& MethodAddParameter(const char* name, HArgs& arguments);
    const HValue& MethodRemoveParameter(const char* name, HArgs& arguments);
    const HValue& MethodChangeOrderAll(const char* name, HArgs& arguments);
    const HValue& MethodRate(const char* name, HArgs& arguments);
    const HValue& MethodGetAddressString(const char* name, HArgs& arguments);
    const HValue& MethodAccess(const char* name, HArgs& arguments);
    const HValue& MethodIsAdminEntry(const char* name, HArgs& arguments);
    const HValue& MethodIsAdminUserExist(const char* name, HArgs& arguments);
    const HValue& MethodSetAdminUser(const char* name, HArgs& arguments);
    const HValue& MethodClearAdminGIDs(const char* name, HArgs& arguments);
    const HValue& MethodInitialize(const char* name, HArgs& arguments);
    const HValue& MethodInitProductID(const char* name, HArgs& arguments);
    const HValue& MethodRestoreDatabase(const char* name, HArgs& arguments);
    const HValue& MethodInitMaintenanceMode(const char* name, HArgs& arguments);
    const HValue& MethodSetMaintenanceMode(const char* name, HArgs& arguments);
    const HValue& MethodClearMaintenanceMode(const char* name, HArgs& arguments);
    const HValue& MethodCheckData(const char* name, HArgs& arguments);
    const HValue& MethodCanExecRoutine(const char* name, HArgs& arguments);
    const HValue& MethodExistStorageDirectory(const char* name, HArgs& arguments);
    const HValue& MethodIsCommandMaintenanceMode(const char* name, HArgs& arguments);
    const HValue& MethodGetDefaultSpaceID(const char* name, HArgs& arguments);
    const HValue& MethodChangeDatabaseMode(const char* name, HArgs& arguments);
    const HValue& MethodInitApiArgument(const char* name, HArgs& arguments);
    const HValue& MethodRequireRecord(const char* name, HArgs& arguments);
    const HValue& MethodAttempt(const char* name, HArgs& arguments);
    const HValue& MethodRefuse(const char* name, HArgs& arguments);

private:
    // The request arguments "Refused" and "RefusedText" and the answer's
    // status of a refused action.
    void TellRefusal(int32_t code, int status);

    HLRSystem& m_system;
};
