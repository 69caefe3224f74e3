/*
 * Decides whether the current request may call a method of a command object, and refuses it by
 * throwing. CheckCommandMethodRight looks up the method's row in kRows and passes it to
 * RequireCommandRow, which finds the number of the application or workspace the call names and
 * picks the check for mail, address book, form, template or bulk mail. Rights outside these five
 * go to RequireCommandRight. Once the check has returned, DeclareRowWrites announces the folder
 * the call may change. Requests without a web front and batch requests skip the checks, but their
 * writes are still declared.
 */
#include "commands/CommandGuards.h"

#include <cstring>

#include "addressbook/CustomerAccess.h"
#include "forms/FormAccess.h"
#include "forms/FormDatabase.h"
#include "app/HLRSystem.h"
#include "commands/HCommandBase.h"
#include "commands/HLRCommand.h"
#include "commands/PostGuards.h"
#include "commands/PropertyNames.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "mailstore/MailApplication.h"
#include "server/HCGIArgs.h"
#include "server/HMultiPart.h"
#include "app/HLRAccess.h"
#include "app/LRDataAccess.h"
#include "app/TemplateSettings.h"
#include "mailstore/MailAccess.h"
#include "objdb/HArgs.h"
#include "objdb/HCollection.h"
#include "system/SystemAccess.h"

namespace {

// Short names that keep a table row on one line. A row gives the command, the method, the right,
// the position of the argument that holds the application's or workspace's number, and the request
// value that holds it instead. {"Mail", "GetTreeView", kMailUser, 1} takes the number from the
// second argument, {"Mail", "AddSystem", kMailManager, -1, "WID"} from the request's "WID". The
// bulk mail rights other than kPostUser are written out in the table.
constexpr CommandRight kAdmin = CommandRight::kAdministrator;
constexpr CommandRight kSelf = CommandRight::kSelfOrAdministrator;
constexpr CommandRight kMailUser = CommandRight::kMailUser;
constexpr CommandRight kMailManager = CommandRight::kMailManager;
constexpr CommandRight kMailReader = CommandRight::kMailReader;
constexpr CommandRight kMailModify = CommandRight::kMailModify;
constexpr CommandRight kMailDelete = CommandRight::kMailDelete;
constexpr CommandRight kMailSend = CommandRight::kMailSend;
constexpr CommandRight kMailFile = CommandRight::kMailFile;
constexpr CommandRight kMailComment = CommandRight::kMailComment;
constexpr CommandRight kLogin = CommandRight::kLogin;
constexpr CommandRight kCustomerUser = CommandRight::kCustomerUser;
constexpr CommandRight kCustomerManager = CommandRight::kCustomerManager;
constexpr CommandRight kFormUser = CommandRight::kFormUser;
constexpr CommandRight kFormManager = CommandRight::kFormManager;
constexpr CommandRight kTemplateUser = CommandRight::kTemplateUser;
constexpr CommandRight kTemplateCreate = CommandRight::kTemplateCreate;
constexpr CommandRight kTemplateModify = CommandRight::kTemplateModify;
constexpr CommandRight kTemplateDelete = CommandRight::kTemplateDelete;
constexpr CommandRight kTemplateFile = CommandRight::kTemplateFile;
constexpr CommandRight kTemplateManager = CommandRight::kTemplateManager;
constexpr CommandRight kPostUser = CommandRight::kPostUser;
constexpr CommandRight kFormCreate = CommandRight::kFormCreate;
constexpr CommandRight kFormModify = CommandRight::kFormModify;
constexpr CommandRight kFormDelete = CommandRight::kFormDelete;
constexpr CommandRight kFormDraftFile = CommandRight::kFormDraftFile;
constexpr CommandRight kFormComment = CommandRight::kFormComment;
constexpr CommandRight kFormDeleteAll = CommandRight::kFormDeleteAll;

// Methods that only answer are absent ("GetPasswordCode", "FileExist", the
// display-span questions and the past-period menu, the common
// authentication getters), and so are "SetFrameView" (it hides a footer),
// "CheckAlive" and "SetCommonAuth": the settings page must get its empty
// answer, not the log-in page, so it tests the administrator itself.
const CommandGuardRow kRows[] = {
    // Mail: every method that names a mail application; the settings of an
    // application are its workspace managers'.
    {"Mail", "View", kMailUser, -1, "BS"},
    {"Mail", "ViewHtml", kMailUser, -1, "BS"},
    {"Mail", "GetBody", kMailUser, -1, "BS"},
    {"Mail", "GetBodyHtml", kMailUser, -1, "BS"},
    {"Mail", "GetMailTop", kMailReader, 0},
    {"Mail", "GetMailIndex", kMailUser, 0},
    {"Mail", "GetWorkIndexTop", kMailUser, 0},
    {"Mail", "GetMail", kMailUser, 0},
    {"Mail", "GetMailState", kMailUser, 0},
    {"Mail", "GetReceivedMailData", kMailUser, 0},
    {"Mail", "GetSentMailData", kMailUser, 0},
    {"Mail", "GetIndexMails", kMailUser, 0},
    {"Mail", "GetIndexPrevID", kMailUser, 0},
    {"Mail", "GetIndexNextID", kMailUser, 0},
    {"Mail", "GetIncludedMailData", kMailUser, 0},
    {"Mail", "IsMailSource", kMailUser, 0},
    {"Mail", "GetSourceDir", kMailUser, 0},
    {"Mail", "GetReceivedDir", kMailUser, 0},
    {"Mail", "GetSentDir", kMailUser, 0},
    {"Mail", "CloseDatabase", kMailUser, 0},
    {"Mail", "CloseIndexDatabase", kMailUser, 0},
    {"Mail", "CloseWorkDatabase", kMailUser, 0},
    {"Mail", "AddSystem", kMailManager, -1, "WID"},
    {"Mail", "ModifySystem", kMailManager, -1, "ID"},
    {"Mail", "DeleteSystem", kMailManager, -1, "ID"},
    {"Mail", "AddAccount", kMailManager, -1, "ID"},
    {"Mail", "ModifyAccount", kMailManager, -1, "ID"},
    {"Mail", "DeleteAccount", kMailManager, -1, "ID"},
    {"Mail", "CheckAccount", kMailManager, -1, "ID"},
    {"Mail", "SetAutoReceive", kMailManager, -1, "ID"},
    {"Mail", "SetLog", kMailManager, -1, "ID"},
    {"Mail", "AddFrom", kMailManager, -1, "ID"},
    {"Mail", "ModifyFrom", kMailManager, -1, "ID"},
    {"Mail", "DeleteFrom", kMailManager, -1, "ID"},
    {"Mail", "GetFrom", kMailReader, 0},
    {"Mail", "SetAccess", kMailManager, -1, "ID"},
    {"Mail", "AccessModify", kMailUser, 0},
    {"Mail", "AccessDelete", kMailUser, 0},
    {"Mail", "AccessSend", kMailUser, 0},
    {"Mail", "AccessFile", kMailUser, 0},
    {"Mail", "AccessComment", kMailUser, 0},
    {"Mail", "IsAccessDisable", kMailUser, -1, "BS"},
    {"Mail", "IsAccessModify", kMailUser, 0},
    {"Mail", "IsAccessDelete", kMailUser, 0},
    {"Mail", "IsAccessSend", kMailUser, 0},
    {"Mail", "IsAccessFile", kMailUser, 0},
    {"Mail", "IsAccessComment", kMailUser, 0},
    {"Mail", "AddStatus", kMailManager, -1, "ID"},
    {"Mail", "ModifyStatus", kMailManager, -1, "ID"},
    {"Mail", "DeleteStatus", kMailManager, -1, "ID"},
    {"Mail", "SetFixedStatus", kMailManager, -1, "ID"},
    {"Mail", "AddStatusAuto", kMailManager, -1, "ID"},
    {"Mail", "ModifyStatusAuto", kMailManager, -1, "ID"},
    {"Mail", "DeleteStatusAuto", kMailManager, -1, "ID"},
    {"Mail", "AddItem", kMailManager, -1, "ID"},
    {"Mail", "ModifyItem", kMailManager, -1, "ID"},
    {"Mail", "DeleteItem", kMailManager, -1, "ID"},
    {"Mail", "AddItemRule", kMailManager, -1, "ID"},
    {"Mail", "ModifyItemRule", kMailManager, -1, "ID"},
    {"Mail", "DeleteItemRule", kMailManager, -1, "ID"},
    {"Mail", "AddTemplateRule", kMailManager, -1, "ID"},
    {"Mail", "ModifyTemplateRule", kMailManager, -1, "ID"},
    {"Mail", "DeleteTemplateRule", kMailManager, -1, "ID"},
    {"Mail", "SetDefaultTemplate", kMailManager, -1, "ID"},
    {"Mail", "TranslateArgs", kMailUser, -1, "BS"},
    {"Mail", "CutLineString", kMailUser, 0},
    {"Mail", "AddSignature", kMailManager, -1, "ID"},
    {"Mail", "ModifySignature", kMailManager, -1, "ID"},
    {"Mail", "DeleteSignature", kMailManager, -1, "ID"},
    {"Mail", "SetDefaultSignature", kMailManager, -1, "ID"},
    {"Mail", "SetAutoAssign", kMailManager, -1, "ID"},
    {"Mail", "AddAutoAssign", kMailManager, -1, "ID"},
    {"Mail", "ModifyAutoAssign", kMailManager, -1, "ID"},
    {"Mail", "DeleteAutoAssign", kMailManager, -1, "ID"},
    {"Mail", "AddReportQuery", kMailManager, -1, "ID"},
    {"Mail", "ModifyReportQuery", kMailManager, -1, "ID"},
    {"Mail", "DeleteReportQuery", kMailManager, -1, "ID"},
    {"Mail", "AddFromRule", kMailManager, -1, "ID"},
    {"Mail", "ModifyFromRule", kMailManager, -1, "ID"},
    {"Mail", "DeleteFromRule", kMailManager, -1, "ID"},
    {"Mail", "AddCustomerRule", kMailManager, -1, "ID"},
    {"Mail", "ModifyCustomerRule", kMailManager, -1, "ID"},
    {"Mail", "DeleteCustomerRule", kMailManager, -1, "ID"},
    {"Mail", "GetDefaultCustomer", kMailUser, -1, "BS"},
    {"Mail", "ChangeAutoReplyStatus", kMailManager, -1, "ID"},
    {"Mail", "SetAutoReply", kMailManager, -1, "ID"},
    {"Mail", "AddAutoReplyRule", kMailManager, -1, "ID"},
    {"Mail", "ModifyAutoReplyRule", kMailManager, -1, "ID"},
    {"Mail", "DeleteAutoReplyRule", kMailManager, -1, "ID"},
    {"Mail", "ChangeAutoForwardStatus", kMailManager, -1, "ID"},
    {"Mail", "SetAutoForward", kMailManager, -1, "ID"},
    {"Mail", "AddAutoForwardRule", kMailManager, -1, "ID"},
    {"Mail", "ModifyAutoForwardRule", kMailManager, -1, "ID"},
    {"Mail", "DeleteAutoForwardRule", kMailManager, -1, "ID"},
    {"Mail", "SetCommonConfig", kMailManager, -1, "ID"},
    {"Mail", "SetNotify", kMailManager, -1, "ID"},
    {"Mail", "SetAssignedNotify", kMailManager, -1, "ID"},
    {"Mail", "SetToDoNotify", kMailManager, -1, "ID"},
    {"Mail", "SetReceivedNotify", kMailManager, -1, "ID"},
    {"Mail", "SetView", kMailManager, -1, "ID"},
    {"Mail", "SetAlert", kMailManager, -1, "ID"},
    {"Mail", "SetInformation", kMailManager, -1, "BS"},
    {"Mail", "GetPersonalMail", kMailUser, 0},
    {"Mail", "GetPersonalInfo", kMailUser, 0},
    {"Mail", "GetPersonalSearch", kMailUser, 0},
    {"Mail", "SetSearchCondition", kMailUser, -1, "BS"},
    {"Mail", "ClearSearchResult", kMailUser, 0},
    {"Mail", "SetSearchConditionFromHistory", kMailUser, -1, "BS"},
    {"Mail", "MakeSearchSelected", kMailUser, 0},
    {"Mail", "SetPersonalSelected", kMailUser, -1, "BS"},
    {"Mail", "GetPersonalSelected", kMailUser, -1, "BS"},
    {"Mail", "Search", kMailUser, 0},
    {"Mail", "SearchIndex", kMailUser, 0},
    {"Mail", "GetSearchResult", kMailUser, 0},
    {"Mail", "GetPersonalSearchHistories", kMailUser, -1, "BS"},
    {"Mail", "SetPersonalExport", kMailUser, -1, "BS"},
    {"Mail", "GetPersonalExport", kMailUser, 0},
    {"Mail", "Export", kMailUser, 0},
    {"Mail", "SetSearchTotalUsers", kMailUser, 0},
    {"Mail", "SetSearchTotalItems", kMailUser, 0},
    {"Mail", "SetSearchTotalInbox", kMailUser, 0},
    {"Mail", "Total", kMailUser, 0},
    {"Mail", "GetTotalUsers", kMailUser, 0},
    {"Mail", "GetTotalItems", kMailUser, 0},
    {"Mail", "GetTotalReceivedCount", kMailUser, 0},
    {"Mail", "GetTotalSentCount", kMailUser, 0},
    {"Mail", "GetDraft", kMailUser, 0},
    {"Mail", "ReceiveMail", kMailUser, -1, "BS"},
    {"Mail", "GetMailTo", kMailUser, 0},
    {"Mail", "IsAvailableSystem", kMailUser, 0},
    {"Mail", "SetCheckedMails", kMailUser, -1, "BS"},
    {"Mail", "GetCheckedMails", kMailUser, 0},
    {"Mail", "GetTempCustomerMail", kMailUser, 0},
    {"Mail", "CreateIncludedMailData", kMailUser, 0},
    {"Mail", "WriteContents", kMailUser, 0},
    {"Mail", "GetTreeView", kMailUser, 1},
    {"Mail", "GetFolderView", kMailReader, 1},
    {"Mail", "GetFolderSetting", kMailReader, 1},
    {"Mail", "GetFolderOptions", kMailReader, 0},
    {"Mail", "GetFolderPath", kMailReader, 0},
    {"Mail", "OpenFolder", kMailUser, 0},
    {"Mail", "CloseFolder", kMailUser, 0},
    {"Mail", "SetFolderEnable", kMailManager, -1, "ID"},
    {"Mail", "SetFolderDisable", kMailManager, -1, "ID"},
    {"Mail", "AddFolder", kMailManager, -1, "ID"},
    {"Mail", "ModifyFolder", kMailManager, -1, "ID"},
    {"Mail", "DeleteFolder", kMailManager, -1, "ID"},
    {"Mail", "GetFolder", kMailReader, 0},
    {"Mail", "IsMailInFolder", kMailUser, -1, "ID"},
    {"Mail", "IsLeftWarning", kMailReader, 0},
    {"Mail", "IsLogWarning", kMailReader, 0},
    {"Mail", "AddFilterRule", kMailManager, -1, "ID"},
    {"Mail", "ModifyFilterRule", kMailManager, -1, "ID"},
    {"Mail", "DeleteFilterRule", kMailManager, -1, "ID"},
    {"Mail", "MoveSystem", kMailModify, -1, "BS"},
    {"Mail", "SetDivider", kMailManager, -1, "ID"},
    {"Mail", "DeleteDivider", kMailManager, -1, "ID"},
    {"Mail", "GetDividerList", kMailReader, 0},
    {"Mail", "GetMailsCount", kMailUser, 0},
    {"Mail", "WriteFiles", kMailUser, 1},
    {"Mail", "WriteFilesFromMailSource", kMailUser, 0},
    {"Mail", "LinkInlineParts", kMailUser, 2},
    {"Mail", "GetTempCustomer", kMailUser, 0},
    {"Mail", "GetInboxCount", kMailUser, 0},
    // Customer: every method that names a workspace needs its address book;
    // the rights, the company switch, removing everything and repairing
    // broken entries are its managers'. The rights of the current view
    // ("IsAccessCreate", ...) and of another user ("IsAccessDisable") only
    // need a log-in, so that pages can hide what the user may not do.
    {"Customer", "SetAccess", kCustomerManager, -1, "WID"},
    {"Customer", "AccessCreate", kLogin},
    {"Customer", "AccessModify", kCustomerUser, 0},
    {"Customer", "AccessDelete", kCustomerUser, 0},
    {"Customer", "AccessFile", kLogin},
    {"Customer", "IsAccessDisable", kLogin},
    {"Customer", "IsAccessCreate", kLogin},
    {"Customer", "IsAccessModify", kCustomerUser, 0},
    {"Customer", "IsAccessDelete", kCustomerUser, 0},
    {"Customer", "IsAccessFile", kLogin},
    {"Customer", "GetDBName", kCustomerUser, 0},
    {"Customer", "GetCustomer", kCustomerUser, 0},
    {"Customer", "GetPersonalCustomer", kCustomerUser, 0},
    {"Customer", "GetCustomerByMail", kCustomerUser, 0},
    {"Customer", "AddCompany", kCustomerUser, -1, "WID"},
    {"Customer", "AddPerson", kCustomerUser, -1, "WID"},
    {"Customer", "ModifyCompany", kCustomerUser, -1, "WID"},
    {"Customer", "ModifyPerson", kCustomerUser, -1, "WID"},
    {"Customer", "Delete", kCustomerUser, -1, "WID"},
    {"Customer", "FixCustomer", kCustomerManager, -1, "WID"},
    {"Customer", "DeleteCheckedCustomer", kCustomerUser, -1, "WID"},
    {"Customer", "ChangeCompany", kCustomerUser, 0},
    {"Customer", "AddPersonMail", kCustomerUser, 0},
    {"Customer", "DeleteAll", kCustomerManager, -1, "WID"},
    {"Customer", "CloseIndexDatabase", kCustomerUser, -1, "WID"},
    {"Customer", "GetYomiIndexTop", kCustomerUser, 0},
    {"Customer", "SetCompanyEnable", kCustomerManager, -1, "WID"},
    {"Customer", "SetCompanyDisable", kCustomerManager, -1, "WID"},
    // Form: a new application is its workspace managers'; so are the
    // settings of an application. Everything else that names an
    // application needs it open to the user.
    {"Form", "CreateSystem", kCustomerManager, -1, "WID"},
    {"Form", "Modify", kFormManager, -1, "ID"},
    {"Form", "SetAvailable", kFormManager, -1, "ID"},
    {"Form", "SetAccess", kFormManager, -1, "ID"},
    {"Form", "AccessCreate", kLogin},
    {"Form", "AccessModify", kFormUser, 0},
    {"Form", "AccessDelete", kFormUser, 0},
    {"Form", "AccessFile", kLogin},
    {"Form", "AccessComment", kFormUser, 0},
    {"Form", "IsAccessDisable", kLogin},
    {"Form", "IsAccessCreate", kLogin},
    {"Form", "IsAccessModify", kFormUser, 0},
    {"Form", "IsAccessDelete", kFormUser, 0},
    {"Form", "IsAccessFile", kLogin},
    {"Form", "IsAccessComment", kFormUser, 0},
    {"Form", "GetFileDir", kFormUser, 0},
    {"Form", "SetFixedItem", kFormManager, -1, "ID"},
    {"Form", "AddItem", kFormManager, -1, "ID"},
    {"Form", "ModifyItem", kFormManager, -1, "ID"},
    {"Form", "DeleteItem", kFormManager, -1, "ID"},
    {"Form", "AddQuery", kFormManager, -1, "ID"},
    {"Form", "ModifyQuery", kFormManager, -1, "ID"},
    {"Form", "DeleteQuery", kFormManager, -1, "ID"},
    {"Form", "GetFormTop", kFormUser, 0},
    {"Form", "GetFormIndex", kFormUser, 0},
    {"Form", "GetFormData", kFormUser, 0},
    {"Form", "GetPersonalForm", kFormUser, 0},
    {"Form", "AddReportQuery", kFormManager, -1, "ID"},
    {"Form", "ModifyReportQuery", kFormManager, -1, "ID"},
    {"Form", "DeleteReportQuery", kFormManager, -1, "ID"},
    {"Form", "SetNotify", kFormManager, -1, "ID"},
    {"Form", "SetNotifyMail", kFormManager, -1, "ID"},
    {"Form", "SetView", kFormManager, -1, "ID"},
    {"Form", "SetInformation", kFormManager, -1, "BS"},
    {"Form", "GetPersonalInfo", kFormUser, 0},
    {"Form", "SetSearchQuery", kFormUser, 0},
    {"Form", "SetSearchCondition", kFormUser, -1, "BS"},
    {"Form", "SetSearchConditionFromHistory", kFormUser, -1, "BS"},
    {"Form", "Search", kFormUser, 0},
    {"Form", "GetPersonalSearch", kFormUser, 0},
    {"Form", "GetSearchResult", kFormUser, 0},
    {"Form", "GetPersonalSearchHistories", kFormUser, -1, "BS"},
    {"Form", "GetPersonalImport", kFormUser, 0},
    {"Form", "SetPersonalImport", kFormUser, -1, "BS"},
    {"Form", "GetPersonalExport", kFormUser, 0},
    {"Form", "SetPersonalExport", kFormUser, -1, "BS"},
    {"Form", "Export", kFormUser, 0},
    {"Form", "IsConfirmTotal", kFormUser, -1, "TID"},
    {"Form", "SetSearchTotalUsers", kFormUser, 0},
    {"Form", "SetSearchTotalItems", kFormUser, 0},
    {"Form", "Total", kFormUser, 0},
    {"Form", "GetTotalUsers", kFormUser, 0},
    {"Form", "GetTotalItems", kFormUser, 0},
    {"Form", "GetTotalCount", kFormUser, 0},
    {"Form", "IsAvailableSystem", kFormUser, 0},
    {"Form", "CloseDatabase", kLogin},
    {"Form", "CloseIndexDatabase", kFormUser, 0},
    // The address book's definitions, groups, queries, view and the
    // shared batch import are its managers'; sections (the handler also asks
    // for the modify right on the company), searches, totals, exports and
    // the personal import settings need the open address book.
    {"Customer", "SetCompanyFixedItem", kCustomerManager, -1, "WID"},
    {"Customer", "AddCompanyItem", kCustomerManager, -1, "WID"},
    {"Customer", "ModifyCompanyItem", kCustomerManager, -1, "WID"},
    {"Customer", "DeleteCompanyItem", kCustomerManager, -1, "WID"},
    {"Customer", "SetCompanyItemAccess", kCustomerManager, -1, "WID"},
    {"Customer", "SetPersonFixedItem", kCustomerManager, -1, "WID"},
    {"Customer", "AddPersonItem", kCustomerManager, -1, "WID"},
    {"Customer", "ModifyPersonItem", kCustomerManager, -1, "WID"},
    {"Customer", "DeletePersonItem", kCustomerManager, -1, "WID"},
    {"Customer", "SetPersonItemAccess", kCustomerManager, -1, "WID"},
    {"Customer", "AddCompanyGroup", kCustomerManager, -1, "WID"},
    {"Customer", "ModifyCompanyGroup", kCustomerManager, -1, "WID"},
    {"Customer", "DeleteCompanyGroup", kCustomerManager, -1, "WID"},
    {"Customer", "AddPersonGroup", kCustomerManager, -1, "WID"},
    {"Customer", "ModifyPersonGroup", kCustomerManager, -1, "WID"},
    {"Customer", "DeletePersonGroup", kCustomerManager, -1, "WID"},
    {"Customer", "AddCompanyQuery", kCustomerManager, -1, "WID"},
    {"Customer", "ModifyCompanyQuery", kCustomerManager, -1, "WID"},
    {"Customer", "DeleteCompanyQuery", kCustomerManager, -1, "WID"},
    {"Customer", "AddPersonQuery", kCustomerManager, -1, "WID"},
    {"Customer", "ModifyPersonQuery", kCustomerManager, -1, "WID"},
    {"Customer", "DeletePersonQuery", kCustomerManager, -1, "WID"},
    {"Customer", "AddCompanyReportQuery", kCustomerManager, -1, "WID"},
    {"Customer", "ModifyCompanyReportQuery", kCustomerManager, -1, "WID"},
    {"Customer", "DeleteCompanyReportQuery", kCustomerManager, -1, "WID"},
    {"Customer", "AddPersonReportQuery", kCustomerManager, -1, "WID"},
    {"Customer", "ModifyPersonReportQuery", kCustomerManager, -1, "WID"},
    {"Customer", "DeletePersonReportQuery", kCustomerManager, -1, "WID"},
    {"Customer", "SetView", kCustomerManager, -1, "WID"},
    {"Customer", "SetBatchImport", kCustomerManager, -1, "WID"},
    {"Customer", "AddSection", kCustomerUser, -1, "WID"},
    {"Customer", "ModifySection", kCustomerUser, -1, "WID"},
    {"Customer", "DeleteSection", kCustomerUser, -1, "WID"},
    {"Customer", "SortPersons", kCustomerUser, -1, "WID"},
    {"Customer", "SetSearchCondition", kCustomerUser, -1, "WID"},
    {"Customer", "SetSearchTotalCompany", kCustomerUser, -1, "WID"},
    {"Customer", "SetSearchTotalPerson", kCustomerUser, -1, "WID"},
    {"Customer", "SetExportCompany", kCustomerUser, -1, "WID"},
    {"Customer", "SetExportPerson", kCustomerUser, -1, "WID"},
    {"Customer", "SetImportCompany", kCustomerUser, -1, "WID"},
    {"Customer", "SetImportPerson", kCustomerUser, -1, "WID"},
    {"Customer", "OpenSection", kCustomerUser, 0},
    {"Customer", "CloseSection", kCustomerUser, 0},
    {"Customer", "SetSearchItem", kCustomerUser, 0},
    {"Customer", "SetSearchQuery", kCustomerUser, 0},
    {"Customer", "Search", kCustomerUser, 0},
    {"Customer", "GetPersonalSearch", kCustomerUser, 0},
    {"Customer", "GetSearchResult", kCustomerUser, 0},
    {"Customer", "Total", kCustomerUser, 0},
    {"Customer", "GetTotalItems", kCustomerUser, 0},
    {"Customer", "GetHistoryCount", kCustomerUser, 0},
    {"Customer", "GetTempHistoryCount", kCustomerUser, 0},
    {"Customer", "ExportCompany", kCustomerUser, 0},
    {"Customer", "ExportPerson", kCustomerUser, 0},
    // A document's life: the drafts are the user's own, in the form named;
    // adding, changing, deleting, draft files and others' comments need the
    // form's row of that right.
    {"Form", "GetDraft", kFormUser, 0},
    {"Form", "InitDraft", kFormUser, -1, "BS"},
    {"Form", "DeleteDraft", kFormUser, -1, "BS"},
    {"Form", "SetDraft", kFormDraftFile, -1, "BS"},
    {"Form", "AddDraftCustomer", kFormUser, -1, "BS"},
    {"Form", "RemoveDraftCustomer", kFormUser, -1, "BS"},
    {"Form", "AddDraftPerson", kFormUser, -1, "BS"},
    {"Form", "RemoveDraftPerson", kFormUser, -1, "BS"},
    {"Form", "AddDocument", kFormCreate, -1, "BS"},
    {"Form", "ModifyDocument", kFormModify, -1, "BS"},
    {"Form", "DeleteDocument", kFormDelete, -1, "BS"},
    {"Form", "Notify", kFormUser, -1, "BS"},
    {"Form", "AddComment", kFormUser, -1, "BS"},
    {"Form", "DeleteComment", kFormComment, -1, "BS"},
    {"Form", "DeleteAll", kFormDeleteAll, -1, "ID"},
    // Changing, deleting, sending, attaching and commenting mails: the
    // application's own row of that right.
    {"Mail", "CheckHandle", kMailModify, -1, "BS"},
    {"Mail", "SetHandle", kMailModify, -1, "BS"},
    {"Mail", "ReleaseHandle", kMailModify, -1, "BS"},
    {"Mail", "SetMailProperty", kMailModify, -1, "BS"},
    {"Mail", "SetAjaxMailProperty", kMailModify, -1, "BS"},
    {"Mail", "SetEachMailProperty", kMailModify, -1, "BS"},
    {"Mail", "MakeStatusFinished", kMailModify, -1, "BS"},
    {"Mail", "ModifyThread", kMailModify, 0},
    {"Mail", "ChangeCustomer", kMailModify, 0},
    {"Mail", "FixMails", kMailModify, -1, "BS"},
    {"Mail", "MoveMailToFolder", kMailModify, -1, "BS"},
    {"Mail", "RemoveMail", kMailDelete, -1, "BS"},
    {"Mail", "RemoveSelectedMail", kMailDelete, -1, "BS"},
    {"Mail", "DeleteSelectedMail", kMailDelete, -1, "BS"},
    {"Mail", "RestoreMail", kMailDelete, -1, "BS"},
    {"Mail", "DeleteAllGarbages", kMailDelete, -1, "BS"},
    {"Mail", "DeleteAll", kMailDelete, -1, "ID"},
    {"Mail", "DeleteSource", kMailDelete, -1, "BS"},
    {"Mail", "DeleteReplyDraft", kMailDelete, -1, "BS"},
    {"Mail", "DeleteFromServer", kMailDelete, -1, "BS"},
    {"Mail", "DeletePartial", kMailDelete, -1, "BS"},
    {"Mail", "InitDraft", kMailSend, -1, "BS"},
    {"Mail", "SetDraft", kMailSend, -1, "BS"},
    {"Mail", "SetDraftTo", kMailSend, 0},
    {"Mail", "CancelDraft", kMailSend, -1, "BS"},
    {"Mail", "SaveDraftMail", kMailSend, -1, "BS"},
    {"Mail", "SetInsertAddress", kMailSend, -1, "BS"},
    {"Mail", "SendMail", kMailSend, -1, "BS"},
    {"Mail", "SendEachMails", kMailSend, -1, "BS"},
    {"Mail", "AddDraftFile", kMailFile, -1, "BS"},
    {"Mail", "DeleteDraftFile", kMailFile, -1, "BS"},
    {"Mail", "SetTemplateFiles", kMailFile, -1, "BS"},
    {"Mail", "AddComment", kMailComment, -1, "BS"},
    {"Mail", "DeleteComment", kMailComment, -1, "BS"},
    {"Mail", "Notify", kMailComment, -1, "BS"},
    {"Mail", "SetLine", kMailManager, -1, "BS"},
    // Template: every method needs the template application of the
    // workspace it names; the answers of the current view ("AccessCreate",
    // "AccessFile" and the others without arguments) only a log-in.
    {"Template", "SetAccess", kTemplateManager, -1, "WID"},
    {"Template", "IsAccessModify", kTemplateUser, 0},
    {"Template", "IsAccessDelete", kTemplateUser, 0},
    {"Template", "AccessCreate", kTemplateUser},
    {"Template", "AccessModify", kTemplateUser, 0},
    {"Template", "AccessDelete", kTemplateUser, 0},
    {"Template", "AccessFile", kTemplateUser},
    {"Template", "AddCategory", kTemplateCreate, -1, "WID"},
    {"Template", "ModifyCategory", kTemplateModify, -1, "WID"},
    {"Template", "DeleteCategory", kTemplateDelete, -1, "WID"},
    {"Template", "GetDraft", kTemplateUser, -1, "WID"},
    {"Template", "InitDraft", kTemplateUser, -1, "WID"},
    {"Template", "SetDraft", kTemplateUser, -1, "WID"},
    {"Template", "DeleteDraft", kTemplateUser, -1, "WID"},
    {"Template", "AddDraftFile", kTemplateFile, -1, "WID"},
    {"Template", "DeleteDraftFile", kTemplateFile, -1, "WID"},
    {"Template", "SetInsertAddress", kTemplateUser, -1, "WID"},
    {"Template", "AddTemplate", kTemplateCreate, -1, "WID"},
    {"Template", "ModifyTemplate", kTemplateModify, -1, "WID"},
    {"Template", "DeleteTemplate", kTemplateDelete, -1, "WID"},
    {"Template", "GetCategory", kTemplateUser, 0},
    {"Template", "GetCategories", kTemplateUser, 0},
    {"Template", "GetTemplate", kTemplateUser, 0},
    {"Template", "GetTemplates", kTemplateUser, 0},
    {"Template", "GetCategoryOptions", kTemplateUser, 0},
    {"Template", "GetCategorySetting", kTemplateUser, 0},
    {"Template", "GetCategoryView", kTemplateUser, 0},
    {"Template", "OpenFolder", kTemplateUser, 0},
    {"Template", "CloseFolder", kTemplateUser, 0},
    {"Template", "GetPersonalImport", kTemplateUser, 0},
    {"Template", "SetPersonalImport", kTemplateUser, -1, "WID"},
    {"Template", "GetPersonalExport", kTemplateUser, 0},
    {"Template", "SetPersonalExport", kTemplateUser, -1, "WID"},
    {"Template", "Export", kTemplateUser, 0},
    {"Template", "Include", kTemplateUser, -1, "WID"},
    {"Template", "IncludeView", kTemplateUser, -1, "WID"},
    {"Template", "DeleteAll", kTemplateDelete, -1, "WID"},
    {"Template", "CloseDatabase", kTemplateUser, -1, "WID"},
    // Bulk mail: every method needs the bulk mail of the named workspace;
    // creating, sending, deleting and comments their own rows.
    {"Post", "SetAccess", CommandRight::kPostManager, -1, "WID"},
    {"Post", "AccessModify", kPostUser, 0},
    {"Post", "AccessDelete", kPostUser, 0},
    {"Post", "AccessSend", kPostUser},
    {"Post", "AccessComment", kPostUser, 0},
    {"Post", "IsAccessModify", kPostUser, 0},
    {"Post", "IsAccessDelete", kPostUser, 0},
    {"Post", "GetPostCard", kPostUser, 0},
    {"Post", "GetDraft", kPostUser, 0},
    {"Post", "InitDraft", kPostUser, 0},
    {"Post", "SetDraft", kPostUser, -1, "WID"},
    {"Post", "CancelDraft", kPostUser, -1, "WID"},
    {"Post", "AddDraftFile", kPostUser, -1, "WID"},
    {"Post", "DeleteDraftFile", kPostUser, -1, "WID"},
    {"Post", "SetTemplateFiles", kPostUser, -1, "WID"},
    {"Post", "SetTargetCondition", kPostUser, -1, "WID"},
    {"Post", "ClearTarget", kPostUser, -1, "WID"},
    {"Post", "SetQueryCondition", kPostUser, -1, "WID"},
    {"Post", "SearchTarget", kPostUser, -1, "WID"},
    {"Post", "GetTargetRowSet", kPostUser, 0},
    {"Post", "RemoveTarget", kPostUser, -1, "WID"},
    {"Post", "ExportTarget", kPostUser, 0},
    {"Post", "SearchTargets", kPostUser, -1, "WID"},
    {"Post", "GetProgress", kPostUser, 0},
    {"Post", "ExportResultInErrors", kPostUser, 0},
    {"Post", "GetToString", kPostUser, 0},
    {"Post", "GetDraftTranslation", kPostUser, 0},
    {"Post", "GetTranslation", kPostUser, 0},
    {"Post", "Create", CommandRight::kPostModify, -1, "WID"},
    {"Post", "Send", CommandRight::kPostSend, 0},
    {"Post", "Delete", CommandRight::kPostDelete, -1, "WID"},
    {"Post", "Release", kPostUser, -1, "WID"},
    {"Post", "SendTest", CommandRight::kPostSend, -1, "WID"},
    {"Post", "AddComment", kPostUser, -1, "WID"},
    {"Post", "DeleteComment", CommandRight::kPostComment, -1, "WID"},
    {"Post", "GetPersonalInfo", kPostUser, -1, "WID"},
    {"Post", "SetInformation", kPostUser, -1, "WID"},
    {"Post", "DeleteAll", CommandRight::kPostDelete, -1, "WID"},
    {"Post", "GetTempCustomer", kPostUser, 0},
    {"System", "SetAdminPassword", kAdmin},
    {"System", "SetURL", kAdmin},
    {"System", "SetApplication", kAdmin},
    {"System", "SetReportAccess", kAdmin},
    {"System", "SetLoginMethod", kAdmin},
    {"System", "SetNotify", kAdmin},
    {"System", "SetLog", kAdmin},
    {"System", "SetDatabaseCheck", kAdmin},
    // Access-log rows name the user who exported or viewed.
    {"System", "OnExport", kLogin},
    {"System", "OnBrowse", kLogin},
    {"System", "MakeSaveCommand", kAdmin},
    {"System", "MakeImportCommand", kAdmin},
    {"System", "MakeMoveMailCommand", kAdmin},
    {"System", "AddMoveMailTask", kAdmin},
    {"System", "DeleteMoveMailTask", kAdmin},
    {"System", "AddWorkSpace", kAdmin},
    {"System", "ModifyWorkSpace", kAdmin},
    {"System", "DeleteWorkSpace", kAdmin},
    {"System", "SetWorkSpaceAccess", kAdmin},
    {"System", "AddMailServer", kAdmin},
    {"System", "ModifyMailServer", kAdmin},
    {"System", "DeleteMailServer", kAdmin},
    // Connects to a server the caller names.
    {"System", "CheckMailServer", kAdmin},
    {"System", "AddLink", kAdmin},
    {"System", "ModifyLink", kAdmin},
    {"System", "DeleteLink", kAdmin},
    {"System", "SetMailViewConfig", kAdmin},
    {"System", "CreateArchive", kAdmin},
    {"System", "CancelArchive", kAdmin},
    {"System", "RemoveArchive", kAdmin},
    {"System", "SetDisplaySpan", kAdmin},
    {"System", "SetCustomizeJS", kAdmin},
    {"System", "AddRemoveFilesTask", kAdmin},
    // Users and groups: the administrator's; a user's own settings also
    // the user's (the request's "UID" is the caller's own).
    {"User", "Add", kAdmin},
    {"User", "Modify", kSelf},
    {"User", "ModifyUserDefault", kSelf},
    {"User", "Delete", kAdmin},
    {"User", "DeleteAll", kAdmin},
    {"User", "SetDefault", kSelf},
    {"User", "SetNotify", kSelf},
    {"User", "SetPushNotify", kSelf},
    {"User", "SetMemo", kSelf},
    {"User", "SetView", kSelf},
    {"User", "SetAppmenuView", kSelf},
    {"User", "AddGroup", kAdmin},
    {"User", "ModifyGroup", kAdmin},
    {"User", "DeleteGroup", kAdmin},
    {"User", "DeleteAllGroup", kAdmin},
    {"User", "SetConnect", kAdmin},
    {"User", "SetAvailableUsers", kAdmin},
};

// The one test for a run that is exempt from the checks. RequireCommandRight, RequireCommandRow
// and IsUncheckedCommandRun all ask it, so they agree on who is exempt; a true answer skips the
// log-in as well as the rights.
bool IsBatchRequest()
{
    // Without a web front nothing outside can call.
    const HRequest& request = GetRunRequest();
    return !request.webFront || request.batch;
}

}  // namespace

// Hands out the table itself, not a copy. It is a constant array that lives as long as the
// program, so the caller may keep the pointer and must not free it; count is the number of rows,
// not of bytes.
const CommandGuardRow* GetCommandGuardRows(size_t& count)
{
    count = sizeof kRows / sizeof kRows[0];
    return kRows;
}

// Searches the table from the top and ignores case in both names, so "mail" and "getmail" find the
// row of "Mail", "GetMail". The first match wins: a second row for the same pair further down
// would have no effect. Null means that the method has no row, which CheckCommandMethodRight takes
// as nothing to check.
const CommandGuardRow* FindCommandGuardRow(const char* command, const char* method)
{
    if (command == nullptr || method == nullptr)
        return nullptr;
    for (const CommandGuardRow& row : kRows)
        if (StrCompareNoCase(row.command, command) == 0 && StrCompareNoCase(row.method, method) == 0)
            return &row;
    return nullptr;
}

// Gives the right alone, without the place where the row's number is found. A method without a row
// gives kNone, which RequireCommandRight lets pass, so the two can be chained without a test in
// between.
CommandRight FindCommandRight(const char* command, const char* method)
{
    const CommandGuardRow* row = FindCommandGuardRow(command, method);
    return row != nullptr ? row->right : CommandRight::kNone;
}

// Checks a right that needs no application number. It returns when the request has the right and
// otherwise leaves by an exception or by what the system's own log-in checks do. RequireCommandRow
// and this function call each other: that one sends the general rights here, this one sends the
// application rights there. A new right must therefore have a case in this switch or belong to one
// of the application groups in RequireCommandRow, or the two would call each other without end.
void RequireCommandRight(HLRSystem& system, CommandRight right)
{
    // The exemption comes before the switch, so that a batch run, which has nobody to log in, is
    // not asked for a log-in.
    if (right == CommandRight::kNone || IsBatchRequest())
        return;
    switch (right) {
    case CommandRight::kNone:
        return;
    case CommandRight::kLogin:
        system.RequireLogin();
        return;
    case CommandRight::kAdministrator:
        system.RequireAdminLogin();
        return;
    // CheckWorkSpaceAccess takes no number: the workspace is the one the system itself works in,
    // not one named by a table row.
    case CommandRight::kApplicationUser:
        system.CheckWorkSpaceAccess();
        return;
    case CommandRight::kSelfOrAdministrator: {
        // The administrator's own log-in carries no user: asking for a user
        // first would send the administration pages to the user log-in.
        if (system.IsAdministratorLoggedIn())
            return;
        // The log-in must come before the comparison below, as GetCurrentUID has to stand for a
        // user who has really logged in.
        system.RequireLogin();
        const uint32_t uid = GetCGIArgs().GetValue("UID").GetDWord();
        // Zero is ruled out first, so that a "UID" that reads as 0 can never match a current user
        // number of 0. With user 7 logged in, "UID" 7 passes here, while 8 or 0 goes on to the
        // administrator's log-in.
        if (uid != 0 && uid == system.GetCurrentUID())
            return;
        system.RequireAdminLogin();
        return;
    }
    // CheckWorkSpaceAccess both tests the access and returns the workspace, whose managers are
    // then asked. A user whom IsAdminUser accepts passes too, without being a manager of that
    // workspace.
    case CommandRight::kWorkSpaceManager: {
        HObject* workspace = system.CheckWorkSpaceAccess();
        const uint32_t uid = system.GetCurrentUID();
        if (!IsWorkSpaceManager(uid, workspace) && !system.IsAdminUser(uid))
            throw HLRException(LrError::WorkspaceManageNotAllowed, __FILE__, __LINE__);
        return;
    }
    default: {
        // The rights of an application (mail, address book, form, template,
        // bulk mail) without arguments: the log-in part of their check.
        HArgs none;
        // The names stay empty because only the right matters here. They must not be null:
        // RequireFormRow compares the method name with strcmp.
        CommandGuardRow row{"", "", right};
        RequireCommandRow(system, row, none);
        return;
    }
    }
}

namespace {

// The log-in an application's rows ask for: the managers' rows pass for the
// administrator or a manager of the workspace (workspace() finds it; null
// for none), and refuse anyone else. True when that answered the row;
// false, with uid the user logged in, for the other rows.
template <class WorkSpaceOf>
bool AnswerManagerRow(HLRSystem& system, bool managerRow, WorkSpaceOf workspace, uint32_t& uid)
{
    // The administrator is let through before RequireLogin, since that log-in carries no user. In
    // this case uid is not set, so a caller must return at once on true and not use it.
    if (managerRow && system.IsAdministratorLoggedIn())
        return true;
    // From here on a user is needed. uid is filled in before the next test because the callers go
    // on with it when the answer is false.
    system.RequireLogin();
    uid = system.GetCurrentUID();
    if (!managerRow)
        return false;
    // workspace() is called only at this point, so the lookup is spared for the administrator and
    // for rows that are not the managers'. When it yields null, IsWorkSpaceManager decides on a
    // null workspace.
    if (!IsWorkSpaceManager(uid, workspace()))
        throw HLRException(LrError::WorkspaceManageNotAllowed, __FILE__, __LINE__);
    return true;
}

// The address book of the row's workspace: open to the user, or (for the
// managers' methods) managed by the user.
void RequireCustomerRow(HLRSystem& system, const CommandGuardRow& row, bool named, uint32_t wid)
{
    // Set by AnswerManagerRow before it returns false; the zero is never used for a check.
    uint32_t uid = 0;
    // The lookup gives null when the call names no workspace or names 0, so GetWorkSpace is not
    // asked for number 0. For {"Customer", "SetView", kCustomerManager, -1, "WID"} with "WID" 5,
    // the managers of workspace 5 pass, and so does the administrator; the address book's own
    // access setting is not asked then.
    if (AnswerManagerRow(system, row.right == CommandRight::kCustomerManager,
                         [&] { return named && wid != 0 ? GetWorkSpace(wid) : nullptr; }, uid))
        return;
    // Reached by kCustomerUser rows only. If the row's argument was not passed, no workspace is
    // known and the log-in made above is enough. A workspace number of 0 taken from the request
    // still counts as named and is tested.
    if (named && IsCustomerAccessDisabled(wid, uid))
        throw HLRException(LrError::CustomerAppNotAllowed, __FILE__, __LINE__);
}

// The workspace a form application belongs to (null for no application).
HObject* FormWorkSpace(uint32_t n)
{
    // Goes from the application to its workspace through the "WID" stored in the application. The
    // request's own "WID" plays no part, so a caller cannot choose whose managers are asked.
    HObject* application = FindFormApplication(n);
    return application != nullptr ? GetWorkSpace(application->GetProperty(CommandProp::WID).GetDWord()) : nullptr;
}

// Whether the request attaches a draft file or removes one.
bool ChangesDraftFiles()
{
    // Uploads arrive as parts of a multipart body. A part named "File" in any case counts by its
    // name alone; its content is not looked at, so even a file field left blank counts if the
    // browser sent the part.
    HMultiPart& parts = GetMultiPart();
    for (HPosition pos = parts.GetHeadPosition(); pos != nullptr;) {
        HFileItem* part = parts.GetNext(pos);
        if (part != nullptr && part->GetName().CompareNoCase("File") == 0)
            return true;
    }
    // Removals arrive as ordinary arguments, so the second pass goes through the request's values
    // instead of its parts.
    HCGIArgs& request = GetCGIArgs();
    for (HPosition pos = request.GetHeadPosition(); pos != nullptr;) {
        HProperty* argument = request.GetNext(pos);
        const char* name = argument->GetName().GetText();
        // The first six characters must be "Delete" in any case, the rest must be digits and the
        // value must not be empty: "Delete3" with the value "on" counts, "DeleteAll" does not. The
        // order of the tests matters, since name + 6 lies inside the text only once those six
        // characters have matched.
        if (StrCompareNoCase(name, "Delete", 6) == 0 && IsDigits(name + 6) && !argument->value.IsEmpty())
            return true;
    }
    return false;
}

// The form application's own row of a document right, after the check
// that the application is open to the user.
void RequireFormRight(HLRSystem& system, CommandRight right, uint32_t n, uint32_t uid)
{
    // The document is named by the request, through "RID" and "DBID", while the application's
    // number comes from the row. Only the cases about an existing document or comment use the two
    // values.
    HCGIArgs& request = GetCGIArgs();
    const uint32_t rid = request.GetValue("RID").GetDWord();
    const uint32_t m = request.GetValue("DBID").GetDWord();
    switch (right) {
    // A document that is yet to be added has no owner or row of its own, so the form alone is
    // asked, not the document.
    case CommandRight::kFormCreate:
        if (!IsFormRightUser(n, uid, HLRFormRight::kCreate))
            throw HLRException(LrError::FormCreateNotAllowed, __FILE__, __LINE__);
        return;
    // Changing is asked for the one document and not only for the form, so the answer may differ
    // between two documents of the same form. Deleting works the same way with its own right and
    // error.
    case CommandRight::kFormModify:
        if (!IsFormDocumentRightUser(n, rid, m, uid, HLRFormRight::kModify))
            throw HLRException(LrError::FormModifyNotAllowed, __FILE__, __LINE__);
        return;
    case CommandRight::kFormDelete:
        if (!IsFormDocumentRightUser(n, rid, m, uid, HLRFormRight::kDelete))
            throw HLRException(LrError::FormDeleteNotAllowed, __FILE__, __LINE__);
        return;
    // "SetDraft" saves the text and the files of a draft in one request. The file right is asked
    // only if the request touches files, so a user without it can still save the text.
    case CommandRight::kFormDraftFile:
        if (ChangesDraftFiles() && !IsFormRightUser(n, uid, HLRFormRight::kFile))
            throw HLRException(LrError::FormFileNotAllowed, __FILE__, __LINE__);
        return;
    case CommandRight::kFormComment: {
        // A "CMID" of 0 names no comment, so there is nothing to own and the check passes. For any
        // other number IsOwnFormComment must confirm the comment, or the request is refused.
        const uint32_t cmid = request.GetValue("CMID").GetDWord();
        if (cmid != 0 && !IsOwnFormComment(n, rid, m, cmid, false))
            throw HLRException(LrError::FormCommentNotAllowed, __FILE__, __LINE__);
        return;
    }
    // Emptying a form takes two things at once: the right to delete in the form, and being a
    // manager of its workspace or a user IsAdminUser accepts. A user who has only the first gets
    // the workspace error, and one who lacks it gets the delete error even if he is a manager.
    case CommandRight::kFormDeleteAll: {
        if (!IsFormRightUser(n, uid, HLRFormRight::kDelete))
            throw HLRException(LrError::FormDeleteNotAllowed, __FILE__, __LINE__);
        if (!IsWorkSpaceManager(uid, FormWorkSpace(n)) && !system.IsAdminUser(uid))
            throw HLRException(LrError::WorkspaceManageNotAllowed, __FILE__, __LINE__);
        return;
    }
    // Rights without a rule of their own need no more than the open application, which
    // RequireFormRow has tested before the call.
    default:
        return;
    }
}

// The form application of the row: open to the user, or (for the
// settings) its workspace managed by the user.
void RequireFormRow(HLRSystem& system, const CommandGuardRow& row, bool named, uint32_t n)
{
    // The managers: of the workspace the application itself belongs to,
    // whatever workspace the request shows.
    uint32_t uid = 0;
    // For the settings rows the question ends here: the administrator or a manager of the form's
    // workspace passes and others are refused, before the access list or the stopped state of the
    // form is looked at.
    if (AnswerManagerRow(system, row.right == CommandRight::kFormManager,
                         [&] { return named && n != 0 ? FormWorkSpace(n) : nullptr; }, uid))
        return;
    // A stopped form is closed to its users, not to the settings page of
    // those who manage it: the page reads it to show it stopped, with the
    // way to start it again.
    const bool settingsRead = std::strcmp(row.method, "GetFormTop") == 0 || std::strcmp(row.method, "GetFormIndex") == 0;
    // A form closed to the user is refused unless three things hold together: the method is one of
    // the two reads, the form is stopped, and the caller is the administrator or a manager of its
    // workspace. A manager who calls "GetFormData" on a stopped form is refused, and so is one who
    // reads a form that is closed to him for another reason than being stopped.
    if (named && IsFormAccessDisabled(n, uid) &&
        !(settingsRead && IsFormStopped(n) &&
          (system.IsAdministratorLoggedIn() || IsWorkSpaceManager(uid, n != 0 ? FormWorkSpace(n) : nullptr))))
        throw HLRException(LrError::FormAppNotAllowed, __FILE__, __LINE__);
    // Comes after the access test, so a document right never opens a form that is closed to the
    // user. kFormUser asks for no more than the open form, and without a number there is no form
    // whose rights could be asked.
    if (named && row.right != CommandRight::kFormUser)
        RequireFormRight(system, row.right, n, uid);
}

// Relies on the order of the enumeration: the template rights must stand together, with
// kTemplateUser first and kTemplateManager last. A new one added outside that span would not be
// taken for a template right, and another kind of right placed inside it would be.
bool IsTemplateRight(CommandRight right)
{
    return right >= CommandRight::kTemplateUser && right <= CommandRight::kTemplateManager;
}

// The template application of the row's workspace: open to the user, and
// the row's own right; or, for the access settings, its managers.
void RequireTemplateRow(HLRSystem& system, const CommandGuardRow& row, bool named, uint32_t wid)
{
    uint32_t uid = 0;
    // Only the access settings use kTemplateManager. They are answered here from the managers of
    // the workspace, without asking whether the template application is open to them.
    if (AnswerManagerRow(system, row.right == CommandRight::kTemplateManager,
                         [&] { return named && wid != 0 ? GetWorkSpace(wid) : nullptr; }, uid))
        return;
    // Rows such as {"Template", "AccessCreate", kTemplateUser} name no workspace; the log-in made
    // in AnswerManagerRow is all they need.
    if (!named)
        return;
    // The application as a whole comes first, so a user shut out of it gets that error and not the
    // one of the single right.
    if (IsTemplateAccessDisabledFor(wid, uid))
        throw HLRException(LrError::TemplateAppNotAllowed, __FILE__, __LINE__);
    // Ties a right to the name of the access flag that grants it and to the error thrown when it
    // is missing.
    struct Right {
        CommandRight right;
        const char* flag;
        int code;
    };
    // A new template right that needs its own flag needs a line here; without one the loop below
    // finds nothing and the open application is enough, as it is for kTemplateUser.
    static const Right kRights[] = {
        {CommandRight::kTemplateCreate, "AccessCreate", LrError::TemplateCreateNotAllowed},
        {CommandRight::kTemplateModify, "AccessModify", LrError::TemplateModifyNotAllowed},
        {CommandRight::kTemplateDelete, "AccessDelete", LrError::TemplateDeleteNotAllowed},
        {CommandRight::kTemplateFile, "AccessFile", LrError::TemplateFileNotAllowed},
    };
    for (const Right& right : kRights)
        if (right.right == row.right) {
            // The request's "TID" goes along with the flag, so the answer can depend on the
            // template named and not on the flag alone. For "DeleteTemplate" the flag is
            // "AccessDelete" and a refusal throws TemplateDeleteNotAllowed.
            if (!IsTemplateRightOrAuthor(wid, uid, right.flag, GetCGIArgs().GetValue("TID").GetDWord()))
                throw HLRException(right.code, __FILE__, __LINE__);
            return;
        }
}

// Lists the rights one by one, so unlike the form and template tests it does not depend on their
// order in the enumeration. A new mail right must be added here, or RequireCommandRow would send
// it to RequireCommandRight, whose default sends it back.
bool IsMailRight(CommandRight right)
{
    switch (right) {
    case CommandRight::kMailUser:
    case CommandRight::kMailManager:
    case CommandRight::kMailReader:
    case CommandRight::kMailModify:
    case CommandRight::kMailDelete:
    case CommandRight::kMailSend:
    case CommandRight::kMailFile:
    case CommandRight::kMailComment:
        return true;
    default:
        return false;
    }
}

// The application's own row of a mail right, after the application check.
void RequireMailRow(CommandRight right, uint32_t aid, uint32_t uid)
{
    // Rights are asked of the application the row names, which the caller has already found open
    // to the user.
    HMailApplication mailApp(aid);
    // Ties a right of the guard table to the right the mail application knows and to the error for
    // its absence.
    struct Row {
        CommandRight right;
        HLRMailRight mailRight;
        int code;
    };
    // Inside this function the name hides the guard table of the same name. Comments are missing
    // from it because they depend on the single comment and not on a right of the application.
    static const Row kRows[] = {
        {CommandRight::kMailModify, kMailRightModify, LrError::MailModifyNotAllowed},
        {CommandRight::kMailDelete, kMailRightDelete, LrError::MailDeleteNotAllowed},
        {CommandRight::kMailSend, kMailRightSend, LrError::MailSendNotAllowed},
        {CommandRight::kMailFile, kMailRightFile, LrError::MailFileNotAllowed},
    };
    // At most one line matches, and it settles the question. kMailUser and kMailReader match none
    // and also pass the comment test below, so for them the open application is enough.
    for (const Row& row : kRows)
        if (row.right == right) {
            if (!mailApp.IsMailRightUser(uid, row.mailRight))
                throw HLRException(row.code, __FILE__, __LINE__);
            return;
        }
    if (right == CommandRight::kMailComment) {
        // Adding a comment or a notice needs only the application; a
        // named comment must be the user's own.
        HCGIArgs& request = GetCGIArgs();
        const uint32_t cmid = request.GetValue("CMID").GetDWord();
        // No comment is named, as when a new one is added: the open application, tested by the
        // caller, is enough.
        if (cmid == 0)
            return;
        const HString type(request.GetValue("Type").GetText());
        // The comment is found through the mail's "MID" and "DBID", its own "CMID" and the "Type"
        // of the request together. A refusal uses the same error as a comment in a form.
        if (!mailApp.IsAccessComment(request.GetValue("MID").GetDWord(), request.GetValue("DBID").GetDWord(), cmid,
                                     type.GetText(), false))
            throw HLRException(LrError::FormCommentNotAllowed, __FILE__, __LINE__);
    }
}

}  // namespace

// Makes the exemption test of this file available to other code, as IsBatchRequest itself is
// local.
bool IsUncheckedCommandRun() { return IsBatchRequest(); }

// Checks one row for one call. It finds the kind of application from the right, then the number
// the call names, and leaves the decision to the check of that kind; mail is handled in the rest
// of the function. Returning means allowed. The arguments are only read for the number, at the
// row's position.
void RequireCommandRow(HLRSystem& system, const CommandGuardRow& row, HArgs& arguments)
{
    const bool customer = row.right == CommandRight::kCustomerUser || row.right == CommandRight::kCustomerManager;
    // Relies on the order of the enumeration: the form rights must stand together, from kFormUser
    // to kFormDeleteAll. A right added outside that span would miss the form check.
    const bool form = row.right >= CommandRight::kFormUser && row.right <= CommandRight::kFormDeleteAll;
    const bool templates = IsTemplateRight(row.right);
    const bool post = IsPostRight(row.right);
    // General rights such as kLogin or kAdministrator have no application number.
    // RequireCommandRight makes its own test for batch runs, so this branch can come before the
    // one below.
    if (!IsMailRight(row.right) && !customer && !form && !templates && !post) {
        RequireCommandRight(system, row.right);
        return;
    }
    if (IsBatchRequest())
        return;
    // named tells a number of 0 from no number at all. A row that reads the request stays named
    // even if the value reads as 0, and the application check then decides about 0. It turns false
    // only when the row gives no place for the number or the call has too few arguments:
    // "GetTreeView" reads position 1, so a call with one argument names nothing.
    bool named = true;
    uint32_t aid = 0;
    // A request value takes precedence over an argument position. Most rows that use one give -1
    // as the position, so the two do not compete.
    if (row.aidRequest != nullptr)
        aid = GetCGIArgs().GetValue(row.aidRequest).GetDWord();
    else if (row.aidArgument >= 0 && row.aidArgument < arguments.GetCount())
        aid = arguments.GetAt(row.aidArgument).GetDWord();
    else
        named = false;
    // For the address book, as for templates and bulk mail, the number is that of a workspace; for
    // forms and mail it is that of an application. The variable is shared by all five.
    if (customer) {
        RequireCustomerRow(system, row, named, aid);
        return;
    }
    if (form) {
        RequireFormRow(system, row, named, aid);
        return;
    }
    if (templates) {
        RequireTemplateRow(system, row, named, aid);
        return;
    }
    // Bulk mail has its rules in another module and gets the bare right, not the row, so a rule
    // that depends on the method name cannot be made there.
    if (post) {
        RequirePostRow(system, row.right, named, aid);
        return;
    }
    // Managers' and readers' rows accept the administrator's own log-in, which has no user. It has
    // to come before RequireLogin, or the administrator would be asked to log in as a user. The
    // other mail rights get no such exception: they need a user even when the administrator is
    // logged in.
    if ((row.right == CommandRight::kMailManager || row.right == CommandRight::kMailReader) &&
        system.IsAdministratorLoggedIn())
        return;
    system.RequireLogin();
    // Without an application there is nothing more to ask, and the log-in is enough.
    if (!named)
        return;
    const uint32_t uid = system.GetCurrentUID();
    // Among the mail rows only "AddSystem" has this right together with "WID". Its number is a
    // workspace, as the application does not exist yet, so it must not reach the application
    // checks below. The conditional gives the comparison an empty text when the row names no
    // request value.
    if (row.right == CommandRight::kMailManager && StrCompareNoCase(row.aidRequest ? row.aidRequest : "", "WID") == 0) {
        // A new application: the managers of the workspace it goes into.
        if (!IsWorkSpaceManager(uid, GetWorkSpace(aid)))
            throw HLRException(LrError::WorkspaceManageNotAllowed, __FILE__, __LINE__);
        return;
    }
    // The application, not the workspace the request happens to show: a
    // request may name any application.
    if (HMailApplication(aid).IsMailAccessDisable(uid))
        throw HLRException(LrError::MailAppNotAllowed, __FILE__, __LINE__);
    // The remaining steps are for managers only. The test above applies to them as well: a manager
    // of the workspace who is shut out of the mail application is refused before his position is
    // looked at.
    if (row.right != CommandRight::kMailManager) {
        RequireMailRow(row.right, aid, uid);
        return;
    }
    // The workspace is taken from the application's own "WID", not from the request. If a request
    // shows workspace 2 but names application 9, which belongs to workspace 3, the managers of
    // workspace 3 are the ones asked.
    HObject* application = GetSystemObject(aid);
    HObject* workspace =
        application != nullptr ? GetWorkSpace(static_cast<uint32_t>(application->GetProperty(CommandProp::WID).GetInt())) : nullptr;
    // Covers an application number that finds nothing as well as an application whose workspace is
    // gone. It stops here, before the managers are asked and before "Mails" is read from the
    // workspace below.
    if (workspace == nullptr)
        throw HLRException(LrError::MailAppFileMissing, __FILE__, __LINE__);
    if (!IsWorkSpaceManager(uid, workspace))
        throw HLRException(LrError::WorkspaceManageNotAllowed, __FILE__, __LINE__);
    // The link must hold in both directions: the application names the workspace, and the
    // workspace must list the application among its "Mails". An application that still carries a
    // "WID" but has been taken out of that list counts as missing. This comes after the managers'
    // test, so others do not learn the difference.
    HCollection* mails = ToCollection(workspace->GetObject("Mails"));
    if (mails == nullptr || mails->GetObjectByOID(aid) == nullptr)
        throw HLRException(LrError::MailAppFileMissing, __FILE__, __LINE__);
}

// A method that changes the application or workspace its row names (and
// not the one the request works in) declares that folder before it reads
// a record there: a request that writes the system's or the users' file
// then takes it in the one order (HLRSystem::DeclareApplicationWrite).
void DeclareRowWrites(HLRSystem& system, const CommandGuardRow& row, HArgs& arguments)
{
    // Finds the number by the same rule as RequireCommandRow, request value first and argument
    // position second. The two must be kept in step, or the folder declared would not be the one
    // checked. This also runs for batch requests, whose check ended early.
    uint32_t id = 0;
    if (row.aidRequest != nullptr)
        id = GetCGIArgs().GetValue(row.aidRequest).GetDWord();
    else if (row.aidArgument >= 0 && row.aidArgument < arguments.GetCount())
        id = arguments.GetAt(row.aidArgument).GetDWord();
    // Either no number was given or it read as 0. There is no folder to declare in that case, and
    // the call goes on without one.
    if (id == 0)
        return;
    // The same number can mean a workspace or an application. Only the name "WID" in the row marks
    // a workspace; "ID", "BS" and argument positions are taken as applications for the mail and
    // form rights.
    const bool byWorkSpace = row.aidRequest != nullptr && StrCompareNoCase(row.aidRequest, "WID") == 0;
    // Declares by the right, not by the method, so each method under a listed right is treated as
    // a writer. kMailUser, kMailReader, kFormUser and the rights of templates and bulk mail end in
    // the default and declare nothing here. A new right whose methods change records of a mail or
    // form application or of an address book has to be added to the list.
    switch (row.right) {
    case CommandRight::kMailManager:
    case CommandRight::kMailModify:
    case CommandRight::kMailDelete:
    case CommandRight::kMailSend:
    case CommandRight::kMailFile:
    case CommandRight::kMailComment:
    case CommandRight::kFormManager:
    case CommandRight::kFormCreate:
    case CommandRight::kFormModify:
    case CommandRight::kFormDelete:
    case CommandRight::kFormDraftFile:
    case CommandRight::kFormComment:
    case CommandRight::kFormDeleteAll:
        // A new mail application is named by the workspace it goes into.
        if (byWorkSpace)
            system.DeclareWorkSpaceWrite(id);
        else
            system.DeclareApplicationWrite(id);
        return;
    // The address book has no number of its own and is reached through its workspace, so the
    // workspace is declared however the number was given.
    case CommandRight::kCustomerManager:
        system.DeclareWorkSpaceWrite(id);
        return;
    // "AddPerson" with "WID" 4 declares workspace 4, while "GetCustomer", which takes the number
    // from its first argument, declares nothing.
    case CommandRight::kCustomerUser:
        // Its changes name the workspace in the request, its reads by
        // position.
        if (byWorkSpace)
            system.DeclareWorkSpaceWrite(id);
        return;
    default:
        return;
    }
}

// The entry point for a call on a command object. It throws when the request lacks the right, so
// it has to run before the method does. If it returns, the method may run and the folder its row
// names, if the right calls for that, has been declared.
void CheckCommandMethodRight(const HObject& command, const char* method, HArgs& arguments)
{
    // The rights are those of the request the live command object's
    // application object serves; any other object is not checked.
    const char* name = HLRCommand::FindCommandName(&command);
    // Taken from the object itself, so the log-in asked is that of the request this object serves.
    HLRSystem* system = HLRCommand::FindServedSystem(&command);
    if (name == nullptr || system == nullptr)
        return;
    // A method without a row passes without a check or a declaration. A new method that changes
    // something or shows protected data therefore needs a row in the table, under the very name by
    // which it is called.
    if (const CommandGuardRow* row = FindCommandGuardRow(name, method)) {
        // The check must stay ahead of the declaration: when it throws, nothing has been declared
        // for a call that will not take place.
        RequireCommandRow(*system, *row, arguments);
        DeclareRowWrites(*system, *row, arguments);
    }
}
