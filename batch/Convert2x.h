#pragma once
// The steps of the 2.x to 3.0 stage of the upgrade. The 2.x generation kept
// one set of applications directly under the system root; 3.0 groups them
// into workspaces and moves their files under workspace and application
// folders:
//
// | 2.x                                   | 3.0                                     |
// |---------------------------------------|-----------------------------------------|
// | root lists "Mails", "Forms"           | lists of the workspace "ルマリンド"     |
// | root "Task" / "Receive"               | "Receive" of every mail application     |
// | data mail<A>/mail<A>.odbx, mindex<A>  | data mail<A>/mail.odbx, mindex.odbx     |
// | data form<F>/form<F>.odbx, findex<F>  | data form<F>/form.odbx, findex.odbx     |
// | server settings in the "mail" top     | root list "MailServers", linked         |
// | data customer/, file customer/        | data ws<W>/, file ws<W>/                |
// | data post/post.odbx, file post/       | data ws<W>/post.odbx, file ws<W>/post/  |
// | lr/dlsrc (one staging directory)      | lr/dlsrc/mail<A> per application        |
// | file mail<A>/m<A>r<i>/<MID>           | file mail<A>/m<A>-<MID/10000+1>/<MID>   |
// | personal/<U>.odbx: root "Customer",   | under the root's "WorkSpaces" [W]       |
// | "Post"                                |                                         |
//
// Every step works on the open system object, commits and closes its
// databases as it goes, and throws on failure (HServerException 402: a new
// database cannot be made, 403: a database or folder cannot be moved;
// HLRException 22003, 22025, 22026, 22717; and the errors of the accessors
// used); the upgrade then rolls back.
#include <cstdint>

#include "core/HString.h"

class HObject;
class HStdioFile;
class HSystem;

// system (first parameter where there is one): the system object of the
// run, whose databases the steps commit and close as they go.

// The workspace, its sub-applications, the moved applications, databases
// and folders, the mail servers and the access lists; the new WID.
uint32_t ConvertSystemData2x(HSystem& system);

void ConvertCustomerData2x(HSystem& system, uint32_t wid);
void ConvertFormData2x(HSystem& system, uint32_t wid);
void ConvertPostData2x(HSystem& system, uint32_t wid);

void ConvertMailData2x(HSystem& system, uint32_t wid, HStdioFile* report);
void MoveMailSourceFiles2x(uint32_t wid, uint32_t aid, HStdioFile* report);
void ConvertMailApplication2x(HSystem& system, uint32_t wid, uint32_t aid, HStdioFile* report);
void ConvertMailTemplates2x(HSystem& system, uint32_t wid, uint32_t aid);
// Conditions that name the application ("IID" "AID") name the account.
void ConvertRuleConditions(HObject* rules);

// Moves a folder to a new place, replacing what stands there; a missing
// source leaves the target absent. HServerException 403 when the move fails.
void MoveFolder2x(const HString& from, const HString& to);

// Commits the system object's databases and closes them, so that the
// object cache stays small between the pieces of a long step.
void CommitAndClose2x(HSystem& system);

// Linked users take the names of the user database they come from.
void RefreshConnectedUserNames();
