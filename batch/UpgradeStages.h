// The conversion stages of the upgrade: each brings the data of one older
// generation to the next one. They work on the open system object
// (GetSystemRoot() and friends), write their progress lines through
// PrintProgress into the report (which may be null) and throw on failure.
#pragma once

class HStdioFile;

// 2.x to 3.0: the first workspace, then customer, e-mail, form, post and
// personal data.
void ConvertFrom2x(HStdioFile* report);
// 3.x to 4.0.
void ConvertFrom3x(HStdioFile* report);
// 4.x to 5.0.
void ConvertFrom4x(HStdioFile* report);
