// The sending side's data request, resuming, and the faults a transfer must
// survive: stray requests, reports made while the file lists are locked,
// downloads that fail in every way, two downloads of one file, entries that
// can no longer start, a receiver that stops reading, and names too long for
// the file system.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/stopflag.h"
#include "transfer/engines.h"
#include "transfer/fileconns.h"
#include "transfer/filetext.h"
#include "transfer/downloads.h"
#include "transfer/offers.h"
#include "transfer/progress.h"
#include "transfer/transfers.h"
#include "transfer_support.h"
#include "transport/packet.h"

using namespace transfer_test;

namespace {

// The bytes of a file of `n` bytes: a pattern that shows where a slice came from.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = (char)('a' + (i * 7 + i / 251) % 26);
    return s;
}

struct Received {
    std::string data;   // the "19" bytes, in order
    bool end = false;   // "20" came
    bool stop = false;  // "21" came
    bool closed = false;
};

// Reads the file connection as a receiver would, until it closes (bounded).
Received ReadAll(plat::Socket s, int tfid) {
    Received r;
    std::string held;
    char buf[65536];
    const std::uint64_t until = plat::NowMs() + 20000;
    while (plat::NowMs() < until) {
        int n = plat::Recv(s, buf, sizeof buf);
        if (n == 0) {
            r.closed = true;
            break;
        }
        if (n < 0) {
            ProgressTick();  // the tick marks the transfer done, as the timer would
            continue;
        }
        held.append(buf, (size_t)n);
        size_t at = 0;
        while (held.size() - at >= 4) {
            const int len = std::atoi(held.substr(at, 4).c_str());
            if (len <= 0 || held.size() - at < (size_t)len) break;
            unsigned char work[PACKET_MAX];
            PacketView v;
            if (OpenPacket((const unsigned char*)held.data() + at, len, nullptr, work, &v) == 1) {
                const std::string type((const char*)v.type, (size_t)v.typeLen);
                const std::string body((const char*)v.body, (size_t)v.bodyLen);
                const size_t nl = body.find('\n');
                EXPECT_EQ(body.substr(0, nl), std::to_string(tfid));
                if (type == "19") r.data += body.substr(nl + 1);
                if (type == "20") r.end = true;
                if (type == "21") r.stop = true;
            }
            at += (size_t)len;
        }
        held.erase(0, at);
    }
    return r;
}

void WaitWorkers() {
    const std::uint64_t until = plat::NowMs() + 20000;
    while (WorkersRunning() > 0 && plat::NowMs() < until) {
        ProgressTick();
        plat::SleepMs(10);
    }
    EXPECT_EQ(WorkersRunning(), 0);
}

std::string RequestBody(std::int32_t tfid, long offset) {
    char b[40];
    std::snprintf(b, sizeof b, "%05d\n%ld\n", (int)tfid, offset);
    return b;
}

class SenderTest : public TransferTest {
protected:
    std::string content;
    std::int32_t fid = -1;

    void Publish(size_t size) {
        content = Pattern(size);
        const std::string path = Path("pub.bin");
        ASSERT_TRUE(WriteFile(path, content));
        fid = MyFileInsertFront("pub.bin", path.c_str(), (std::uint32_t)size, ROOM_NONE, nullptr);
        ASSERT_GE(fid, 0);
    }
    // A sending entry for a request from 127.0.0.1, with a key when asked.
    std::int32_t Entry(bool withKey) {
        SendInfo info;
        std::int32_t t = InsertSendFNode(ROOM_NONE, "peer", ROOM_NONE, fid, 4444, "127.0.0.1", 0, &info);
        EXPECT_GE(t, 0);
        if (withKey) {
            std::lock_guard<std::recursive_mutex> lk(FileListsLock());
            FNode* n = RetNodeFromTFID(t);
            MakeBlowfishKey(&n->key, "a test key");
            n->haveKey = true;
        }
        return t;
    }
    void TearDown() override {
        g_my.fileEncrypt = false;
        WaitWorkers();
        RunPosted();
        TransferTest::TearDown();
    }
};

}  // namespace

// The data request "31" on an accepted file connection, as one table: bound
// to the address that asked, honoured once, an offset inside the file, no
// plain data when encryption is on but no key was kept, and the data from the
// offset on. A refused request shows no message box and ends its connection.
TEST_F(SenderTest, DataRequestTable) {
    Publish(5000);
    struct Case {
        const char* what;
        const char* from;   // the accepted connection's address
        bool encrypt, key;  // "FileEncrypt", a key kept with the entry
        long offset;
        bool unknownId;     // a transfer ID that no entry has
        bool served;
    };
    const std::vector<Case> cases = {
        {"from the start", "127.0.0.1", false, false, 0, false, true},
        {"from an offset", "127.0.0.1", false, false, 1234, false, true},
        {"an offset of the whole size", "127.0.0.1", false, false, 5000, false, true},
        {"an offset beyond the size", "127.0.0.1", false, false, 5001, false, false},
        {"another address", "127.0.0.9", false, false, 0, false, false},
        {"an unknown transfer", "127.0.0.1", false, false, 0, true, false},
        {"encrypted without a key", "127.0.0.1", true, false, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tfe.boxes.clear();
        g_my.fileEncrypt = c.encrypt;
        std::int32_t tfid = Entry(c.key);
        transport_test::SocketPair conn;
        ASSERT_TRUE(conn.Open());
        ASSERT_NE(TempInsertFront(conn.a, c.from), nullptr);
        const std::string req = RequestBody(c.unknownId ? (tfid + 1) % 32768 : tfid, c.offset);
        EXPECT_TRUE(RecvDataRequest(req.c_str(), (int)req.size(), conn.a));
        ASSERT_TRUE(plat::SetBlocking(conn.b, true, 100));
        Received r = ReadAll(conn.b, 4444);
        EXPECT_TRUE(r.closed);
        WaitWorkers();
        RunPosted();
        EXPECT_TRUE(tfe.boxes.empty()) << tfe.boxes[0].text;
        if (c.served) {
            EXPECT_TRUE(r.end);
            EXPECT_EQ(r.data, content.substr((size_t)c.offset));
            EXPECT_EQ(RetNodeFromTFID(tfid), nullptr);  // the worker removed its entry
        } else {
            EXPECT_EQ(r.data, "");
            EXPECT_FALSE(r.end);
            // The entry still waits for its own request.
            std::lock_guard<std::recursive_mutex> lk(FileListsLock());
            FNode* n = RetNodeFromTFID(tfid);
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(n->SOCKET, 0u);
            EXPECT_FALSE(n->worker);
        }
        EXPECT_EQ(FindTempNode(conn.a), nullptr);
        conn.a = 0;  // closed by the engine
        conn.Close();
        FreeAllFNodes();
    }
}

// A request is honoured once: a second "31" for a running transfer, from the
// right address, is refused; twenty stray requests raise no box.
TEST_F(SenderTest, DataRequestHonouredOnceAndStraysRaiseNoBox) {
    Publish(3000);
    std::int32_t tfid = Entry(false);
    transport_test::SocketPair first, second;
    ASSERT_TRUE(first.Open());
    ASSERT_TRUE(second.Open());
    ASSERT_NE(TempInsertFront(first.a, "127.0.0.1"), nullptr);
    ASSERT_NE(TempInsertFront(second.a, "127.0.0.1"), nullptr);
    {
        // The first is bound but its worker not yet started: bind by hand,
        // as RecvDataRequest does, to hold the entry in that state.
        std::lock_guard<std::recursive_mutex> lk(FileListsLock());
        RetNodeFromTFID(tfid)->SOCKET = first.a;
        RetNodeFromTFID(tfid)->worker = true;
    }
    const std::string req = RequestBody(tfid, 0);
    EXPECT_TRUE(RecvDataRequest(req.c_str(), (int)req.size(), second.a));
    second.a = 0;
    EXPECT_EQ(CheckDataRequest(req.c_str(), (int)req.size(), "127.0.0.1", nullptr), DATA_REQUEST_TAKEN);
    for (int i = 0; i < 20; ++i) {
        transport_test::SocketPair stray;
        ASSERT_TRUE(stray.Open());
        ASSERT_NE(TempInsertFront(stray.a, "127.0.0.5"), nullptr);
        const std::string bogus = RequestBody((tfid + 1 + i) % 32768, 0);
        EXPECT_TRUE(RecvDataRequest(bogus.c_str(), (int)bogus.size(), stray.a));
        stray.a = 0;
        stray.Close();
    }
    RunPosted();
    EXPECT_TRUE(tfe.boxes.empty());
    {
        std::lock_guard<std::recursive_mutex> lk(FileListsLock());
        RetNodeFromTFID(tfid)->worker = false;
        RetNodeFromTFID(tfid)->SOCKET = 0;
    }
    DeleteTempListNode(first.a);
    first.Close();
    second.Close();
}

// A sender whose receiver stopped reading ends soon after a stop, instead of
// blocking until the program ends.
TEST_F(SenderTest, BlockedSenderEndsOnStop) {
    Publish(24u << 20);
    std::int32_t tfid = Entry(false);
    transport_test::SocketPair conn;
    ASSERT_TRUE(conn.Open());
    ASSERT_NE(TempInsertFront(conn.a, "127.0.0.1"), nullptr);
    const std::string req = RequestBody(tfid, 0);
    ASSERT_TRUE(RecvDataRequest(req.c_str(), (int)req.size(), conn.a));
    // Nobody reads: the sender fills the buffers and blocks. Wait until it
    // has sent something and then stopped moving.
    std::uint32_t last = 0;
    for (int i = 0; i < 400; ++i) {
        plat::SleepMs(25);
        std::lock_guard<std::recursive_mutex> lk(FileListsLock());
        FNode* n = RetNodeFromTFID(tfid);
        ASSERT_NE(n, nullptr);
        if (n->dwSSize > 0 && n->dwSSize == last) break;
        last = n->dwSSize;
    }
    ASSERT_GT(last, 0u);
    ASSERT_LT(last, 24u << 20);
    EXPECT_EQ(StopSendsOfFile(fid), 1);
    const std::uint64_t stopAt = plat::NowMs();
    while (WorkersRunning() > 0 && plat::NowMs() - stopAt < 10000) plat::SleepMs(10);
    EXPECT_EQ(WorkersRunning(), 0) << "the sender still blocks 10 s after the stop";
    RunPosted();
    ASSERT_EQ(tfe.ended.size(), 1u);
    EXPECT_EQ(tfe.ended[0].outcome, XFER_STOPPED);
    EXPECT_EQ(tfe.ended[0].task, "送信中止");
    conn.a = 0;
    conn.Close();
}

// Entries that can no longer start are removed, and their files closed: a
// sending entry whose "31" did not come within a minute, sending entries of
// a file no longer published, a download stopped before its answer came.
TEST_F(SenderTest, StaleEntriesAreRemoved) {
    Publish(100);
    std::int32_t old = Entry(false);
    std::int32_t fresh = Entry(false);
    {
        std::lock_guard<std::recursive_mutex> lk(FileListsLock());
        RetNodeFromTFID(old)->createdMs = plat::NowMs() - 61000;
    }
    EXPECT_EQ(RemoveStaleFNodes(plat::NowMs(), 60000), 1);
    EXPECT_EQ(RetNodeFromTFID(old), nullptr);
    EXPECT_NE(RetNodeFromTFID(fresh), nullptr);
    // Stopping the publication removes what has not started.
    EXPECT_EQ(StopSendsOfFile(fid), 0);
    EXPECT_EQ(RetNodeFromTFID(fresh), nullptr);
    // A download stopped before its answer.
    std::int32_t down = InsertRecvFNode("peer", ROOM_NONE, ROOM_NONE, 9, 0);
    EXPECT_TRUE(StopDownload(down));
    EXPECT_EQ(RetNodeFromTFID(down), nullptr);
    EXPECT_EQ(FNodeCount(), 0);
    // With every entry gone the published file is no longer open here: it
    // can be replaced (on Windows an open file could not).
    EXPECT_TRUE(WriteFile(Path("pub.bin"), "x"));
    EXPECT_TRUE(plat::RemoveFile(Path("pub.bin").c_str()));
}

// Resuming: a marker with its incomplete file appends from that file's size;
// a marker whose incomplete file was deleted starts at 0.
TEST_F(TransferTest, ResumeFromTheIncompleteFile) {
    const std::string hash(64, 'a');
    struct Case {
        const char* what;
        const char* held;  // the incomplete file's bytes; nullptr: none
        std::uint32_t from;
    };
    const Case cases[] = {
        {"a marker and 3 bytes held", "xyz", 3},
        {"a marker, the incomplete file deleted", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFile(HashMarkerPath(hash.c_str()), ""));
        plat::RemoveFile(IncompletePath("r.bin").c_str());
        if (c.held) {
            ASSERT_TRUE(WriteFile(IncompletePath("r.bin"), c.held));
        }
        std::int32_t tfid = InsertRecvFNode("peer", ROOM_NONE, ROOM_NONE, 3, 0);
        std::string failure;
        ASSERT_TRUE(RecvFileSideAddInfo("127.0.0.1", "1", 10, tfid, "r.bin", 5, 0, hash.c_str(), &failure));
        EXPECT_EQ(failure, "");
        {
            std::lock_guard<std::recursive_mutex> lk(FileListsLock());
            FNode* n = RetNodeFromTFID(tfid);
            EXPECT_EQ(n->dwRSize, c.from);
            ASSERT_NE(n->fpData, nullptr);
            ASSERT_EQ(std::fwrite("12", 1, 2, n->fpData), 2u);
        }
        FreeAllFNodes();
        std::string got;
        ASSERT_TRUE(ReadFile(IncompletePath("r.bin"), &got));
        EXPECT_EQ(got, std::string(c.held ? c.held : "") + "12");
    }
}

// Two downloads never write one incomplete file: the second with the same
// name, or with the same hash, is refused and told.
TEST_F(TransferTest, SecondDownloadOfOneFileIsRefused) {
    plat::Socket listener = plat::TcpSocket();
    ASSERT_TRUE(plat::Bind(listener, "127.0.0.1", 0));
    ASSERT_TRUE(plat::Listen(listener, 4));
    const std::string port = std::to_string(plat::LocalPort(listener));
    const std::string hash(64, 'b');
    struct Case {
        const char* what;
        const char* name2;
        const char* hash1;
        const char* hash2;
    };
    const Case cases[] = {
        {"the same name", "same.bin", "no hash", "no hash"},
        {"the same name in another case", "SAME.bin", "no hash", "no hash"},
        {"the same content under another name", "other.bin", hash.c_str(), hash.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::int32_t a = InsertRecvFNode("p1", ROOM_NONE, ROOM_NONE, 1, 0);
        std::int32_t b = InsertRecvFNode("p2", ROOM_NONE, ROOM_NONE, 2, 0);
        EXPECT_TRUE(OpenDownload("127.0.0.1", port.c_str(), 10, a, "same.bin", 7, c.hash1));
        tfe.ended.clear();
        EXPECT_FALSE(OpenDownload("127.0.0.1", port.c_str(), 10, b, c.name2, 8, c.hash2));
        EXPECT_EQ(RetNodeFromTFID(b), nullptr);
        ASSERT_EQ(tfe.ended.size(), 1u);
        EXPECT_EQ(tfe.ended[0].outcome, XFER_FAILED);
        EXPECT_NE(tfe.ended[0].reason, "");
        {
            std::lock_guard<std::recursive_mutex> lk(FileListsLock());
            FNode* n = RetNodeFromTFID(a);
            ASSERT_NE(n, nullptr);
            plat::CloseSocket(n->SOCKET);
            n->SOCKET = 0;
        }
        FreeAllFNodes();
        plat::RemoveFile(HashMarkerPath(hash.c_str()).c_str());
    }
    plat::CloseSocket(listener);
}

// Names that fit the wire but whose "_Incomplete_" form is too long for the
// file system are shortened, keeping their extension.
TEST(TransferText, DownloadNamesFitTheFileSystem) {
    std::string aa;
    for (int i = 0; i < 200; ++i) aa += "あ";
    struct Case {
        std::string name;
        std::string ext;  // what the result ends with
        bool unchanged;
    };
    const Case cases[] = {
        {std::string(300, 'x'), "x", false},
        {std::string(290, 'x') + ".bin", ".bin", false},
        {aa, "あ", false},
        {aa + ".txt", ".txt", false},
        {"short.txt", ".txt", true},
        {std::string(243, 'y'), "y", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        const std::string got = DownloadName(c.name.c_str());
        // "_Incomplete_" and the name in UTF-8 within 255 bytes; each double-
        // byte character here is three bytes of UTF-8.
        size_t utf8 = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            if ((unsigned char)got[i] >= 0x80) {
                utf8 += 3;
                ++i;
            } else {
                utf8 += 1;
            }
        }
        EXPECT_LE(12 + utf8, 255u);
        EXPECT_EQ(got.compare(got.size() - c.ext.size(), c.ext.size(), c.ext), 0) << got;
        if (c.unchanged) EXPECT_EQ(got, c.name);
        else EXPECT_LT(got.size(), c.name.size());
    }
}

namespace {

// A front-end that looks, while each box is up, whether another thread could
// take the file lists' lock (a box held under the lock stalls every worker).
class LockWatchingFrontend : public TransferFrontend {
public:
    int boxesUnderLock = 0;
    int MessageBox(const char* text, const char* title, unsigned flags) override {
        bool free = false;
        std::thread t([&] {
            if (FileListsLock().try_lock()) {
                free = true;
                FileListsLock().unlock();
            }
        });
        t.join();
        if (!free) ++boxesUnderLock;
        return TransferFrontend::MessageBox(text, title, flags);
    }
};

}  // namespace

// A download whose incomplete file cannot be made says so, with no box shown
// while the lists are locked, and does not go on to report a wrong size or a
// broken file.
TEST_F(TransferTest, UnopenableDownloadSaysSoWithoutTheLock) {
    LockWatchingFrontend watch;
    g_frontend = &watch;
    plat::Socket listener = plat::TcpSocket();
    ASSERT_TRUE(plat::Bind(listener, "127.0.0.1", 0));
    ASSERT_TRUE(plat::Listen(listener, 4));
    const std::string port = std::to_string(plat::LocalPort(listener));
    // A folder where the incomplete file would be: it cannot be opened.
    ASSERT_TRUE(plat::MakeDir(IncompletePath("x.bin").c_str()));
    std::int32_t tfid = InsertRecvFNode("p1", ROOM_NONE, ROOM_NONE, 1, 0);
    EXPECT_FALSE(OpenDownload("127.0.0.1", port.c_str(), 10, tfid, "x.bin", 7, "no hash"));
    EXPECT_EQ(RetNodeFromTFID(tfid), nullptr);
    RunPosted();
    ASSERT_EQ(watch.boxes.size(), 1u);
    EXPECT_EQ(watch.boxes[0].text.rfind("エラー発生：RecvFileSideAddInfo()1", 0), 0u) << watch.boxes[0].text;
    EXPECT_EQ(watch.boxesUnderLock, 0);
    ASSERT_EQ(watch.ended.size(), 1u);
    EXPECT_EQ(watch.ended[0].outcome, XFER_FAILED);
    g_frontend = &tfe;
    plat::CloseSocket(listener);
}

// A request for a published file that can no longer be opened is refused
// each time, but the user is told once, not with a box per request.
TEST_F(TransferTest, UnopenablePublishedFileIsToldOnce) {
    int member;
    std::int32_t room = RoomWithMember(&member);
    const std::string path = Path("gone.bin");
    ASSERT_TRUE(WriteFile(path, "12345"));
    std::int32_t fid = MyFileInsertFront("gone.bin", path.c_str(), 5, room, nullptr);
    ASSERT_TRUE(plat::RemoveFile(path.c_str()));
    tfe.boxes.clear();
    for (int i = 0; i < 5; ++i) {
        const std::string req = std::to_string(room) + "\n" + std::to_string(fid) + "\n1\n" +
                                std::to_string(300 + i) + "\n501\nm1(aaaaaaaaaa)";
        EXPECT_FALSE(RecvFileRequest(req.c_str(), (int)req.size(), pairs[member].a));
        auto got = Read(pairs[member].b);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].body, "NO\n501\n" + std::to_string(300 + i) + "\n");
    }
    ASSERT_EQ(tfe.boxes.size(), 1u);
    EXPECT_EQ(tfe.boxes[0].text, "エラー：fopen()が失敗しました。");
    EXPECT_EQ(FNodeCount(), 0);
}

// The final hash check gives up when the program stops, so that shutdown
// does not wait for the hash of a big file: no verdict is reported about a
// check that did not run, and the marker stays for a later resume.
TEST_F(TransferTest, FinalHashCheckSeesTheStopFlag) {
    const std::string hash(64, 'c');  // not the hash of the data held
    ASSERT_TRUE(WriteFile(HashMarkerPath(hash.c_str()), ""));
    ASSERT_TRUE(WriteFile(IncompletePath("h.bin"), "0123456789"));
    std::int32_t tfid = InsertRecvFNode("peer", ROOM_NONE, ROOM_NONE, 3, 0);
    ASSERT_TRUE(RecvFileSideAddInfo("127.0.0.1", "1", 10, tfid, "h.bin", 5, 0, hash.c_str()));
    // Every byte is held already; only the end "20" comes, once shutdown began.
    const std::string body = std::to_string(tfid) + "\n";
    unsigned char end[PACKET_MAX];
    const int n = BuildPlainPacket("20", 2, body.data(), (int)body.size(), end);
    ASSERT_GT(n, 0);
    g_stop = true;
    EXPECT_EQ(ReceiveFileStream(tfid, nullptr, end, n, n), 1);
    g_stop = false;
    RunPosted();
    EXPECT_TRUE(tfe.boxes.empty()) << tfe.boxes[0].text;
    EXPECT_TRUE(plat::FileExists(HashMarkerPath(hash.c_str()).c_str()));
    FreeAllFNodes();
    plat::RemoveFile(HashMarkerPath(hash.c_str()).c_str());
}
