// The update driver's decisions through updateViewer: which server it asks
// (master, then backup), whether it forces a download and what it deletes
// first, over a real folder with the scripted transport as both servers.
#include "fake_transport.h"
#include "log_capture.h"
#include "test_folder.h"
#include "update/record_file.h"
#include "update/tagging.h"
#include "update/update_driver.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <string>
#include <vector>

namespace {

using fakehttp::Exchange;

const std::string stamp = "Mon, 06 May 2024 07:08:09 GMT";
const std::string viewer = "installed viewer";
const std::string tag = "SITE-TAG";

enum class Record { Current, Missing, Broken };
enum class Executable { Sound, Missing, Broken };

class UpdateDriver : public fakehttp::FakeTransportTest {
  protected:
    // "host VERB" for every request, in order.
    std::vector<std::string> requests() const {
        std::vector<std::string> asked;
        std::string host;
        for (const std::string& call : fake.calls) {
            if (call.starts_with("connect "))
                host = call.substr(8, call.find(':') - 8);
            if (call.starts_with("request "))
                asked.push_back(host + " " + call.substr(8, call.find(' ', 8) - 8));
        }
        return asked;
    }

};

TEST_F(UpdateDriver, MasterThenBackup) {
    const std::set<std::string> both = {"orvane64.exe", "orvane64.exe.inf"};
    struct Case {
        const char* name;
        Record record;
        Executable executable;
        std::deque<Exchange> answers;
        bool result;
        std::vector<std::string> requests;
        std::vector<std::string> lines; // in order, each a whole log line's text
        std::set<std::string> files;
    } cases[] = {
        {"master current",
         Record::Current,
         Executable::Sound,
         {{.lastModified = stamp}},
         true,
         {"master HEAD"},
         {"INFO: get from master:", "INFO: get from master done."},
         both},
        {"master fails, backup current",
         Record::Current,
         Executable::Sound,
         {{.status = 503}, {.lastModified = stamp}},
         true,
         {"master HEAD", "backup HEAD"},
         {"INFO: get from master:", "WARNING: get from master failed!",
          "INFO: get from backup:", "INFO: get from backup done."},
         both},
        {"both fail",
         Record::Current,
         Executable::Sound,
         {{.status = 503}, {.status = 500}},
         false,
         {"master HEAD", "backup HEAD"},
         {"INFO: get from master:", "WARNING: get from master failed!",
          "INFO: get from backup:", "ERROR: get from backup failed!"},
         both},
        // A missing or broken record forces the download: no question is asked.
        {"no record: forced from both",
         Record::Missing,
         Executable::Sound,
         {{.status = 404}, {.status = 404}},
         false,
         {"master GET", "backup GET"},
         {"ERROR: get from backup failed!"},
         {"orvane64.exe"}},
        {"broken record: deleted and forced",
         Record::Broken,
         Executable::Sound,
         {{.status = 404}, {.status = 404}},
         false,
         {"master GET", "backup GET"},
         {"ERROR: get from backup failed!"},
         {"orvane64.exe"}},
        // Only a broken executable is deleted; a failed download keeps a sound one.
        {"broken executable: deleted and forced",
         Record::Current,
         Executable::Broken,
         {{.status = 404}, {.status = 404}},
         false,
         {"master GET", "backup GET"},
         {"ERROR: get from backup failed!"},
         {}},
        {"no executable: record deleted and forced",
         Record::Current,
         Executable::Missing,
         {{.status = 404}, {.status = 404}},
         false,
         {"master GET", "backup GET"},
         {"ERROR: get from backup failed!"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder("driver");
        const std::string exe = folder.file("orvane64.exe");
        const std::string inf = exe + ".inf";
        if (c.executable != Executable::Missing)
            TestFolder::write(exe, c.executable == Executable::Sound ? viewer : "bad");
        if (c.record == Record::Current) {
            ASSERT_TRUE(writeRecordFile(inf, stamp, scrambleTag(tag)));
        }
        if (c.record == Record::Broken)
            TestFolder::write(inf, "x\r\n");
        fake.calls.clear();
        fake.exchanges = c.answers;

        LogCapture log;
        EXPECT_EQ(updateViewer(exe, "http://master/orvane64.exe", "http://backup/orvane64.exe", tag,
                               std::nullopt, {}),
                  c.result);
        EXPECT_EQ(requests(), c.requests);
        std::string text = log.text();
        std::size_t at = 0;
        for (const std::string& line : c.lines) {
            at = text.find(" " + line + "\n", at);
            EXPECT_NE(at, std::string::npos) << line << " in\n" << text;
        }
        EXPECT_EQ(folder.names(), c.files);
        if (c.executable == Executable::Sound) {
            EXPECT_EQ(TestFolder::read(exe), viewer);
        }
    }
}

} // namespace

TEST_F(UpdateDriver, MakesTheViewersFolder) {
    TestFolder folder("driver");
    const std::string exe = folder.file("site/viewer/orvane64.exe");
    fake.exchanges = {{.status = 404}, {.status = 404}};
    EXPECT_FALSE(updateViewer(exe, "http://master/a", "http://backup/a", tag, std::nullopt, {}));
    EXPECT_EQ(requests(), (std::vector<std::string>{"master GET", "backup GET"}));
    EXPECT_TRUE(std::filesystem::is_directory(folder.file("site/viewer")));
}
