// The Form command's handlers of a document's life: the login user's
// drafts (their customers, persons and files), adding a draft as a document
// or writing it back, deleting documents one by one or in bulk, comments
// and the notification mail. The rights are the guard table's; the form
// operations keep the documents, their files and the customers' histories
// consistent.
#include <vector>

#include "app/HLRSystem.h"
#include "forms/FormDatabase.h"
#include "forms/FormDocument.h"
#include "forms/FormDraft.h"
#include "forms/FormSupport.h"
#include "commands/HFormCommandDocuments.h"
#include "commands/MailCommandArea.h"
#include "commands/MailCommandRequest.h"
#include "core/HString.h"
#include "maillogic/FormNotification.h"
#include "server/HMultiPart.h"

using namespace mailcommand;

namespace {

// Answers the ids of new drafts and new comments, which the page sends back as "DID" and "CMID".
const HValue& ResultId(uint32_t id) { return SetCommandResultInt(static_cast<int32_t>(id)); }

// The request's uploaded parts; the names stay alive in the parts
// themselves for as long as the request runs.
struct Uploads {
    // The entries of list hold bare text pointers into fields and names, so the three belong
    // together: they are good only while this object lives, and a copy's list would still point
    // into the original's strings.
    std::vector<HString> fields, names;
    std::vector<HFormUpload> list;

    Uploads()
    {
        HMultiPart& parts = GetMultiPart();
        std::vector<HFileItem*> items;
        // GetNext moves pos on by itself, hence the empty step in the loop head. Null parts are
        // dropped here, so the second loop can use each item without a test.
        for (HPosition pos = parts.GetHeadPosition(); pos != nullptr;) {
            if (HFileItem* part = parts.GetNext(pos))
                items.push_back(part);
        }
        // The room must be reserved before the first pointer is taken. A vector that grows moves
        // its strings, and the pointers already stored in list could then dangle. With three
        // parts, room for three means none of the three push_back calls reallocates. This is also
        // why the parts are first gathered in items: the count has to be known.
        fields.reserve(items.size());
        names.reserve(items.size());
        for (HFileItem* part : items) {
            fields.push_back(part->GetName());
            names.push_back(HString(part->value.GetText()));
            // The pointers are taken from the strings just stored and not from the part, so this
            // has to follow both push_back calls. The part itself stays with the multipart object.
            // No reserve is needed for list, as nothing points at its entries.
            list.push_back(HFormUpload{fields.back().GetText(), names.back().GetText(), part});
        }
    }
};

}  // namespace

// ---- drafts ------------------------------------------------------------------------------------

const HValue& HFormDocumentMethods::GetDraft(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    return ObjectResult(GetFormDraft(Id(arguments, 0), Id(arguments, 1)));
}

const HValue& HFormDocumentMethods::InitDraft(HArgs&)
{
    // When the page names no document, RID and DBID both arrive as 0. The answered id is the "DID"
    // that the other draft handlers ask for.
    return ResultId(NewFormDraft(RequestID("BS"), RequestID("RID"), RequestID("DBID")));
}

const HValue& HFormDocumentMethods::DeleteDraft(HArgs&)
{
    DeleteFormDraftById(RequestID("BS"), RequestID("DID"));
    return GetCommandEmptyValue();
}

const HValue& HFormDocumentMethods::SetDraft(HArgs&)
{
    const HString option = RequestText("SubjectSelect");
    const HString text = RequestText("SubjectInput");
    // A named local, so that the texts behind uploads.list last until SetFormDraft has returned.
    const Uploads uploads;
    // The whole argument list goes along with the named fields, so SetFormDraft can read fields
    // this handler does not know. The two dates and two times are passed as start, end, start,
    // end; keep that order.
    SetFormDraft(RequestID("BS"), RequestID("DID"), FormDateArgument("SetDate"), FormDateArgument("EndDate"),
                 HMailCommandArea::PageTime("SetTime"), HMailCommandArea::PageTime("EndTime"), option.GetText(),
                 text.GetText(), GetCGIArgs(), uploads.list);
    return GetCommandEmptyValue();
}

// Adding a customer needs the workspace (WID) as well; removing one below does not.
const HValue& HFormDocumentMethods::AddDraftCustomer(HArgs&)
{
    ::AddDraftCustomer(RequestID("WID"), RequestID("BS"), RequestID("DID"), RequestID("CID"));
    return GetCommandEmptyValue();
}

const HValue& HFormDocumentMethods::RemoveDraftCustomer(HArgs&)
{
    ::RemoveDraftCustomer(RequestID("BS"), RequestID("DID"), RequestID("CID"));
    return GetCommandEmptyValue();
}

const HValue& HFormDocumentMethods::AddDraftPerson(HArgs&)
{
    const uint32_t cid = RequestID("CID");
    HString prefix;
    // The field name carries the customer's id: with CID 12 the persons are read from
    // "Customer12". One page can thus hold lists for several customers, and only the named
    // customer's list is taken.
    prefix.Format("Customer%u", cid);
    AddDraftPersons(RequestID("WID"), RequestID("BS"), RequestID("DID"), cid, RequestIDs(prefix.GetText()));
    return GetCommandEmptyValue();
}

const HValue& HFormDocumentMethods::RemoveDraftPerson(HArgs&)
{
    const uint32_t cid = RequestID("CID");
    HString prefix;
    // Removal reads another field than adding, "Person12" for CID 12, so the persons to add and
    // those to remove can stand on the same page without mixing.
    prefix.Format("Person%u", cid);
    RemoveDraftPersons(RequestID("BS"), RequestID("DID"), cid, RequestIDs(prefix.GetText()));
    return GetCommandEmptyValue();
}

// ---- documents ---------------------------------------------------------------------------------

const HValue& HFormDocumentMethods::AddDocument(HArgs&)
{
    // Answers the object AddFormDocument returns and not an id, unlike InitDraft and AddComment.
    return ObjectResult(AddFormDocument(RequestID("BS"), RequestID("DID")));
}

const HValue& HFormDocumentMethods::ModifyDocument(HArgs&)
{
    // DID names the draft to write back, RID and DBID the document it goes to; all three are
    // needed along with the form.
    ModifyFormDocument(RequestID("BS"), RequestID("DID"), RequestID("RID"), RequestID("DBID"));
    return GetCommandEmptyValue();
}

const HValue& HFormDocumentMethods::DeleteDocument(HArgs&)
{
    // The files go at commit, so a failed request keeps them.
    DeleteFormDocument(RequestID("BS"), RequestID("RID"), RequestID("DBID"), nullptr);
    return GetCommandEmptyValue();
}

const HValue& HFormDocumentMethods::DeleteAll(HArgs&)
{
    // The form comes as "ID" here, as on the settings pages, while the other handlers of this area
    // read "BS".
    const uint32_t n = RequestID("ID");
    // A Span of 0, or none at all, takes the branch without dates: every document of the form is
    // meant, and SetDate and EndDate are not even read. Only a non-zero Span limits the deletion
    // to the period.
    const int more = RequestInt("Span") == 0
                         ? DeleteAllFormDocuments(n, nullptr)
                         : DeleteAllForms(n, FormDateArgument("SetDate"), FormDateArgument("EndDate"), nullptr);
    // A non-zero result counts as more left to delete and answers true, so the page can call again
    // until the answer is empty.
    return TrueOrEmpty(more != 0);
}

// ---- comments and the notification -------------------------------------------------------------

const HValue& HFormDocumentMethods::AddComment(HArgs&)
{
    const HString text = RequestText("Comment");
    HObject* comment = AddFormComment(RequestID("BS"), RequestID("RID"), RequestID("DBID"), text.GetText());
    // A null comment answers empty; the test must come before GetOID, which needs an object.
    return comment != nullptr ? ResultId(comment->GetOID()) : GetCommandEmptyValue();
}

const HValue& HFormDocumentMethods::DeleteComment(HArgs&)
{
    DeleteFormComment(RequestID("BS"), RequestID("RID"), RequestID("DBID"), RequestID("CMID"));
    return GetCommandEmptyValue();
}

const HValue& HFormDocumentMethods::Notify(HArgs&)
{
    HLRFormNotifyRequest request;
    request.n = RequestID("BS");
    request.rid = RequestID("RID");
    request.m = RequestID("DBID");
    request.uids = RequestIDs("NotifyUIDs");
    request.withRecipients = RequestInt("UserReceived") != 0;
    request.message = RequestText("Comment");
    // The mail's default subject comes from "Title". The field "Subject" read below is only the
    // caption for that row.
    request.defaultSubject = RequestText("Title");
    request.urlSuffix = RequestText("URL");
    // The five labels are texts for the mail, supplied by the page. SetNotify reads the names
    // Creator, Subject, DateTime and File too, but as on/off numbers, so the two requests cannot
    // share their fields.
    request.labels.creator = RequestText("Creator");
    request.labels.subject = RequestText("Subject");
    request.labels.dateTime = RequestText("DateTime");
    request.labels.customer = RequestText("Customer");
    request.labels.file = RequestText("File");
    // The request has to be complete by now. This is the one place in the class that uses
    // m_system.
    SendFormNotification(m_system, request);
    return GetCommandEmptyValue();
}
