// The trip: the own DES crypt against OpenSSL's DES_fcrypt as an independent
// oracle, and the salt rules of the trip.
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <cstring>
#include <random>
#include <string>

#include "identity/trip.h"

namespace {

const char kSaltChars[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

std::string Fcrypt(const std::string& key, const char salt[2]) {
    char out[14] = {0};
    DES_fcrypt(key.c_str(), salt, out);
    return out;
}

std::string Crypt(const std::string& key, const char salt[2]) {
    char out[14] = {0};
    TradCrypt(key.c_str(), salt, out);
    return out;
}

std::string Trip(const std::string& key) {
    char trip[11];
    std::memset(trip, 'X', sizeof(trip));
    MakeTrip(key.c_str(), trip);
    return trip;
}

// A random key of the given kind: 0 printable ASCII, 1 Shift-JIS double-byte
// characters mixed with ASCII, 2 any non-zero byte (bit 7 often set).
std::string RandomKey(std::mt19937& rng, int kind) {
    std::uniform_int_distribution<int> lenDist(1, 16);
    int len = lenDist(rng);
    std::string k;
    while (static_cast<int>(k.size()) < len) {
        if (kind == 0) {
            k += static_cast<char>(0x21 + rng() % 94);
        } else if (kind == 1) {
            if (rng() % 3 == 0) {
                k += static_cast<char>(0x21 + rng() % 94);
            } else {
                int lead = rng() % 2 ? 0x81 + rng() % 31 : 0xE0 + rng() % 29;
                int trail = 0x40 + rng() % 189;
                if (trail == 0x7F) trail = 0x80;
                k += static_cast<char>(lead);
                k += static_cast<char>(trail);
            }
        } else {
            k += static_cast<char>(1 + rng() % 255);
        }
    }
    return k;
}

// The salt of a trip key as the trip rules give it, written as a table.
std::string ExpectedSalt(const std::string& key) {
    std::string s = (key + "H.").substr(1, 2);
    const std::string from = ":;<=>?@[\\]^_`", to = "ABCDEFGabcdef";
    for (char& c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x2E || u > 0x7A) c = '.';
        size_t p = from.find(c);
        if (p != std::string::npos) c = to[p];
    }
    return s;
}

TEST(TripCrypt, MatchesFcryptOverRandomKeysAndSalts) {
    std::mt19937 rng(20090316);
    int mismatches = 0;
    for (int i = 0; i < 6000; i++) {
        std::string key = RandomKey(rng, i % 3);
        const char salt[2] = {kSaltChars[rng() % 64], kSaltChars[rng() % 64]};
        std::string mine = Crypt(key, salt);
        std::string ref = Fcrypt(key, salt);
        if (mine != ref && ++mismatches < 5) ADD_FAILURE() << "key #" << i << ": " << mine << " vs " << ref;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(TripCrypt, EverySaltPairAndShortKeys) {
    // All 4096 salts with one- and two-byte keys and a key longer than eight bytes.
    const char* keys[] = {"a", "\x82\xA0", "\xFF", "password12345", "\x80\x80\x80\x80\x80\x80\x80\x80"};
    for (const char* key : keys) {
        for (int a = 0; a < 64; a++) {
            for (int b = 0; b < 64; b++) {
                const char salt[2] = {kSaltChars[a], kSaltChars[b]};
                ASSERT_EQ(Crypt(key, salt), Fcrypt(key, salt)) << key << " " << salt[0] << salt[1];
            }
        }
    }
}

TEST(Trip, MakeTripIsTheLastTenCharactersOfTheCryptWithTheTripSalt) {
    std::mt19937 rng(7);
    for (int i = 0; i < 6000; i++) {
        std::string key = RandomKey(rng, i % 3);
        std::string salt = ExpectedSalt(key);
        std::string trip = Trip(key);
        ASSERT_EQ(trip, Fcrypt(key, salt.c_str()).substr(3)) << "key #" << i;
        ASSERT_EQ(trip.size(), 10u);
        ASSERT_EQ(trip.find_first_not_of(kSaltChars), std::string::npos);
    }
}

TEST(Trip, SaltRules) {
    struct Case {
        const char* key;
        const char* salt;
    } cases[] = {
        {"a", "H."},             // one byte: the appended "H."
        {"ab", "bH"},            // two bytes: the second byte and "H"
        {"abc", "bc"},           // the second and third bytes
        {"x\x82\xA0y", ".."},    // a lead byte and a trail byte
        {"x\x88\x9Fyz", ".."},   // a lead byte whose trail byte is below "."
        {"x:`yz", "Af"},         // colon and grave accent
        {"x;<yz", "BC"},
        {"x=>yz", "DE"},
        {"x?@yz", "FG"},
        {"x[\\yz", "ab"},
        {"x]^yz", "cd"},
        {"x_9yz", "e9"},
        {"x-{yz", ".."},         // below "." and above "z"
        {"x /yz", "./"},
        {"x\x7F~yz", ".."},
        {"xZzyz", "Zz"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(ExpectedSalt(c.key), c.salt) << c.key;  // the table above agrees
        EXPECT_EQ(Trip(c.key), Fcrypt(c.key, c.salt).substr(3)) << c.key;
    }
}

TEST(Trip, OnlyTheFirstEightBytesAndTheirLowSevenBitsCount) {
    EXPECT_EQ(Trip("abcdefgh"), Trip("abcdefghXYZ"));
    EXPECT_EQ(Trip("q4nW8xeZ"), Trip("q4nW8xeZ\x82\xA0\x82\xA2"));
    EXPECT_NE(Trip("abcdefgh"), Trip("abcdefgi"));
    // Bit 7 of any byte outside the two salt positions changes nothing.
    const std::string base = "Tq4nW8xe";
    for (size_t i : {0u, 3u, 4u, 5u, 6u, 7u}) {
        std::string k = base;
        k[i] = static_cast<char>(k[i] | 0x80);
        EXPECT_EQ(Trip(k), Trip(base)) << i;
    }
    // In a salt position bit 7 makes the salt character ".".
    std::string k = base;
    k[1] = static_cast<char>(k[1] | 0x80);
    EXPECT_EQ(Trip(k), Fcrypt(k, ".4").substr(3));
}

}  // namespace
