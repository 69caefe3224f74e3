#pragma once
// Deleting bulk-mail cards: one card, every card, or the cards of a period
// (by "TimeStamp": creation, or the first send call of a sent card). A sent
// card's entries leave the histories of the post customers and temporary
// post customers it reached. Attached files are removed when the request
// commits; with an archive folder A they are moved at once to
// A/ws<WID>/post/<file entry id>, and a file that cannot be moved stays
// where it is and is logged, so it is never lost.
//
// A deletion of many cards stops after 1000 cards or 10 seconds and
// answers 1; the caller commits and calls again until it answers 0.
//
// Failures: HLRException 22719 the card is being sent (cards deleted
// before it in the same call stay deleted when the caller commits), 22009
// an end date before the begin date; HServerException 10401 a malformed
// date.

#include <cstdint>
#include <map>
#include <vector>

#include "core/HDateTime.h"
#include "core/HValue.h"

class HObject;

constexpr int32_t kPostDeletionsPerCall = 1000;
// Tests lower the limit with the fault setting "post.deletions-per-call".

// archive: null or empty for none.
void DeletePostCard(uint32_t wid, uint32_t pcid, const char* archive);
// begin, end: time stamps or empty; the cards from begin up to, not
// including, end.
int DeletePostsInSpan(uint32_t wid, const HValue& begin, const HValue& end, const char* archive);
// Every card; when none is left the next card is numbered 1 again.
int DeleteAllPostCards(uint32_t wid, const char* archive);
// The cards of the days begin to end (each may be unset).
int DeleteAllPosts(uint32_t wid, const HDate& begin, const HDate& end, const char* archive);

// Owner ids by "pc" / "pct" file number; an id stands once for every
// history entry of the card it holds.
using HPostOwnerGroups = std::map<uint32_t, std::vector<uint32_t>>;
void RemovePostCardHistories(uint32_t wid, HObject* card, const HPostOwnerGroups& groups);
void RemovePostCardTempHistories(uint32_t wid, HObject* card, const HPostOwnerGroups& groups);
