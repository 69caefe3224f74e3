// Digests against the published test values (RFC 1321, FIPS 180-2,
// RFC 4231) and the program's own input and output forms.
#include "core/HDigest.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/HString.h"

namespace {

// Writes the high four bits first, so 0xBA becomes "ba". The bytes must be unsigned: a negative
// char shifted right would give an index outside the digit table.
std::string Hex(const unsigned char* bytes, int count)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < count; i++) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

const unsigned char* U(const char* text)
{
    return reinterpret_cast<const unsigned char*>(text);
}

TEST(HDigestTest, MD5HexGivesTheRfcValuesInLowerCase)
{
    struct Case {
        const char* text;
        const char* hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // A length of -1 means up to the terminating zero, so both calls must agree. The 80-character
    // text is longer than one 64-byte block and makes the digest run over several.
    for (const Case& c : cases) {
        HString out;
        GetMD5Hex(out, c.text, -1);
        EXPECT_STREQ(out.GetText(), c.hex) << c.text;
        GetMD5Hex(out, c.text, static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(out.GetText(), c.hex) << c.text;
    }
    HString out;
    // An explicit length wins over the terminating zero: 3 hashes just "abc", and 0 is a real
    // empty message, not a request to measure the text.
    GetMD5Hex(out, "abcdef", 3);
    EXPECT_STREQ(out.GetText(), "900150983cd24fb0d6963f7d28e17f72");
    GetMD5Hex(out, "abc", 0);
    EXPECT_STREQ(out.GetText(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(HDigestTest, SHA256HexGivesTheFipsValuesInTheAskedCase)
{
    HString out;
    GetSHA256Hex(out, "abc", -1, false);
    EXPECT_STREQ(out.GetText(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    GetSHA256Hex(out, "abc", 3, true);
    EXPECT_STREQ(out.GetText(), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    // These 56 bytes fill the first block too far for the padding: with the marker byte and the
    // 8-byte length they need 65 bytes, so a second block is required.
    GetSHA256Hex(out, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", -1, false);
    EXPECT_STREQ(out.GetText(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    GetSHA256Hex(out, "abc", 0, false);
    EXPECT_STREQ(out.GetText(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // A million 'a' fed in uneven pieces through the context calls.
    std::string block(1001, 'a');
    SHA256Context context;
    SHA256Begin(&context);
    // 500 pieces of 1001 and 500 of 999 make exactly 1,000,000 bytes. Neither size is a multiple
    // of 64, so the context has to carry a partial block from call to call.
    for (int i = 0; i < 1000; i++)
        SHA256Hash(U(block.c_str()), i % 2 ? 999 : 1001, &context);
    unsigned char digest[32];
    SHA256End(digest, &context);
    EXPECT_EQ(Hex(digest, 32), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The program's own SHA-256 and HMAC-SHA-256 against OpenSSL's at every
// length around the padding boundaries, fed whole and in two pieces.
TEST(HDigestTest, OwnSha256AndHmacEqualOpenSslAtEveryLengthAndSplit)
{
    // The fixed seed gives the same bytes in each run, so a failing length can be reproduced.
    std::mt19937 random(20261228);
    std::vector<unsigned char> bytes(300);
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(random());
    for (int length = 0; length <= 300; ++length) {
        unsigned char expected[32];
        unsigned int size = 0;
        ASSERT_EQ(EVP_Digest(bytes.data(), static_cast<size_t>(length), expected, &size, EVP_sha256(), nullptr), 1);
        // Splits at 0 and at the full length make one of the two pieces empty, which must not
        // disturb the state. Length 100 also runs as 33 and 67 bytes.
        for (int split : {0, length / 3, length}) {
            SHA256Context context;
            SHA256Begin(&context);
            SHA256Hash(bytes.data(), static_cast<unsigned>(split), &context);
            SHA256Hash(bytes.data() + split, static_cast<unsigned>(length - split), &context);
            unsigned char digest[32];
            SHA256End(digest, &context);
            ASSERT_EQ(Hex(digest, 32), Hex(expected, 32)) << "length " << length << " split " << split;
        }
        // Key lengths run from 0 to 149, below, at and above the 64-byte block. The key starts at
        // offset 150, so its last byte is at most number 298 of the 300 and the read stays inside
        // the vector.
        const int keyLength = length % 150;
        unsigned char mac[32];
        HMACSHA256(bytes.data(), length, bytes.data() + 150, keyLength, mac);
        // Overwrites the digest in expected, which is no longer needed after the split loop.
        ASSERT_NE(HMAC(EVP_sha256(), bytes.data() + 150, keyLength, bytes.data(), static_cast<size_t>(length), expected,
                       &size),
                  nullptr);
        ASSERT_EQ(Hex(mac, 32), Hex(expected, 32)) << "length " << length << " key " << keyLength;
    }
}

TEST(HDigestTest, MD5DigestCopiesLikeStrncpy)
{
    // Bytes after an embedded zero byte count as zeros.
    const char data[] = {'a', 'b', '\0', 'c', 'd'};
    const char zeros[] = {'a', 'b', '\0', '\0', '\0'};
    unsigned char got[16];
    unsigned char expected[16];
    // The copy stops at the zero byte and fills the rest with zeros, so c and d are lost, but the
    // hashed length stays 5. The expected value comes from the context calls, which take the bytes
    // as given.
    GetMD5Digest(got, data, 5);
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, U(zeros), 5);
    MD5Final(expected, &context);
    EXPECT_EQ(Hex(got, 16), Hex(expected, 16));

    // The SHA-256 helper takes the bytes as they are.
    unsigned char sha[32];
    unsigned char shaZeros[32];
    GetSHA256Digest(sha, data, 5);
    GetSHA256Digest(shaZeros, zeros, 5);
    // The two inputs differ just after the zero byte, so different digests prove that those bytes
    // were hashed.
    EXPECT_NE(Hex(sha, 32), Hex(shaZeros, 32));
}

TEST(HDigestTest, MD5FinalLeavesAZeroContext)
{
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, U("abc"), 3);
    unsigned char digest[16];
    MD5Final(digest, &context);
    EXPECT_EQ(Hex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
    // The whole structure is compared, so nothing of the message or the state may remain. A
    // context must therefore go through MD5Init again before it is reused.
    unsigned char zero[sizeof(MD5Context)] = {};
    EXPECT_EQ(std::memcmp(static_cast<const void*>(&context), zero, sizeof context), 0);
}

TEST(HDigestTest, SHA2BeginChoosesBySizeInBytesOrBits)
{
    // size is what the caller asks for, result is 0 for accepted and 1 for refused, and length is
    // the digest size the context must report. 32 and 256 name the same digest, once in bytes and
    // once in bits; 128 is neither.
    struct Case {
        int size;
        int result;
        int length;
        const char* hex;
    } cases[] = {
        {32, 0, 32, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {256, 0, 32, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {48, 0, 48,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {384, 0, 48,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {64, 0, 64,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d44"
         "23643ce80e2a9ac94fa54ca49f"},
        {512, 0, 64,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d44"
         "23643ce80e2a9ac94fa54ca49f"},
        {0, 1, 0, ""},
        {128, 1, 0, ""},
        {1024, 1, 0, ""},
    };
    for (const Case& c : cases) {
        SHA2Context context;
        EXPECT_EQ(SHA2Begin(&context, c.size), c.result) << c.size;
        // The context was not initialized here, so SHA2Begin has to set the length to 0 itself
        // when it refuses a size.
        EXPECT_EQ(context.digestLength, c.length) << c.size;
        unsigned char digest[64];
        // The fill pattern makes an untouched buffer visible. Hash and End are called for refused
        // sizes as well and must cope with such a context.
        std::memset(digest, 0x5A, sizeof digest);
        SHA2Hash(U("abc"), 3, &context);
        SHA2End(digest, &context);
        if (c.result == 0)
            EXPECT_EQ(Hex(digest, c.length), c.hex) << c.size;
        else
            EXPECT_EQ(digest[0], 0x5A) << "an unset context writes nothing";
    }

    // SHA-384 runs on the SHA-512 state and its hash call; the Begin and End calls must be the
    // SHA-384 ones, as they set the start values and cut the output to 48 bytes.
    SHA512Context context;
    SHA384Begin(&context);
    SHA512Hash(U("ab"), 2, &context);
    SHA512Hash(U("c"), 1, &context);
    unsigned char digest[48];
    SHA384End(digest, &context);
    EXPECT_EQ(Hex(digest, 48),
              "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
}

TEST(HDigestTest, HmacSha256MatchesRfc4231)
{
    unsigned char mac[32];
    unsigned char key1[20];
    std::memset(key1, 0x0b, sizeof key1);
    // The arguments are message and length first, then key and length. Both are pointer and number
    // pairs, so swapping them would compile and give a wrong code.
    HMACSHA256(U("Hi There"), 8, key1, 20, mac);
    EXPECT_EQ(Hex(mac, 32), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");

    HMACSHA256(U("what do ya want for nothing?"), 28, U("Jefe"), 4, mac);
    EXPECT_EQ(Hex(mac, 32), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

    // At 131 bytes the key is longer than the block and has to be hashed before use.
    unsigned char key6[131];
    std::memset(key6, 0xaa, sizeof key6);
    const char* message = "Test Using Larger Than Block-Size Key - Hash Key First";
    HMACSHA256(U(message), static_cast<int>(std::strlen(message)), key6, 131, mac);
    EXPECT_EQ(Hex(mac, 32), "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(HDigestTest, HmacKeyAboveTheBlockSizeStandsForItsDigest)
{
    unsigned char key[65];
    for (int i = 0; i < 65; i++)
        key[i] = static_cast<unsigned char>(i * 7 + 1);
    unsigned char mac[32];
    unsigned char viaDigest[32];
    unsigned char keyDigest[32];

    // 65 bytes: the same as the key's SHA-256.
    GetSHA256Digest(keyDigest, reinterpret_cast<const char*>(key), 65);
    // HMAC replaces a key above 64 bytes by its 32-byte digest, so passing that digest as the key
    // must give the same code.
    HMACSHA256(U("payload"), 7, key, 65, mac);
    HMACSHA256(U("payload"), 7, keyDigest, 32, viaDigest);
    EXPECT_EQ(Hex(mac, 32), Hex(viaDigest, 32));

    // 64 bytes: used as it is.
    GetSHA256Digest(keyDigest, reinterpret_cast<const char*>(key), 64);
    // At exactly 64 bytes the replacement must not happen yet; if the limit were off by one, the
    // two codes would be equal and the check below would fail.
    HMACSHA256(U("payload"), 7, key, 64, mac);
    HMACSHA256(U("payload"), 7, keyDigest, 32, viaDigest);
    EXPECT_NE(Hex(mac, 32), Hex(viaDigest, 32));
}

TEST(HDigestTest, PasswordRecordsArePbkdf2WithTheirOwnSaltAndWorkFactor)
{
    // Known answers (from Python's hashlib.pbkdf2_hmac) for salt 00 01 .. 0f.
    const std::string salt = "000102030405060708090a0b0c0d0e0f";
    // The second password consists of bytes above 0x7F, which must go into the derivation
    // unchanged.
    const struct {
        const char* password;
        int iterations;
        const char* digest;
    } known[] = {
        {"secret", 1000, "4ef47fe0bd31ec79c4f303d237ba615db5ccf4ef2588f45ec39f370d8847d16b"},
        {"\xe3\x83\x91\xe3\x82\xb9\xe3\x83\xaf\xe3\x83\xbc\xe3\x83\x89", 2000,
         "10f253a7d019acfcbe30caa4696fa7dbb58c47888add0c16cb28a84e6c3829ab"},
    };
    for (const auto& k : known) {
        // A record has four parts joined by dollar signs: method, iteration count, salt in hex and
        // digest in hex. It thus carries all that is needed to derive the digest again.
        const std::string record =
            "pbkdf2-sha256$" + std::to_string(k.iterations) + "$" + salt + "$" + k.digest;
        EXPECT_TRUE(IsPasswordRecord(HString(record.c_str())));
        HString again;
        // Takes the salt and the count from the given record and derives a new record from the
        // password. The right password gives back the same text, and comparing the two is how a
        // password is checked.
        ASSERT_TRUE(RemakePasswordRecord(again, k.password, -1, HString(record.c_str())));
        EXPECT_EQ(record, again.GetText());
        // A wrong password still returns true, because the result just says that the record could
        // be read and used. The caller has to compare the records.
        ASSERT_TRUE(RemakePasswordRecord(again, "wrong", -1, HString(record.c_str())));
        EXPECT_NE(record, again.GetText());
    }

    // New records: the default work factor and a fresh salt each time.
    HString a;
    HString b;
    ASSERT_TRUE(MakePasswordRecord(a, "secret", -1));
    ASSERT_TRUE(MakePasswordRecord(b, "secret", -1));
    // The same password gives two different records because the salts differ, so equal passwords
    // can't be found by comparing stored records.
    EXPECT_NE(std::string(a.GetText()), b.GetText());
    // 21 is the length of this prefix: 13 for the method, 6 for the count and 2 dollar signs.
    EXPECT_EQ(0, std::strncmp(a.GetText(), "pbkdf2-sha256$100000$", 21)) << a.GetText();
    HString remade;
    ASSERT_TRUE(RemakePasswordRecord(remade, "secret", -1, a));
    EXPECT_EQ(std::string(a.GetText()), remade.GetText());

    // What is not a record: old digests, a work factor out of bounds, bad hex.
    const std::string digest(64, 'a');
    // A count of 999 is refused while the known answers above use 1000. The digest has to be
    // exactly 64 lower-case hex digits, so 65 digits or a single capital A are enough to reject a
    // record, as are an empty count and another method name.
    for (const std::string& text :
         {std::string("5ebe2294ecd0e0f08eab7690d2a6ee69"), std::string(""),
          "pbkdf2-sha256$999$" + salt + "$" + digest, "pbkdf2-sha256$10000001$" + salt + "$" + digest,
          "pbkdf2-sha256$$" + salt + "$" + digest, "pbkdf2-sha256$1000$" + salt + "$" + digest + "0",
          "pbkdf2-sha256$1000$" + salt + "$" + std::string(63, 'a') + "A",
          "pbkdf2-sha1$1000$" + salt + "$" + digest}) {
        EXPECT_FALSE(IsPasswordRecord(HString(text.c_str()))) << text;
        EXPECT_FALSE(RemakePasswordRecord(remade, "x", -1, HString(text.c_str()))) << text;
        // On the first pass remade still holds the good record from above. A refusal must empty
        // it, or a caller that ignored the result could compare against an old record.
        EXPECT_TRUE(remade.IsEmpty());
    }
}

}  // namespace
