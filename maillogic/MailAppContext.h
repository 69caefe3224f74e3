#pragma once
// One mail application as a run over its mails sees it (the filing of the
// received mails of a run): opened once and handed down every step, so no
// step makes its own rule matcher or looks the application up again by id.

#include <cstdint>

#include "search/MailRuleMatcher.h"

struct HMailAppContext {
    explicit HMailAppContext(uint32_t id) : aid(id), rules(id) {}

    const uint32_t aid;
    HMailRuleMatcher rules;
};
