#pragma once
// The stored classes of the system objects, registered with the class
// registry so that their records are rebuilt from any database file.
//
// A static library keeps an object file only when something names it, so
// the registrations sit in one function that the classes' own files call at
// start-up: whoever links one of the classes links all four registrations.
// The program's static set-up calls it too, so that a run that only reads
// these records still knows their classes.

// Registers "Users", "User", "Groups" and "Group" (once; later calls do
// nothing).
void RegisterSystemClasses();
