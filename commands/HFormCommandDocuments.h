#pragma once
// The Form command's documents: the login user's drafts (their customers,
// persons and files), adding a draft as a document or writing it back,
// deleting documents one by one or in bulk, comments and the notification
// mail.

#include "commands/HCommandBase.h"

class HLRSystem;

class HFormDocumentMethods {
public:
    // system: the application object the notifications go through (not
    // owned).
    explicit HFormDocumentMethods(HLRSystem& system) : m_system(system) {}

    const HValue& GetDraft(HArgs& arguments);
    const HValue& InitDraft(HArgs& arguments);
    const HValue& DeleteDraft(HArgs& arguments);
    const HValue& SetDraft(HArgs& arguments);
    const HValue& AddDraftCustomer(HArgs& arguments);
    const HValue& RemoveDraftCustomer(HArgs& arguments);
    const HValue& AddDraftPerson(HArgs& arguments);
    const HValue& RemoveDraftPerson(HArgs& arguments);
    const HValue& AddDocument(HArgs& arguments);
    const HValue& ModifyDocument(HArgs& arguments);
    const HValue& DeleteDocument(HArgs& arguments);
    const HValue& DeleteAll(HArgs& arguments);
    const HValue& AddComment(HArgs& arguments);
    const HValue& DeleteComment(HArgs& arguments);
    const HValue& Notify(HArgs& arguments);

private:
    HLRSystem& m_system;
};
