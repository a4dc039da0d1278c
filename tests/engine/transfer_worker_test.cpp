// The receiving worker over a real loopback connection, and the progress
// tick: what reaches the incomplete file, how a transfer ends, and what the
// transfer window and the progress lines show.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "transfer/engines.h"
#include "transfer/filetext.h"
#include "transfer/offers.h"
#include "transfer/progress.h"
#include "transfer/transfers.h"
#include "transfer_support.h"

using namespace transfer_test;

namespace {

// A packet of the file connection, as the sender frames it.
std::string Plain(const char* type, const std::string& body) {
    unsigned char out[PACKET_MAX];
    int n = BuildPlainPacket(type, 2, body.data(), (int)body.size(), out);
    EXPECT_GT(n, 0);
    return n > 0 ? std::string((const char*)out, (size_t)n) : std::string();
}
std::string Data(int tfid, const std::string& bytes) { return Plain("19", std::to_string(tfid) + "\n" + bytes); }

class ReceiverTest : public TransferTest {
protected:
    transport_test::SocketPair conn;
    std::int32_t tfid = -1;
    std::thread worker;
    std::atomic<bool> ended{false};

    // A download of `size` bytes named `name`, its connection handed to the
    // receiving worker as OnFileConnected does it.
    void Start(std::uint32_t size, const char* name, const char* hash = "no hash") {
        ASSERT_TRUE(conn.Open());
        tfid = InsertRecvFNode("peer(aaaaaaaaaa)", ROOM_NONE, ROOM_NONE, 3, 0);
        ASSERT_GE(tfid, 0);
        ASSERT_TRUE(RecvFileSideAddInfo("127.0.0.1", "58214", size, tfid, name, 2222, conn.a, hash));
        ASSERT_TRUE(plat::SetBlocking(conn.a, true, 200));
        ASSERT_TRUE(plat::SetBlocking(conn.b, true, 200));
        worker = std::thread([this] {
            ReceivePacketFile(conn.a);
            ended = true;
        });
    }
    void Write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            int n = plat::Send(conn.b, bytes.data() + done, (int)(bytes.size() - done));
            ASSERT_GT(n, 0);
            done += (size_t)n;
        }
    }
    // Waits for the worker, with the progress tick running as the timer
    // would run it, then runs what the worker posted.
    void Finish(bool closeFirst) {
        if (closeFirst) plat::Shutdown(conn.b, plat::SHUT_SEND);
        while (!ended) {
            ProgressTick();
            plat::SleepMs(10);
        }
        worker.join();
        conn.a = 0;  // the worker closed it
        conn.Close();
        RunPosted();
    }
    std::vector<std::string> Tasks() const {
        std::vector<std::string> out;
        for (const auto& t : tfe.tasks) out.push_back(t.task);
        return out;
    }
    void TearDown() override {
        if (worker.joinable()) {
            plat::Shutdown(conn.b, plat::SHUT_BOTH);
            worker.join();
        }
        conn.Close();
        TransferTest::TearDown();
    }
};

}  // namespace

// Data for another transfer, or with a broken transfer ID, is not written.
TEST_F(ReceiverTest, DataForAnotherTransferWritesNothing) {
    Start(100, "part.bin");
    Write(Data(tfid, "AAAA") + Data(tfid + 1, "BBBB") + Data(tfid, "CCCC") +
          Plain("19", "x" + std::to_string(tfid) + "\nDDDD") + Plain("19", "\nEEEE") +
          Plain("20", std::to_string(tfid + 1) + "\n") + Plain("21", std::to_string(tfid + 1) + "\n") +
          Data(tfid, "FF"));
    Finish(true);
    std::string got;
    ASSERT_TRUE(ReadFile(IncompletePath("part.bin"), &got));
    EXPECT_EQ(got, "AAAACCCCFF");
    EXPECT_EQ(Tasks(), std::vector<std::string>{"[!]受信失敗-1"});
    EXPECT_EQ(FNodeCount(), 0);
}

// More bytes than the announced size end the transfer as failed; the file
// never grows beyond the size.
TEST_F(ReceiverTest, OversizeDataEndsTheTransfer) {
    Start(10, "over.bin");
    Write(Data(tfid, "123456") + Data(tfid, "789abc") + Data(tfid, "d"));
    Finish(false);  // the worker ends it by itself
    std::string got;
    ASSERT_TRUE(ReadFile(IncompletePath("over.bin"), &got));
    EXPECT_EQ(got, "123456");
    EXPECT_EQ(Tasks(), std::vector<std::string>{"[!]受信失敗-1"});
    EXPECT_EQ(FNodeCount(), 0);
}

// A whole file with its end packet and a matching hash is checked and moved to
// its name; the stream that is not packets any more ends a transfer.
TEST_F(ReceiverTest, WholeFileWithHashIsKept) {
    // SHA-256 of "abc".
    const char* hash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    Start(3, "abc.txt", hash);
    EXPECT_TRUE(plat::FileExists(HashMarkerPath(hash).c_str()));
    Write(Data(tfid, "ab") + Data(tfid, "c") + Plain("20", std::to_string(tfid) + "\n"));
    Finish(true);
    std::string got;
    ASSERT_TRUE(ReadFile(Path("download\\abc.txt"), &got));
    EXPECT_EQ(got, "abc");
    EXPECT_FALSE(plat::FileExists(IncompletePath("abc.txt").c_str()));
    EXPECT_FALSE(plat::FileExists(HashMarkerPath(hash).c_str()));
    EXPECT_EQ(Tasks(), (std::vector<std::string>{"ハッシュ値の生成中...", "受信完了"}));
}

// A name already taken in the download folder gets "(1)", "(2)" ... before
// it; when every such name is taken the data stays in the incomplete file and
// the user is told, instead of a silent loss behind "受信完了".
TEST_F(ReceiverTest, TakenNamesGetANumberAndNoFreeNameIsReported) {
    ASSERT_TRUE(WriteFile(Path("download\\dup.txt"), "old"));
    ASSERT_TRUE(WriteFile(Path("download\\(1)dup.txt"), "old"));
    Start(3, "dup.txt");
    Write(Data(tfid, "new") + Plain("20", std::to_string(tfid) + "\n"));
    Finish(true);
    std::string got;
    ASSERT_TRUE(ReadFile(Path("download\\(2)dup.txt"), &got));
    EXPECT_EQ(got, "new");
    ASSERT_TRUE(ReadFile(Path("download\\dup.txt"), &got));
    EXPECT_EQ(got, "old");
    EXPECT_TRUE(tfe.boxes.empty());
}

TEST_F(ReceiverTest, NoFreeNameLeavesTheIncompleteFileAndTellsTheUser) {
    ASSERT_TRUE(WriteFile(Path("download\\full.txt"), "old"));
    for (int i = 1; i < 10000; ++i)
        ASSERT_TRUE(WriteFile(Path("download\\(" + std::to_string(i) + ")full.txt"), ""));
    Start(3, "full.txt");
    Write(Data(tfid, "new") + Plain("20", std::to_string(tfid) + "\n"));
    Finish(true);
    std::string got;
    ASSERT_TRUE(ReadFile(IncompletePath("full.txt"), &got));
    EXPECT_EQ(got, "new");
    ASSERT_EQ(tfe.boxes.size(), 1u);
    EXPECT_EQ(tfe.boxes[0].text.rfind("エラー発生：ReceivePacketFile()", 0), 0u) << tfe.boxes[0].text;
}

TEST_F(ReceiverTest, WrongHashIsReported) {
    const char* hash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    Start(3, "abd.txt", hash);
    Write(Data(tfid, "abd") + Plain("20", std::to_string(tfid) + "\n"));
    Finish(true);
    EXPECT_FALSE(plat::FileExists(Path("download\\abd.txt").c_str()));
    EXPECT_EQ(Tasks(), (std::vector<std::string>{"ハッシュ値の生成中...", "受信失敗。ハッシュ値が一致しません。"}));
}

TEST_F(ReceiverTest, StopFromTheSender) {
    Start(50, "stop.bin");
    Write(Data(tfid, "xyz") + Plain("21", std::to_string(tfid) + "\n"));
    Finish(false);
    std::string got;
    ASSERT_TRUE(ReadFile(IncompletePath("stop.bin"), &got));
    EXPECT_EQ(got, "xyz");
    EXPECT_EQ(FNodeCount(), 0);
}

TEST(TransferProgress, Bar) {
    struct Case {
        int percent;
        std::uint32_t moved;
        const char* bar;
    };
    const Case cases[] = {
        {35, 120 * 1024, "■■■□□□□□□□ 00120kB/s"},
        {0, 0, "□□□□□□□□□□ 00000kB/s"},
        {9, 1023, "□□□□□□□□□□ 00000kB/s"},
        {10, 1024, "■□□□□□□□□□ 00001kB/s"},
        {99, 99999u * 1024, "■■■■■■■■■□ 99999kB/s"},
        {100, 5000 * 1024, "■■■■■■■■■■ 00000kB/s"},
        {-5, 0, "□□□□□□□□□□ 00000kB/s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        EXPECT_EQ(ProgressBar(c.percent, c.moved), c.bar);
    }
}

// The tick: rows and progress lines follow the transfers, the remaining time
// needs movement, and 100 % marks a transfer done with or without a window.
TEST_F(TransferTest, ProgressTickRowsLinesAndDone) {
    int member;
    std::int32_t room = RoomWithMember(&member);
    struct Case {
        const char* what;
        std::int32_t room;
        long line;
        int row;
        std::uint32_t size, done, last;
        bool receiving;
        const char* count;  // nullptr: no row update
        int percent;
        const char* remaining;
        const char* rate;
        const char* bar;  // nullptr: no progress line
        bool doneAfter;
    };
    const Case cases[] = {
        {"nothing moved", ROOM_NONE, 0, 4, 1000, 500, 500, true, " 500 / 1,000", 50, "-:--", "0", nullptr, false},
        {"moving in a room", room, 9, 5, 10 * 1024 * 1024, 5 * 1024 * 1024, 4 * 1024 * 1024, false,
         " 5,242,880 / 10,485,760", 50, "0:05", "1024", "■■■■■□□□□□ 01024kB/s", false},
        {"complete without a row or a window", 31999, 9, -1, 1000, 1000, 900, true, nullptr, 0, nullptr,
         nullptr, nullptr, true},
        {"complete outside rooms", ROOM_NONE, 0, 6, 2000, 2000, 0, false, " 2,000 / 2,000", 100, "-:--", "1",
         nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreeAllFNodes();
        tfe.progress.clear();
        tfe.bars.clear();
        std::int32_t tfid = InsertRecvFNode("p", c.room, 0, 1, 0);
        FNode* n = RetNodeFromTFID(tfid);
        ASSERT_NE(n, nullptr);
        n->bRecv = c.receiving;
        n->bSend = !c.receiving;
        n->nItemNo = c.row;
        n->nChatPos = c.line;
        n->dwFSize = c.size;
        (c.receiving ? n->dwRSize : n->dwSSize) = c.done;
        n->dwLastSize = c.last;
        ProgressTick();
        EXPECT_EQ(n->bDone, c.doneAfter);
        EXPECT_EQ(n->dwLastSize, c.done);
        if (c.count) {
            ASSERT_EQ(tfe.progress.size(), 1u);
            EXPECT_EQ(tfe.progress[0].row, c.row);
            EXPECT_EQ(tfe.progress[0].count, c.count);
            EXPECT_EQ(tfe.progress[0].percent, c.percent);
            EXPECT_EQ(tfe.progress[0].remaining, c.remaining);
            EXPECT_EQ(tfe.progress[0].rate, c.rate);
        } else {
            EXPECT_TRUE(tfe.progress.empty());
        }
        if (c.bar) {
            ASSERT_EQ(tfe.bars.size(), 1u);
            EXPECT_EQ(tfe.bars[0].room, c.room);
            EXPECT_EQ(tfe.bars[0].line, c.line);
            EXPECT_EQ(tfe.bars[0].bar, c.bar);
        } else {
            EXPECT_TRUE(tfe.bars.empty());
        }
    }
}
