#pragma once
// HLRInstallation: the installation's identity and notices, kept by the
// application object for the run: the identity object (the system root's
// child "_StartLR") and the product id made from it, the alert file shown
// on the pages, and whether the scheduled task ran lately.

#include <cstdint>

#include "core/HString.h"
#include "core/HValue.h"

class HLRSystem;
class HObject;

class HLRInstallation {
public:
    explicit HLRInstallation(HLRSystem& system) : m_system(system) {}
    HLRInstallation(const HLRInstallation&) = delete;
    HLRInstallation& operator=(const HLRInstallation&) = delete;

    // The identity object: the system root's child "_StartLR".
    HObject* GetIdentityObject();
    // "lr-<seconds>-<key1>-<key2>" of the identity object, cached for the
    // run; the empty value when there is no filled identity object.
    const HValue& GetProductID();
    // Makes and fills the identity object when missing (the system database
    // is reopened read-write and committed); false when the installation
    // has a product id already. HServerException 502: cannot be made.
    bool InitProductID();

    // "<user dir>lr/data/alert".
    void GetAlertFilePath(HString& out);
    bool AlertFileExists();
    // Once per run: the alert file's lines, each followed by "\n"; false
    // when there is no alert file.
    bool ReadAlertText();
    const HString& GetAlertText() const { return m_alertText; }
    // The file "Task" of the data folder changed within the last hour.
    bool IsTaskRecent();

private:
    HLRSystem& m_system;
    HString m_productId;
    HValue m_productValue;
    HString m_alertText;
    int32_t m_alertRead = 0;
};
