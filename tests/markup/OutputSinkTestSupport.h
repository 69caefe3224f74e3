#pragma once
// A fixture that reads what the output sink writes to standard output. It
// starts every test from the sink's plain state (UTF-8, unbuffered, empty
// buffer, no system object, no cloud setting) in binary mode, so the bytes
// come back as written.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/HCharset.h"
#include "core/HString.h"
#include "markup/OutputSink.h"
#include "platform/PlatformStdout.h"

namespace lrtest {

// Answers of the system object the writers ask; the raw line feed is written
// through the sink as "<LF>" so that its place in the output shows, and
// reported as a line break the way the real one is.
class RecordingSystem : public HSystemOutputHooks {
public:
    bool rawLineFeed = false;
    const char* mailLink = nullptr;  // HTML made for every address when set

    bool WriteRawLineFeed() override
    {
        if (rawLineFeed) {
            WriteOutput("<LF>");
            NoteOutputBytes("\n", 1);
        }
        return rawLineFeed;
    }
    bool MakeMailLink(HString& out, const char* address) override
    {
        if (mailLink == nullptr)
            return false;
        out = mailLink;
        out += address;
        return true;
    }
};

class OutputSinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetSink();
        platform::SetStdoutBinary(true);
        SetOutputSystem(&system_);
        ::testing::internal::CaptureStdout();
        capturing_ = true;
    }

    void TearDown() override
    {
        if (capturing_) {
            platform::FlushStdout();
            // Failure reports printed while standard output was captured
            // would be lost: show them on standard error.
            std::string rest = ::testing::internal::GetCapturedStdout();
            if (HasFailure())
                std::fprintf(stderr, "%s\n", rest.c_str());
        }
        ResetSink();
        platform::SetStdoutBinary(false);
    }

    static void ResetSink()
    {
        SetOutputBuffering(0, 0);
        ClearOutputBuffer();
        SetOutputCharset("UTF-8");
        SetOutputSystem(nullptr);
        SetNetscape3OrLaterTest(nullptr);
        SetSecureAccessConfig(false, "");
        SetBomPending(0);
    }

    // What reached standard output since the test began (or the last call);
    // the sink's buffer is not flushed. A failure report printed while
    // capturing comes back in the next result.
    std::string Captured()
    {
        platform::FlushStdout();
        if (!capturing_)
            return std::string();
        std::string out = ::testing::internal::GetCapturedStdout();
        // After a failure, reports go straight to the console again instead of
        // piling up inside the next comparison.
        capturing_ = !HasFailure();
        if (capturing_)
            ::testing::internal::CaptureStdout();
        return out;
    }

    RecordingSystem system_;
    bool capturing_ = false;
};

}  // namespace lrtest
