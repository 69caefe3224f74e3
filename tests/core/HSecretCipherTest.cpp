// The reversible protection of stored log-in secrets.

#include "core/HSecretCipher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/HByteBuffer.h"
#include "core/TextEncoders.h"
#include "tests/TestSupport.h"

namespace {

// Gives the tests a key path inside the scratch directory, so that the key can be made, removed
// and made again.
class HSecretCipherTest : public lrtest::ScratchDirTest {
protected:
    HSecretCipherTest() : ScratchDirTest("lr-secret") {}
    std::string KeyFile() const { return dir_ + "/keys/lrsecret.key"; }
};

TEST_F(HSecretCipherTest, RoundTripWithAKeyMadeOnFirstUse)
{
    HSecretCipher cipher(KeyFile().c_str());
    HString stored;
    ASSERT_TRUE(cipher.Protect("s3cr3t パスワード", stored));
    EXPECT_TRUE(HSecretCipher::IsProtected(stored.GetText()));
    // The stored form must not show the readable start of the secret.
    EXPECT_EQ(std::string::npos, std::string(stored.GetText()).find("s3cr3t"));

    struct stat info {};
    ASSERT_EQ(0, stat(KeyFile().c_str(), &info));
    // The mask drops the file type bits. The owner may read and write, the group may read, others
    // get nothing.
    EXPECT_EQ(0640u, info.st_mode & 0777u);
    EXPECT_EQ(32, info.st_size);

    // Another object (another process) reads the same key.
    HSecretCipher other(KeyFile().c_str());
    HString plain;
    ASSERT_TRUE(other.Reveal(stored.GetText(), plain));
    EXPECT_STREQ("s3cr3t パスワード", plain.GetText());

    // Each protection has its own nonce.
    HString again;
    ASSERT_TRUE(cipher.Protect("s3cr3t パスワード", again));
    // The same text under the same key gives two different stored forms, so stored values cannot
    // be compared to see whether two secrets are equal.
    EXPECT_STRNE(stored.GetText(), again.GetText());
}

TEST_F(HSecretCipherTest, PlainAndEmptyValuesPassAndDamagedOnesFail)
{
    HSecretCipher cipher(KeyFile().c_str());
    HString out;
    // A value without the prefix counts as plain and is handed back as it is.
    EXPECT_TRUE(cipher.Reveal("older plain value", out));
    EXPECT_STREQ("older plain value", out.GetText());
    EXPECT_TRUE(cipher.Protect("", out));
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_TRUE(cipher.Reveal("", out));
    EXPECT_TRUE(out.IsEmpty());

    HString stored;
    ASSERT_TRUE(cipher.Protect("value", stored));
    std::string tampered = stored.GetText();
    // "value" gives 12 + 5 + 16 = 33 bytes, which is 44 Base64 characters without padding, so the
    // third from the end carries data. Choosing between A and B makes sure the character changes
    // yet stays valid Base64.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(cipher.Reveal(tampered.c_str(), out));
    EXPECT_TRUE(out.IsEmpty());
    // AAAA decodes to three bytes, too few for the 12-byte nonce and the 16-byte tag.
    EXPECT_FALSE(cipher.Reveal("lrsec1:AAAA", out));

    // Another key cannot turn it back, and a missing key is not made by a read.
    std::filesystem::remove(KeyFile());
    HSecretCipher fresh(KeyFile().c_str());
    EXPECT_FALSE(fresh.Reveal(stored.GetText(), out));
    EXPECT_FALSE(std::filesystem::exists(KeyFile()));
    HString other;
    // Protect writes a new key here, so the next Reveal fails because of a different key, no
    // longer because of a missing one.
    ASSERT_TRUE(fresh.Protect("x", other));
    EXPECT_FALSE(fresh.Reveal(stored.GetText(), out));
}

// A changed byte anywhere (nonce, text, tag) or a cut tail makes the value
// unreadable, whatever its length, and nothing of it is handed out.
TEST_F(HSecretCipherTest, EveryChangedByteIsRefused)
{
    HSecretCipher cipher(KeyFile().c_str());
    // The lengths 1, 16 and 100 cover less than one 16-byte block, exactly one, and several with a
    // rest.
    for (const std::string& plain : {std::string("x"), std::string("sixteen bytes!!!"), std::string(100, 'p')}) {
        SCOPED_TRACE(plain.size());
        HString stored;
        ASSERT_TRUE(cipher.Protect(plain.c_str(), stored));
        const std::string text = stored.GetText();
        const std::string prefix = text.substr(0, 7);
        HByteBuffer sealed;
        ASSERT_TRUE(Base64Decode(sealed, text.c_str() + 7, static_cast<int>(text.size() - 7)));
        const std::string bytes(reinterpret_cast<const char*>(sealed.data), sealed.length);
        // The layout is nonce, text, tag: one character of text gives 12 + 1 + 16 = 29 bytes.
        ASSERT_EQ(12 + plain.size() + 16, bytes.size());
        // Packs raw bytes into the stored form again with correct Base64, so that a refusal below
        // comes from the changed content and not from the decoding.
        auto seal = [&](const std::string& raw) {
            HByteBuffer encoded;
            EXPECT_TRUE(Base64Encode(encoded, reinterpret_cast<const unsigned char*>(raw.data()),
                                     static_cast<unsigned>(raw.size())));
            return prefix + std::string(reinterpret_cast<const char*>(encoded.data), encoded.length);
        };
        HString out;
        // The unchanged bytes must pass through seal and Reveal first; otherwise the failures
        // below would prove nothing.
        ASSERT_TRUE(cipher.Reveal(seal(bytes).c_str(), out));
        EXPECT_EQ(plain, out.GetText());
        for (size_t at = 0; at < bytes.size(); ++at) {
            std::string changed = bytes;
            // Flipping the lowest bit changes the byte whatever its value is.
            changed[at] = static_cast<char>(changed[at] ^ 0x01);
            EXPECT_FALSE(cipher.Reveal(seal(changed).c_str(), out)) << at;
            // The output held the plain text before the first round, so this also shows that a
            // failed Reveal clears it.
            EXPECT_TRUE(out.IsEmpty()) << at;
        }
        EXPECT_FALSE(cipher.Reveal(seal(bytes.substr(0, bytes.size() - 1)).c_str(), out));
        EXPECT_FALSE(cipher.Reveal(seal(bytes + "z").c_str(), out));
    }
}

TEST_F(HSecretCipherTest, NoKeyFileNoProtection)
{
    // Without a key path Protect fails and leaves the output empty, so a caller that ignores the
    // result does not store the plain text.
    HSecretCipher cipher("");
    HString out;
    EXPECT_FALSE(cipher.Protect("value", out));
    EXPECT_TRUE(out.IsEmpty());
    HString path;
    MakeSecretKeyPath("/var/lr/", path);
    EXPECT_STREQ("/var/lr/lrsecret.key", path.GetText());
}

}  // namespace
