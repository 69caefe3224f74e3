// The program's version, once: "-v", the pages' version texts, the system
// report and the records that note which build wrote them all read it here.
#pragma once

// The build number ("-v"; "Version" and "RecordLRVersion" of stored records).
inline constexpr char kBuildNumber[] = "5411";
// The version texts the system object shows: major, minor and build stamp.
inline constexpr char kVersionMajor[] = "5.4";
inline constexpr char kVersionMinor[] = "1";
inline constexpr char kBuildStamp[] = "20161031191308";
// The build's date as the system report writes it (YYMMDD of the stamp).
inline constexpr char kBuildDate[] = "161031";
