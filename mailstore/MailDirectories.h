#pragma once
// The plain-file folders of a mail application under the user data
// directory (the file root is "<user data directory>lr/file", the staging
// root "<user data directory>lr/dlsrc"):
//
// | folder                    | path below its root     | holds                            |
// |---------------------------|-------------------------|----------------------------------|
// | application file folder   | mail<N>                 | every file of application N      |
// | source bucket             | mail<N>/m<N>-<k>        | raw source of mail MID, k = MID / 10000 + 1 |
// | received file folder      | mail<N>/m<N>r<DBID>     | files of received data file DBID |
// | sent file folder          | mail<N>/m<N>s<DBID>     | files of sent data file DBID     |
// | staging folder            | mail<N> (staging root)  | received mails not yet committed |
// | form bucket               | form<N>/f<N>-<k>        | files of form application N      |
//
// Every operation makes the missing levels; a level that cannot be made
// raises HLRException 22003 (levels already made stay).

#include <cstdint>

#include "core/HString.h"

// form<N>/f<N>-<k> below the file root, made; true.
bool MakeFormFileDir(uint32_t formId, uint32_t bucket, HString& out);
