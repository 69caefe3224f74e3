#pragma once
// The stored classes of the application model, registered with the class
// registry so that their records are rebuilt from any database file.
//
// A static library keeps an object file only when something names it, so
// the registrations sit in one function that the classes' own files call:
// whoever links one of the classes links all registrations. The program's
// static set-up calls it too, so that a run that only reads these records
// still knows their classes.

// Registers "PostTreeSet", "LRTemplateList" and "LRTemplateRelation" (once;
// later calls do nothing).
void RegisterAppClasses();
