// The conversion stages of the upgrade: each brings the data of one older
// generation to the next one. They work on the application object they
// are handed (its data through GetSystemRoot() and friends), write their progress lines through
// PrintProgress into the report (which may be null) and throw on failure.
#pragma once

class HLRSystem;
class HStdioFile;

// 2.x to 3.0: the first workspace, then customer, e-mail, form, post and
// personal data.
void ConvertFrom2x(HLRSystem& system, HStdioFile* report);
// 3.x to 4.0.
void ConvertFrom3x(HLRSystem& system, HStdioFile* report);
// 4.x to 5.0.
void ConvertFrom4x(HLRSystem& system, HStdioFile* report);
