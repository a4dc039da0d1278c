// Set-up shared by the file-transfer tests: the room fixtures with a front-end
// that also records the transfer window's rows, link changes and progress
// lines; clean transfer and published-file lists; the download folders; and a
// way to run what the workers posted to the main thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "rooms/handshake.h"
#include "rooms_support.h"
#include "rooms/purposes.h"
#include "transfer/transfers.h"
#include "transfer/fileconns.h"
#include "transfer/offertable.h"
#include "transfer/resume.h"

namespace transfer_test {

class TransferFrontend : public rooms_test::RoomsFrontend {
public:
    struct Line {
        std::int32_t room;
        std::string text, link;  // link "" when the line carries none
    };
    struct RowProgress {
        int row;
        std::string count;
        int percent;
        std::string remaining, rate;
    };
    struct RowTask {
        int row;
        std::string task;
    };
    struct Bar {
        std::int32_t room;
        long line;
        std::string bar;
    };
    std::vector<Line> lines;
    std::vector<RowProgress> progress;
    std::vector<RowTask> tasks;
    std::vector<int> rowsAdded, rowsFinished;
    std::vector<Bar> bars;

    long RoomLine(std::int32_t roomNo, const RoomLineInfo& line) override {
        lines.push_back({roomNo, line.text ? line.text : "", line.link ? line.link : ""});
        return RoomsFrontend::RoomLine(roomNo, line);
    }
    struct Ended {
        int tfid, row, offerId;
        bool sending;
        TransferOutcome outcome;
        std::string task, savedAs, reason;
    };
    struct OfferEvent {
        bool shown;  // OfferShown, else OfferChanged
        int offerId;
        bool own;
        std::int32_t room;
        long lineId;
        std::string publisher, trip, fileName, reason;
        std::uint32_t size;
        std::int32_t fileId;
        OfferState state;
    };
    std::vector<Ended> ended;
    std::vector<OfferEvent> offers;

    void TransferStarted(const TransferInfo& t) override { rowsAdded.push_back(t.row); }
    void TransferTask(const TransferInfo& t) override { tasks.push_back({t.row, t.task}); }
    void TransferProgress(const TransferInfo& t) override {
        progress.push_back({t.row, t.count, t.percent, t.remaining, t.rate});
    }
    void TransferEnded(const TransferInfo& t) override {
        // The row's last task, then the row ends (as the transfer window shows it).
        if (t.row >= 0) {
            tasks.push_back({t.row, t.task});
            rowsFinished.push_back(t.row);
        }
        ended.push_back({t.tfid, t.row, t.offerId, t.sending, t.outcome, t.task, t.savedAs, t.reason});
    }
    void OfferShown(const OfferInfo& o) override { offers.push_back(Of(true, o)); }
    void OfferChanged(const OfferInfo& o) override { offers.push_back(Of(false, o)); }
    static OfferEvent Of(bool shown, const OfferInfo& o) {
        return {shown, o.offerId, o.own, o.room, o.lineId, o.publisher, o.trip, o.fileName, o.reason,
                o.size, o.fileId, o.state};
    }
    void RoomProgress(std::int32_t roomNo, long lineId, const char* bar) override {
        bars.push_back({roomNo, lineId, bar});
    }
};

class TransferTest : public rooms_test::RoomsTest {
protected:
    TransferFrontend tfe;

    void SetUp() override {
        rooms_test::RoomsTest::SetUp();
        g_frontend = &tfe;
        FreeLists();
        ASSERT_TRUE(plat::MakeDir(Path("download").c_str()));
        ASSERT_TRUE(plat::MakeDir(Path("hash").c_str()));
    }
    void TearDown() override {
        FreeLists();
        rooms_test::RoomsTest::TearDown();
    }
    static void FreeLists() {
        FreeAllFNodes();
        FreeAllMyFiles();
        FreeAllTempNodes();
        FreeAllOffers();
        ForgetPausedDownloads();
    }

    // A path inside the data directory ("\" separated, as the engine writes).
    static std::string Path(const std::string& rest) { return std::string(g_my.cDataDir) + "\\" + rest; }

    static bool WriteFile(const std::string& path, const std::string& bytes) {
        FILE* f = plat::OpenFile(path.c_str(), "wb");
        if (!f) return false;
        bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        return std::fclose(f) == 0 && ok;
    }
    static bool ReadFile(const std::string& path, std::string* out) {
        FILE* f = plat::OpenFile(path.c_str(), "rb");
        if (!f) return false;
        out->clear();
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
        std::fclose(f);
        return true;
    }

    // Runs every call posted to the main thread so far: the quit goes last,
    // so the loop returns once everything before it has run.
    static void RunPosted() {
        plat::PostToMain([] { plat::Quit(0); });
        plat::RunLoop();
    }

    // A hosted room with one member in slot 1 (connection `*member`, its room
    // number "501"). Returns the room number.
    std::int32_t RoomWithMember(int* member, const char* ip = "127.0.0.21", const char* port = "50021") {
        std::int32_t no = HostRoom("files", "5");
        *member = Connection(CUL_SEARCH_JOIN, ip, port);
        char b[256];
        std::snprintf(b, sizeof b, "%s\n%s\nm1(aaaaaaaaaa)\n%d\n501\n", ip, port, (int)no);
        std::string req = b;
        RoomInResponse(req.c_str(), (int)req.size(), pairs[*member].a);
        Read(pairs[*member].b);  // the "07" answer
        return no;
    }
};

}  // namespace transfer_test
