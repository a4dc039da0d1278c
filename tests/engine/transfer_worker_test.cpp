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
#include "transfer/downloads.h"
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
    // The same inside room `room` (its notices are recorded); `readOnly`: the
    // incomplete file is opened for reading only, so every write fails.
    void StartInRoom(std::int32_t room, std::uint32_t size, const char* name, const char* hash, bool readOnly) {
        ASSERT_TRUE(conn.Open());
        tfid = InsertRecvFNode("peer(aaaaaaaaaa)", room, 501, 3, 0);
        ASSERT_GE(tfid, 0);
        ASSERT_TRUE(RecvFileSideAddInfo("127.0.0.1", "58214", size, tfid, name, 2222, conn.a, hash));
        if (readOnly) {
            std::lock_guard<std::recursive_mutex> lk(FileListsLock());
            FNode* n = RetNodeFromTFID(tfid);
            std::fclose(n->fpData);
            n->fpData = plat::OpenFile(IncompletePath(name).c_str(), "rb");
            ASSERT_NE(n->fpData, nullptr);
        }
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
    // Waits for the worker (at most 20 s: a fault fails the test instead of
    // hanging it), with the progress tick running as the timer would run it,
    // then runs what the worker posted.
    void Finish(bool closeFirst) {
        if (closeFirst) plat::Shutdown(conn.b, plat::SHUT_SEND);
        const std::uint64_t until = plat::NowMs() + 20000;
        while (!ended && plat::NowMs() < until) {
            ProgressTick();
            plat::SleepMs(10);
        }
        ASSERT_TRUE(ended) << "the receiving worker did not end within 20 s";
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

// How a download ends, as one table: the stream the sender sends, the hash
// announced, what is left where, the row's tasks, the room's notices and
// how the transfer's end is told.
TEST_F(ReceiverTest, EndsOfADownload) {
    // SHA-256 of "abc".
    const std::string abcHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    struct Case {
        const char* what;
        std::uint32_t size;
        std::string hash;
        // The stream; "%T" stands for the transfer ID, "%U" for another one.
        std::vector<std::pair<const char*, std::string>> packets;
        std::string raw;        // bytes after the packets (not packets)
        bool close;             // the sender closes after sending
        bool readOnly;          // the incomplete file cannot be written
        std::string finalName;  // "" : the data stays in the incomplete file
        std::string kept;       // what the file holds at the end
        std::vector<std::string> tasks;
        TransferOutcome outcome;
        const char* notice;     // the end's notice in the room, nullptr: none
    };
    const std::vector<Case> cases = {
        {"data for another transfer or a broken ID is not written", 100, "no hash",
         {{"19", "%T\nAAAA"}, {"19", "%U\nBBBB"}, {"19", "%T\nCCCC"}, {"19", "x%T\nDDDD"}, {"19", "\nEEEE"},
          {"20", "%U\n"}, {"21", "%U\n"}, {"19", "%T\nFF"}},
         "", true, false, "", "AAAACCCCFF", {"[!]受信失敗-1"}, XFER_FAILED,
         "＞受信失敗　ファイルを正常に受信できませんでした。"},
        {"more than the size ends it; the file never grows beyond", 10, "no hash",
         {{"19", "%T\n123456"}, {"19", "%T\n789abc"}, {"19", "%T\nd"}},
         "", false, false, "", "123456", {"[!]受信失敗-1"}, XFER_FAILED,
         "＞受信失敗　ファイルを正常に受信できませんでした。"},
        {"a whole file with a matching hash is kept", 3, abcHash,
         {{"19", "%T\nab"}, {"19", "%T\nc"}, {"20", "%T\n"}},
         "", true, false, "abc.bin", "abc", {"ハッシュ値の生成中...", "受信完了"}, XFER_DONE, "＞受信完了"},
        {"a wrong hash is told and the file keeps its incomplete name", 3, abcHash,
         {{"19", "%T\nabd"}, {"20", "%T\n"}},
         "", true, false, "", "abd", {"ハッシュ値の生成中...", "受信失敗。ハッシュ値が一致しません。"}, XFER_FAILED,
         "＞受信失敗。ハッシュ値が一致しません。"},
        {"the sender stops", 50, "no hash",
         {{"19", "%T\nxyz"}, {"21", "%T\n"}},
         "", false, false, "", "xyz", {"受信中"}, XFER_FAILED, "＞受信失敗　相手が送信を中止しました。"},
        {"a stream that is not packets", 50, "no hash",
         {{"19", "%T\nxyz"}},
         "garbage that is no packet", false, false, "", "xyz", {"[!]受信失敗-1"}, XFER_FAILED,
         "＞受信失敗　ファイルを正常に受信できませんでした。"},
        {"a file that ends short", 50, "no hash",
         {{"19", "%T\nxyz"}, {"20", "%T\n"}},
         "", true, false, "", "xyz", {"[!]受信失敗-1"}, XFER_FAILED,
         "＞受信失敗　ファイルを正常に受信できませんでした。"},
        {"a write that fails (a full disk)", 50, "no hash",
         {{"19", "%T\nxyz"}},
         "", false, true, "", "", {"[!]受信失敗"}, XFER_FAILED, "＞受信失敗　ファイルに書き込めませんでした。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ended = false;
        tfe.tasks.clear();
        tfe.ended.clear();
        tfe.lines.clear();
        tfe.boxes.clear();
        const std::string name = c.finalName.empty() ? "part.bin" : c.finalName;
        plat::RemoveFile(IncompletePath(name.c_str()).c_str());
        plat::RemoveFile(Path("download\\" + name).c_str());
        int member;
        std::int32_t room = RoomWithMember(&member);
        StartInRoom(room, c.size, name.c_str(), c.hash.c_str(), c.readOnly);
        std::string stream;
        for (const auto& p : c.packets) {
            std::string body = p.second;
            size_t at;
            while ((at = body.find("%T")) != std::string::npos) body.replace(at, 2, std::to_string(tfid));
            while ((at = body.find("%U")) != std::string::npos) body.replace(at, 2, std::to_string(tfid + 1));
            stream += Plain(p.first, body);
        }
        Write(stream + c.raw);
        Finish(c.close);
        std::string got;
        if (c.finalName.empty()) {
            EXPECT_FALSE(plat::FileExists(Path("download\\" + name).c_str()));
            ASSERT_TRUE(ReadFile(IncompletePath(name.c_str()), &got));
        } else {
            EXPECT_FALSE(plat::FileExists(IncompletePath(name.c_str()).c_str()));
            ASSERT_TRUE(ReadFile(Path("download\\" + name), &got));
        }
        EXPECT_EQ(got, c.kept);
        EXPECT_EQ(Tasks(), c.tasks);
        ASSERT_EQ(tfe.ended.size(), 1u);
        EXPECT_EQ(tfe.ended[0].outcome, c.outcome);
        EXPECT_EQ(tfe.ended[0].savedAs.empty(), c.finalName.empty());
        if (c.outcome != XFER_DONE) {
            EXPECT_NE(tfe.ended[0].reason, "");
        }
        bool told = false;
        for (const auto& l : tfe.lines)
            if (l.room == room && l.text.rfind(c.notice, 0) == 0) told = true;
        EXPECT_TRUE(told) << "no notice " << c.notice;
        // The marker goes after a hash check either way.
        if (c.hash != "no hash") {
            EXPECT_FALSE(plat::FileExists(HashMarkerPath(c.hash.c_str()).c_str()));
        }
        EXPECT_EQ(FNodeCount(), 0);
    }
}

// A name already taken in the download folder gets "(1)", "(2)" ... before it.
TEST_F(ReceiverTest, TakenNamesGetANumber) {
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

// When every such name is taken the data stays in the incomplete file and the
// user is told, instead of a silent loss behind "受信完了".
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
