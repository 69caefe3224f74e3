#pragma once
// The batch run: "lr -x Command [options]" outside a web server. The server
// prepares the same environment as for a CGI request (configuration, user
// data directory, request arguments from the command line), passes the
// command through the request checks that make sense without a browser,
// hands it to the batch dispatcher, commits and closes, and turns failures
// into an exit code and a report. The server's RunBatch and ExecCommand
// call these.

class HGeneralServer;

namespace batchrun {

// The general batch run (after the server has set the Windows variables):
// batch flag, directories, the guarded checks and the command, commit, close.
// Every failure is reported through the server's ExitWithError (or
// ReportError for a thrown text); a failed run is not committed.
void RunBatch(HGeneralServer& server, int argc, char** argv);
// Removes one CR that ends the last argument (RunBatch does this first).
void DropTrailingCarriageReturn(int argc, char** argv);

// The application server's configuration before the general batch run:
// "lr.ini" and "debug.ini" of the program directory and of the user data
// directory, where the user data directory's "lr.ini" cannot move the user
// data directory already found.
void LoadBatchConfiguration(HGeneralServer& server, int argc, char** argv);

// The batch dispatcher, which lives above the server: the program entry
// registers it. Without one every command is unknown.
using BatchCommandHandler = bool (*)(HGeneralServer& server, const char* command);
void SetBatchCommandHandler(BatchCommandHandler handler);

// Whether a command name is one the registered dispatcher runs; without a
// check every name counts as known.
using BatchCommandNameCheck = bool (*)(const char* command);
void SetBatchCommandNameCheck(BatchCommandNameCheck check);
bool IsKnownBatchCommand(const char* command);

// The application server's command: the registered dispatcher's answer;
// false without a dispatcher. An unknown command writes nothing: the exit
// code 1 says it.
bool ExecCommandApp(HGeneralServer& server, const char* command);

// In a batch run the program clock may be pinned from the environment
// variable LR_FAKE_NOW (local time "YYYY/MM/DD hh:mm:ss"), so that dated
// work can be run at any date. False (clock untouched) when the variable is
// missing or malformed.
bool PinClockFromEnvironment();

}  // namespace batchrun
