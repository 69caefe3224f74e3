/*
 * Runs the 2.x stage as one fixed sequence. The system step must come first because it returns the
 * id that the customer, mail, form, post and personal conversions take as their argument. Only the
 * mail step also receives the report, for progress lines of its own.
 */
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "batch/Convert2x.h"
#include "batch/UpgradeStages.h"
#include "commands/PersonalDataConversion.h"

void ConvertFrom2x(HLRSystem& system, HStdioFile* report)
{
    PrintProgress(report, "Converting 2.x to 3.0...");
    PrintProgress(report, "Converting system data...");
    const uint32_t wid = ConvertSystemData2x(system);
    PrintProgress(report, "Converting customer data...");
    ConvertCustomerData2x(system, wid);
    PrintProgress(report, "Converting e-mail data...");
    ConvertMailData2x(system, wid, report);
    PrintProgress(report, "Converting form data...");
    ConvertFormData2x(system, wid);
    PrintProgress(report, "Converting post data...");
    ConvertPostData2x(system, wid);
    PrintProgress(report, "Converting personal data...");
    RefreshConnectedUserNames();
    ConvertPersonalFirstCGID(system, wid);
}
