// The listening sockets: a port that is not a number from 1 to 65535 is
// refused with a report instead of becoming port 0.
#include <gtest/gtest.h>

#include <string>

#include "common/numtext.h"
#include "transport/sockets.h"
#include "transport_support.h"

namespace {

using transport_test::TransportTest;

class TransportListen : public TransportTest {
protected:
    void TearDown() override {
        for (plat::Socket* s : {&g_my.TCPlistenSo, &g_my.TCPlistenSoFile}) {
            if (*s && *s != savedChat && *s != savedFile) {
                plat::ForgetSocket(*s);
                plat::CloseSocket(*s);
            }
        }
        g_my.TCPlistenSo = savedChat;
        g_my.TCPlistenSoFile = savedFile;
        TransportTest::TearDown();
    }
    plat::Socket savedChat = g_my.TCPlistenSo;
    plat::Socket savedFile = g_my.TCPlistenSoFile;
};

TEST_F(TransportListen, BadPortTextsAreRefused) {
    const char* bad[] = {
        "",       "0",     "00000", "65536", "65537", "99999", "4294967296", "18446744073709551617",
        "-1",     "+80",   " 80",   "80 ",   "8 0",   "80a",   "abc",        "0x50",
        "1e3",    "８０",  "\t80",  "80\n",  "5821３", "58213.0",
    };
    for (const char* text : bad) {
        for (bool file : {false, true}) {
            fe.boxes.clear();
            const plat::Socket before = file ? g_my.TCPlistenSoFile : g_my.TCPlistenSo;
            const bool ok = file ? TCPListenFile("127.0.0.1", text) : TCPListen("127.0.0.1", text);
            EXPECT_FALSE(ok) << "[" << text << "] file=" << file;
            EXPECT_EQ(file ? g_my.TCPlistenSoFile : g_my.TCPlistenSo, before) << "[" << text << "]";
            ASSERT_EQ(fe.boxes.size(), 1u) << "[" << text << "] file=" << file;
            EXPECT_EQ(fe.boxes[0].title, "Bind Error!");
            EXPECT_NE(fe.boxes[0].text.find("ポート番号が不正です。"), std::string::npos);
        }
    }
    EXPECT_FALSE(TCPListen("127.0.0.1", nullptr));
}

TEST_F(TransportListen, GoodPortListensOnThatPort) {
    EXPECT_EQ(numtext::Port("1"), 1u);
    EXPECT_EQ(numtext::Port("65535"), 65535u);
    // A free port really listens there.
    const unsigned first = 43000 + (unsigned)(plat::NowMs() % 2000) * 3;
    unsigned port = 0;
    bool listened = false;
    for (int tries = 0; tries < 20 && !listened; ++tries) {
        port = first + 7 * (unsigned)tries;
        fe.boxes.clear();
        const std::string text = std::to_string(port);
        listened = TCPListen("127.0.0.1", text.c_str());
    }
    ASSERT_TRUE(listened);
    EXPECT_TRUE(fe.boxes.empty());
    EXPECT_EQ(plat::LocalPort(g_my.TCPlistenSo), port);
}

}  // namespace
