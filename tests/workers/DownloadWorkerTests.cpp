/*
 * Tests the editor's download worker end to end against a local test server. Each test opens an
 * editor through the harness, calls handleDownloadFile with a URL, an identifier and a relative
 * path, and then checks four things: the answer AnswerLog recorded for that call, the text written
 * to stdout, the file under the library folder, and the row the database holds for the identifier.
 * Helpers in the anonymous namespace list files, folders and part files below a folder, build
 * relative paths of exact byte lengths and mark a file immutable. Several tests time how long a
 * replacing download or a closing editor holds the message thread.
 */
#include "workers/WorkerFixtures.h"

#include "support/EditorHarness.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <climits>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{
    // Upper bound for every wait on an answer or on a server-side condition. It is only reached
    // when a test is already failing, and it is passed both to waitForAnswer and to
    // MessageLoop::runUntil.
    constexpr int answerTimeout = 15000;

    // Holding the message thread longer than this would freeze the host's UI
    // noticeably; the worker's cancellation is meant to end within a second.
    // ThreadSanitizer slows everything down several times over.
   #if defined (__SANITIZE_THREAD__)
    constexpr double longestHoldSeconds = 6.0;
   #else
    constexpr double longestHoldSeconds = 1.5;
   #endif

    // Test literals with letters outside ASCII are UTF-8 bytes. Decoding them here keeps every
    // juce::String built from them comparable with the paths the editor reports.
    juce::String utf8 (const char* text)
    {
        return juce::String::fromUTF8 (text);
    }

    // When the file is missing or unreadable, the block comes back empty. A comparison with
    // patternBytes then fails instead of the test crashing.
    juce::MemoryBlock contentsOf (const juce::File& file)
    {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        return data;
    }

    /** Files below a folder, as paths relative to it, except the database. */
    juce::StringArray filesBelow (const juce::File& folder)
    {
        // Names are collected recursively without following symlinks. Anything whose name starts
        // with the database's name is skipped, so the database and any side file next to it never
        // count as library content.
        juce::StringArray names;

        for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
            if (! file.getFileName().startsWith ("zuzev-odada.db"))
                names.add (file.getRelativePathFrom (folder));

        // Sorted so that comparing with an expected StringArray does not depend on the order the
        // directory listing returns.
        names.sort (false);
        return names;
    }

    /** A relative path of exactly so many bytes: folders of 100 bytes, then
        a file name of what is left.
    */
    juce::String pathOfLength (int bytes)
    {
        // Each folder segment is 99 bytes plus a slash, 100 in all, which keeps every name below
        // the 255-byte name limit. Folders are added while more than 200 bytes remain, so for more
        // than 200 bytes the file name ends up between 101 and 200 bytes. For example, 450 gives
        // three folders (300 bytes) and a 150-byte name. Length is counted in characters, which
        // equals bytes because every character is ASCII.
        const auto folder = juce::String::repeatedString ("f", 99) + "/";
        juce::String path;

        while (bytes - path.length() > 200)
            path << folder;

        return path + juce::String::repeatedString ("v", bytes - path.length());
    }

    /** Folders below a folder, as paths relative to it. */
    juce::StringArray foldersBelow (const juce::File& folder)
    {
        juce::StringArray names;

        // Used to show that a refused download created no folder anywhere, by comparing snapshots
        // taken before and after.
        for (const auto& file : folder.findChildFiles (juce::File::findDirectories, true, "*", juce::File::FollowSymlinks::no))
            names.add (file.getRelativePathFrom (folder));

        names.sort (false);
        return names;
    }

    juce::Array<juce::File> partFilesBelow (const juce::File& folder)
    {
        // Part files are what the worker writes while a body arrives. Each test that checks for
        // leftovers searches the whole library for them.
        return folder.findChildFiles (juce::File::findFiles, true, "*.zezod-part", juce::File::FollowSymlinks::no);
    }

    bool hasPartFile (const juce::File& folder)
    {
        return ! partFilesBelow (folder).isEmpty();
    }

    /** A part file below the folder that has received some of the body. */
    bool transferHasBegun (const juce::File& folder)
    {
        // A part file exists as soon as the transfer is set up. Waiting for one with a size above
        // zero makes sure body bytes have actually been written before the test interrupts the
        // download.
        for (const auto& file : partFilesBelow (folder))
            if (file.getSize() > 0)
                return true;

        return false;
    }

    /** Marks a file immutable while it lives (ext4 and others), so that not even
        a rename may replace it; isSet() is false where the file system or the
        process's rights don't allow it.
    */
    class ImmutableFile final
    {
    public:
        // The inode flags are read and the immutable bit is added with FS_IOC_SETFLAGS. That
        // second call needs privileges the process may lack, and on any failure along the way set
        // stays false and the file is left as it was.
        explicit ImmutableFile (const juce::File& file)
            : descriptor (open (file.getFullPathName().toRawUTF8(), O_RDONLY))
        {
            int flags = 0;

            if (descriptor >= 0 && ioctl (descriptor, FS_IOC_GETFLAGS, &flags) == 0)
            {
                flags |= FS_IMMUTABLE_FL;
                set = ioctl (descriptor, FS_IOC_SETFLAGS, &flags) == 0;
            }
        }

        // The bit is cleared only when the constructor set it, so that the temporary home can be
        // deleted afterwards. The descriptor is closed whenever open succeeded, even if setting
        // the flag failed.
        ~ImmutableFile()
        {
            int flags = 0;

            if (set && ioctl (descriptor, FS_IOC_GETFLAGS, &flags) == 0)
            {
                flags &= ~FS_IMMUTABLE_FL;
                ioctl (descriptor, FS_IOC_SETFLAGS, &flags);
            }

            if (descriptor >= 0)
                close (descriptor);
        }

        bool isSet() const { return set; }

    private:
        // Stays at -1 when open fails. Both ioctl branches check it or set before using it.
        int descriptor = -1;
        bool set = false;
    };
}

//==============================================================================
class DownloadWorker : public ::testing::Test
{
protected:
    // An ASSERT failing in SetUp stops the test body from running, so no test talks to a server
    // that never came up.
    void SetUp() override
    {
        ASSERT_TRUE (server.isReady());
    }

    // Must come before editor(), library() or rowFor(). Tests that change files in the temporary
    // home, such as the desktop's user folders, do so before calling it so the editor sees the
    // change.
    void openEditor()
    {
        harness = std::make_unique<EditorHarness>();
        database = std::make_unique<FileDatabase>();
    }

    PluginEditor& editor()                { return harness->getEditor(); }
    juce::File library() const            { return database->getRootDirectory(); }
    // The tests treat an empty string as no row for that identifier.
    juce::String rowFor (const char* id)  { return utf8 (database->getValue (id).c_str()); }

    // newCall writes the number AnswerLog uses for this call into call and returns the callback
    // handed to the editor. Every later check on the download's answer goes through that number.
    int download (const juce::String& url, const juce::String& id, const juce::String& relativePath)
    {
        int call = -1;
        editor().handleDownloadFile ({ url, id, relativePath }, answers.newCall (call));
        return call;
    }

    /** Closes the editor and returns how long that held the message thread. */
    double closeEditor()
    {
        // The high-resolution counter is in milliseconds; dividing by 1000 gives the seconds
        // compared with longestHoldSeconds.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        harness->closeEditor();
        return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    }

    // Members are built in this order and destroyed in reverse. The temporary home therefore
    // exists before the server and the editor and outlives both, and answers outlives the harness
    // that may still call into it while closing.
    TemporaryHome home;
    DownloadServer server;
    AnswerLog answers;
    std::unique_ptr<EditorHarness> harness;
    std::unique_ptr<FileDatabase> database;
};

//==============================================================================
TEST_F (DownloadWorker, storesTheBodyRecordsTheRowAndAnswersThePath)
{
    // The simplest path: a body is stored under its relative path, the row maps the identifier to
    // the full path, and the worker answers that path.
    openEditor();
    const auto target = library().getChildFile ("pack/voice.bin");
    int call = -1;

    {
        // Scoped so that only the first download's log line is captured.
        StdoutCapture log;
        call = download (server.url ("/file/300000?seed=1"), "voice", "pack/voice.bin");
        ASSERT_TRUE (answers.waitForAnswer (call, answerTimeout));

        EXPECT_EQ (answers.answer (call).toString(), target.getFullPathName());
        // A successful answer comes from the worker's own thread, not from the message thread.
        EXPECT_EQ (answers.answeringThread (call), "DownloadThread");
        EXPECT_TRUE (log.text().startsWith ("Downloaded file in " + target.getFullPathName() + "\n")) << log.text();
    }

    EXPECT_EQ (contentsOf (target), patternBytes (300000, 1));
    EXPECT_EQ (rowFor ("voice"), target.getFullPathName());
    // Exactly one file remains, so no part file or other temporary is left beside the stored body.
    EXPECT_EQ (filesBelow (library()), juce::StringArray ("pack/voice.bin"));

    // The same identifier again, elsewhere: the row follows the new file.
    const auto other = library().getChildFile ("other.bin");
    const auto again = download (server.url ("/file/5000?seed=2"), "voice", "other.bin");
    ASSERT_TRUE (answers.waitForAnswer (again, answerTimeout));

    EXPECT_EQ (answers.answer (again).toString(), other.getFullPathName());
    EXPECT_EQ (contentsOf (other), patternBytes (5000, 2));
    EXPECT_EQ (rowFor ("voice"), other.getFullPathName());

    // Closing after both downloads have finished must not answer either call a second time.
    harness->closeEditor();
    EXPECT_EQ (answers.timesAnswered (call), 1);
    EXPECT_EQ (answers.timesAnswered (again), 1);
}

// Checks that the library path comes from the desktop's music folder and that neither it nor the
// relative path or the identifier is mangled along the way.
TEST_F (DownloadWorker, keepsLettersOutsideAsciiInTheLibraryPathAndTheRelativePath)
{
    // The music folder comes from the desktop's user folders.
    const auto music = home.getFolder().getChildFile (utf8 ("Música ñ"));
    music.createDirectory();
    // The music folder is read from .config/user-dirs.dirs under the home. It has to be written
    // before openEditor so the library resolves inside it.
    home.getFolder().getChildFile (".config").createDirectory();
    home.getFolder().getChildFile (".config/user-dirs.dirs")
        .replaceWithText (utf8 ("XDG_MUSIC_DIR=\"$HOME/Música ñ\"\n"));

    openEditor();
    // The library sits two levels below the music folder.
    ASSERT_EQ (library(), music.getChildFile ("Corvane/Zezod User Library"));

    const auto relative = utf8 ("Stímmen ä/日本語 ß.bin");
    const auto target = library().getChildFile (relative);
    StdoutCapture log;

    const auto call = download (server.url ("/file/2000?seed=3"), utf8 ("id-ü"), relative);
    ASSERT_TRUE (answers.waitForAnswer (call, answerTimeout));

    EXPECT_EQ (answers.answer (call).toString(), target.getFullPathName());
    EXPECT_EQ (contentsOf (target), patternBytes (2000, 3));
    // The row is looked up with the identifier's UTF-8 bytes, the same encoding the download was
    // given.
    EXPECT_EQ (utf8 (database->getValue (utf8 ("id-ü").toStdString()).c_str()), target.getFullPathName());
    EXPECT_TRUE (log.text().contains ("Downloaded file in " + target.getFullPathName() + "\n"));
}

//==============================================================================
TEST_F (DownloadWorker, acceptsRelativePathsThatStayInsideTheLibrary)
{
    struct Case
    {
        const char* relativePath;
        const char* resolved;
    };

    // Backslashes count as separators, mixed separators are allowed, and ".." may be used as long
    // as it never climbs above the library. For example, "up/down/../../f.bin" resolves to f.bin
    // at the top.
    const Case cases[] = {
        { "one/two/three/a.bin",      "one/two/three/a.bin" },
        { "back\\slash\\b.bin",       "back/slash/b.bin" },
        { "mixed/kinds\\of/sep\\c.bin", "mixed/kinds/of/sep/c.bin" },
        { "d.bin",                    "d.bin" },
        { "up/../e.bin",              "e.bin" },
        { "up/down/../../f.bin",      "f.bin" },
    };

    openEditor();
    int seed = 10;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.relativePath);
        const auto target = library().getChildFile (c.resolved);
        // The seed is pre-incremented, so the first case asks for seed 11 and the patternBytes
        // check below uses the same value. The relative path doubles as the identifier, giving
        // each case its own row.
        const auto call = download (server.url ("/file/1000?seed=" + juce::String (++seed)), c.relativePath, c.relativePath);

        ASSERT_TRUE (answers.waitForAnswer (call, answerTimeout));
        EXPECT_EQ (answers.answer (call).toString(), target.getFullPathName());
        EXPECT_EQ (contentsOf (target), patternBytes (1000, seed));
    }

    // A backslash is a separator, never part of a name.
    for (const auto& name : filesBelow (library()))
        EXPECT_FALSE (name.containsChar ('\\')) << name;
}

// Every refused path must be answered empty, at once and on the message thread, without creating
// anything, while another download keeps running.
TEST_F (DownloadWorker, refusesTargetsOutsideTheLibraryAtOnceAndLeavesARunningDownloadAlone)
{
    openEditor();

    // Runs for about a third of a second, while the refusals come in.
    const auto running = download (server.url ("/slow/16384?seed=4"), "running", "running/r.bin");
    // Waits until the slow request has reached the server, so the running download is in flight
    // while the refusals arrive.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return server.requestsSeen ("slow") == 1; }, answerTimeout));

    const auto outside = home.getFolder().getChildFile ("outside");
    const auto foldersBefore = foldersBelow (home.getFolder().getChildFile ("Music"));

    // The list covers climbing out with either separator, absolute and drive-letter paths, an
    // empty path, paths that resolve to a folder, the database's own names, and part-file names in
    // either case.
    const juce::String refused[] = {
        "../escaped/x.bin",
        "inside/../../escaped/x.bin",
        "..\\escaped\\x.bin",
        outside.getChildFile ("x.bin").getFullPathName(),
        "C:\\escaped\\x.bin",
        "c:escaped/x.bin",
        "/escaped/x.bin",
        "\\escaped\\x.bin",
        "",
        "inside/..",
        "inside/.",
        "zuzev-odada.db",
        "zuzev-odada.db-journal",
        "0123456789abcdef.zezod-part",
        "inside/voice.ZEZOD-PART",
    };

    for (const auto& relativePath : refused)
    {
        SCOPED_TRACE (relativePath);
        StdoutCapture log;
        const auto call = download (server.url ("/file/1000"), "refused", relativePath);

        // Checked without waiting, so the answer must already have been given by the time
        // download() returns.
        EXPECT_EQ (answers.timesAnswered (call), 1);
        EXPECT_TRUE (answers.answeredOnMessageThread (call));
        EXPECT_EQ (answers.answer (call), juce::var (juce::String()));
        // A refusal prints nothing, unlike a failed transfer.
        EXPECT_EQ (log.text(), "");
    }

    EXPECT_EQ (foldersBelow (home.getFolder().getChildFile ("Music")), foldersBefore);
    EXPECT_FALSE (outside.exists());
    EXPECT_FALSE (juce::File ("/escaped").exists());
    EXPECT_EQ (rowFor ("refused"), "");

    // The refusals must not have cancelled the slow download started first.
    ASSERT_TRUE (answers.waitForAnswer (running, answerTimeout));
    EXPECT_EQ (answers.answer (running).toString(), library().getChildFile ("running/r.bin").getFullPathName());
    EXPECT_EQ (contentsOf (library().getChildFile ("running/r.bin")), patternBytes (16384, 4));
}

TEST_F (DownloadWorker, refusesPathsLongerThanTheFileSystemTakesAtOnce)
{
    openEditor();

    const auto running = download (server.url ("/slow/16384?seed=6"), "running", "running/r.bin");
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return server.requestsSeen ("slow") == 1; }, answerTimeout));

    // Bytes left for the relative path once the library folder and the
    // separator after it are counted.
    const auto room = (int) (PATH_MAX - 1) - (int) library().getFullPathName().getNumBytesAsUTF8() - 1;
    const auto foldersBefore = foldersBelow (home.getFolder());

    const struct
    {
        const char* what;
        juce::String relativePath;
    } refused[] = {
        { "a name of 256 bytes",              juce::String::repeatedString ("n", 256) },
        { "a folder name of 256 bytes",       "ok/" + juce::String::repeatedString ("d", 256) + "/v.bin" },
        { "128 letters in 256 bytes",         "ok/" + juce::String::repeatedString (utf8 ("\xc3\xa9"), 128) },
        { "one byte over the full path",      pathOfLength (room + 1) },
        { "folders that climb back in",       juce::String::repeatedString ("a/../", room / 5 + 1) + "v.bin" },
        { "tens of KB of folders",            juce::String::repeatedString ("a/", 20000) + "v.bin" },
        { "hundreds of KB of folders",        juce::String::repeatedString ("a\\", 200000) + "v.bin" },
    };

    for (const auto& c : refused)
    {
        SCOPED_TRACE (c.what);
        StdoutCapture log;
        const auto call = download (server.url ("/file/1000"), "refused", c.relativePath);

        EXPECT_EQ (answers.timesAnswered (call), 1);
        EXPECT_TRUE (answers.answeredOnMessageThread (call));
        EXPECT_EQ (answers.answer (call), juce::var (juce::String()));
        EXPECT_EQ (log.text(), "");
    }

    EXPECT_EQ (foldersBelow (home.getFolder()), foldersBefore);
    EXPECT_EQ (rowFor ("refused"), "");

    // The refusals left the running download alone.
    ASSERT_TRUE (answers.waitForAnswer (running, answerTimeout));
    EXPECT_EQ (answers.answer (running).toString(), library().getChildFile ("running/r.bin").getFullPathName());

    // Right at the limits the path is taken: its folders are created and the
    // worker answers.
    const auto longestFolder = juce::String::repeatedString ("d", 255);
    const auto atLimit = pathOfLength (room);

    // At exactly 255 bytes for a name and exactly room bytes for the path, the download is
    // accepted and handed to the worker. That is why its answer does not come on the message
    // thread.
    for (const auto& relativePath : { longestFolder + "/v.bin", atLimit })
    {
        SCOPED_TRACE (relativePath.substring (0, 40));
        const auto call = download (server.url ("/file/1000?seed=7"), "at-limit", relativePath);

        ASSERT_TRUE (answers.waitForAnswer (call, answerTimeout));
        EXPECT_FALSE (answers.answeredOnMessageThread (call));
        EXPECT_TRUE (library().getChildFile (relativePath).getParentDirectory().isDirectory());
    }

    // Only the first path's contents are compared; for the second, the test checks only that its
    // folders were made.
    EXPECT_EQ (contentsOf (library().getChildFile (longestFolder + "/v.bin")), patternBytes (1000, 7));
}

//==============================================================================
TEST_F (DownloadWorker, aFailedDownloadAnswersEmptyWritesNoRowAndKeepsThePreviousFile)
{
    // Each case fails somewhere different. A response or body that goes wrong logs "Download
    // failed" with no newline, while a download that could not start logs the task message with
    // one.
    struct Case
    {
        const char* name;
        std::function<juce::String (const DownloadServer&)> url;
        const char* relativePath;
        const char* log;
    };

    // In "unwritable folder" the first segment, kept.bin, is an existing file, so no folder can be
    // made there.
    const Case cases[] = {
        { "not found",          [] (auto& s) { return s.url ("/status/404"); }, "kept.bin",         "Download failed" },
        { "server error",       [] (auto& s) { return s.url ("/status/500"); }, "kept.bin",         "Download failed" },
        { "body cut short",     [] (auto& s) { return s.url ("/short"); },      "kept.bin",         "Download failed" },
        { "connection refused", [] (auto& s) { return s.refusedUrl(); },        "kept.bin",         "Download task could not be created\n" },
        { "empty address",      [] (auto&)   { return juce::String(); },        "kept.bin",         "Download task could not be created\n" },
        { "not a web address",  [] (auto& s) { return s.url ("/file/1000").replace ("http://", "gopher://"); }, "kept.bin", "Download task could not be created\n" },
        { "local file address", [] (auto&)   { return juce::String ("file:///etc/hostname"); }, "kept.bin", "Download task could not be created\n" },
        { "unwritable folder",  [] (auto& s) { return s.url ("/file/1000"); },  "kept.bin/new.bin", "Download task could not be created\n" },
    };

    openEditor();
    const auto previous = library().getChildFile ("kept.bin");
    previous.replaceWithText ("the file from before");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StdoutCapture log;
        // The case name doubles as the identifier, so a stray row from any case would show up in
        // rowFor.
        const auto call = download (c.url (server), c.name, c.relativePath);

        ASSERT_TRUE (answers.waitForAnswer (call, answerTimeout));
        EXPECT_EQ (answers.answer (call), juce::var (juce::String()));
        // Failures are also answered from the worker's thread, unlike the immediate refusals of
        // bad paths.
        EXPECT_EQ (answers.answeringThread (call), "DownloadThread");
        EXPECT_EQ (log.text(), c.log);
        EXPECT_EQ (rowFor (c.name), "");
        EXPECT_EQ (previous.loadFileAsString(), "the file from before");
        // Only the earlier file remains: no part file or partial body is left after any failure.
        EXPECT_EQ (filesBelow (library()), juce::StringArray ("kept.bin"));
    }
}

// The download itself succeeds, but the answer must still be empty when the database row cannot be
// written.
TEST_F (DownloadWorker, answersEmptyWhenTheRowCannotBeWritten)
{
    openEditor();

    // Another program broke the library database.
    sqlite3* other = nullptr;
    // A second SQLite connection to the same file drops the table behind the editor's back.
    ASSERT_EQ (sqlite3_open (library().getChildFile ("zuzev-odada.db").getFullPathName().toRawUTF8(), &other), SQLITE_OK);
    ASSERT_EQ (sqlite3_exec (other, "DROP TABLE files_table;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close (other);

    const auto call = download (server.url ("/file/1000"), "unrecorded", "unrecorded.bin");
    ASSERT_TRUE (answers.waitForAnswer (call, answerTimeout));
    EXPECT_EQ (answers.answer (call), juce::var (juce::String()));
}

TEST_F (DownloadWorker, aStalledTransferFailsAfterTheStallTimeOut)
{
    openEditor();
    const auto previous = library().getChildFile ("stalled.bin");
    previous.replaceWithText ("the file from before");

    StdoutCapture log;
    const auto call = download (server.url ("/stall"), "stalled", "stalled.bin");

    // The wait exceeds the worker's connection timeout, so its own stall handling fires before the
    // test gives up.
    ASSERT_TRUE (answers.waitForAnswer (call, DownloadThread::connectionTimeoutMilliseconds + 20000));
    EXPECT_EQ (answers.answer (call), juce::var (juce::String()));
    EXPECT_EQ (log.text(), "Download failed");
    EXPECT_EQ (rowFor ("stalled"), "");
    EXPECT_EQ (previous.loadFileAsString(), "the file from before");
    EXPECT_FALSE (hasPartFile (library()));
}

//==============================================================================
TEST_F (DownloadWorker, replacingADownloadFromASilentServerHoldsTheMessageThreadBriefly)
{
    openEditor();
    const auto silent = download (server.url ("/silent"), "silent", "silent.bin");
    // Waits until the server has seen the request, so the worker is really blocked in the transfer
    // before being replaced.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return server.requestsSeen ("silent") == 1; }, answerTimeout));

    StdoutCapture log;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto next = download (server.url ("/file/1000?seed=5"), "next", "next.bin");
    const auto held = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    // The replaced worker's failure is logged during the download() call itself, before the new
    // one has done anything.
    EXPECT_TRUE (log.text().startsWith ("Download failed")) << log.text();

    RecordProperty ("messageThreadHeldSeconds", juce::String (held, 3).toStdString());
    EXPECT_LT (held, longestHoldSeconds);

    // The replaced worker has answered before the new one starts.
    EXPECT_EQ (answers.timesAnswered (silent), 1);
    EXPECT_EQ (answers.answer (silent), juce::var (juce::String()));

    ASSERT_TRUE (answers.waitForAnswer (next, answerTimeout));
    EXPECT_EQ (answers.answer (next).toString(), library().getChildFile ("next.bin").getFullPathName());
    EXPECT_FALSE (library().getChildFile ("silent.bin").exists());
    EXPECT_FALSE (hasPartFile (library()));
}

// The same silent-server setup, ended by closing the editor instead of by a new download.
TEST_F (DownloadWorker, closingTheEditorWhileTheServerIsSilentHoldsTheMessageThreadBriefly)
{
    openEditor();
    const auto silent = download (server.url ("/silent"), "silent", "silent.bin");
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return server.requestsSeen ("silent") == 1; }, answerTimeout));

    const auto held = closeEditor();

    RecordProperty ("messageThreadHeldSeconds", juce::String (held, 3).toStdString());
    EXPECT_LT (held, longestHoldSeconds);
    EXPECT_EQ (answers.timesAnswered (silent), 1);
    EXPECT_EQ (answers.answer (silent), juce::var (juce::String()));
    // After closing, AnswerLog must report the call as released.
    EXPECT_TRUE (answers.isReleased (silent));
    EXPECT_FALSE (library().getChildFile ("silent.bin").exists());
    EXPECT_FALSE (hasPartFile (library()));
}

TEST_F (DownloadWorker, aNewDownloadCancelsARunningTransfer)
{
    openEditor();
    const auto first = download (server.url ("/slow/1048576?seed=6"), "first", "first.bin");
    // Waits until part of the 1 MiB body has been written, so the cancellation interrupts a
    // transfer that has already started.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return transferHasBegun (library()); }, answerTimeout));

    StdoutCapture log;
    const auto second = download (server.url ("/file/4000?seed=7"), "second", "second.bin");

    EXPECT_EQ (answers.timesAnswered (first), 1);
    ASSERT_TRUE (answers.waitForAnswer (second, answerTimeout));

    EXPECT_EQ (answers.answer (first), juce::var (juce::String()));
    // The cancelled call's answer is recorded before the new one's.
    EXPECT_LT (answers.answerOrder (first), answers.answerOrder (second));
    EXPECT_EQ (answers.answer (second).toString(), library().getChildFile ("second.bin").getFullPathName());
    // The two log lines run together because the failure message has no newline.
    EXPECT_TRUE (log.text().startsWith ("Download failedDownloaded file in ")) << log.text();

    EXPECT_EQ (contentsOf (library().getChildFile ("second.bin")), patternBytes (4000, 7));
    EXPECT_FALSE (library().getChildFile ("first.bin").exists());
    EXPECT_EQ (rowFor ("first"), "");
    EXPECT_FALSE (hasPartFile (library()));

    harness->closeEditor();
    EXPECT_EQ (answers.timesAnswered (first), 1);
    EXPECT_EQ (answers.timesAnswered (second), 1);
}

// Closing mid-body must discard the part file and leave the earlier file at the target untouched.
TEST_F (DownloadWorker, closingTheEditorMidTransferRecordsNothingAndLeavesNoFile)
{
    openEditor();

    const auto previous = library().getChildFile ("closing.bin");
    previous.replaceWithText ("the file from before");

    const auto call = download (server.url ("/slow/1048576?seed=8"), "closing", "closing.bin");
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return transferHasBegun (library()); }, answerTimeout));

    const auto held = closeEditor();
    EXPECT_LT (held, longestHoldSeconds);

    EXPECT_EQ (answers.timesAnswered (call), 1);
    EXPECT_EQ (answers.answer (call), juce::var (juce::String()));
    EXPECT_TRUE (answers.isReleased (call));
    EXPECT_EQ (rowFor ("closing"), "");
    EXPECT_EQ (previous.loadFileAsString(), "the file from before");
    EXPECT_EQ (filesBelow (library()), juce::StringArray ("closing.bin"));
}

//==============================================================================
TEST_F (DownloadWorker, aTargetThatCannotBeReplacedFailsAndKeepsWhatWasThere)
{
    openEditor();

    // A folder where the file would go, with a file inside.
    const auto folder = library().getChildFile ("taken");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (folder.getChildFile ("inside.bin").replaceWithText ("inside the folder"));

    // A file that even a rename may not replace.
    const auto locked = library().getChildFile ("locked.bin");
    ASSERT_TRUE (locked.replaceWithText ("the file from before"));
    // Kept alive until the end of the test, so the flag is cleared before the temporary home is
    // removed.
    const ImmutableFile immutable (locked);

    struct Case
    {
        const char* relativePath;
        bool possibleHere;
    };

    // The locked case runs only where the immutable flag could be set. A folder at the target is
    // possible everywhere.
    const Case cases[] = {
        { "taken",      true },
        { "locked.bin", immutable.isSet() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.relativePath);

        if (! c.possibleHere)
        {
            // Printed straight to stdout, outside any capture, so a skipped case shows in the test
            // output.
            std::cout << "(no immutable files here: that case is left out)" << std::endl;
            continue;
        }

        StdoutCapture log;
        const auto call = download (server.url ("/file/5000?seed=9"), c.relativePath, c.relativePath);

        ASSERT_TRUE (answers.waitForAnswer (call, answerTimeout));
        EXPECT_EQ (answers.answer (call), juce::var (juce::String()));
        EXPECT_EQ (log.text(), "Download failed");
        EXPECT_EQ (rowFor (c.relativePath), "");
        EXPECT_FALSE (hasPartFile (library()));
    }

    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (folder.getChildFile ("inside.bin").loadFileAsString(), "inside the folder");
    EXPECT_EQ (locked.loadFileAsString(), "the file from before");
}

// A newly opening editor must remove part files that no one writes any more, while keeping the one
// a running download is still writing and any ordinary library file.
TEST_F (DownloadWorker, anEditorOpeningRemovesAbandonedPartFilesAndLeavesARunningDownloadsOwn)
{
    openEditor();

    // A download that runs while another editor opens, with a body that
    // trickles in: a read returns only once its buffer is full, so the part
    // file goes unchanged for as long as the whole body takes. Setting its
    // time back stands in for a body that takes minutes.
    const auto running = download (server.url ("/trickle/1500?seed=10"), "running", "pack/running.bin");
    // Waits both for the request and for the part file, so that file exists before its time is
    // moved.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return server.requestsSeen ("trickle") == 1 && hasPartFile (library()); }, answerTimeout));
    const auto runningPart = partFilesBelow (library()).getFirst();
    // Dated an hour back, the running download's part file cannot be told apart from an abandoned
    // one by age alone.
    ASSERT_TRUE (runningPart.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));

    // What a host killed mid-download leaves: part files that no one writes
    // any more, whether it died long ago or a moment ago.
    const struct
    {
        juce::File file;
        juce::RelativeTime age;
    } abandoned[] = {
        { library().getChildFile ("pack/0123456789abcdef.zezod-part"), juce::RelativeTime::seconds (60) },
        { library().getChildFile ("fedcba9876543210.zezod-part"),      juce::RelativeTime() },
    };

    for (const auto& part : abandoned)
    {
        ASSERT_TRUE (part.file.replaceWithText ("half a body"));
        ASSERT_TRUE (part.file.setLastModificationTime (juce::Time::getCurrentTime() - part.age));
    }

    // Library files, however old or named, are not part files.
    const juce::File oldFiles[] = { library().getChildFile ("pack/old.bin"), library().getChildFile ("pack/voice_temp1ff7ec5.wav") };

    for (const auto& file : oldFiles)
    {
        ASSERT_TRUE (file.replaceWithText ("a library file"));
        ASSERT_TRUE (file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (30)));
    }

    // The checks that follow come straight after this editor is constructed, so its opening must
    // have done the cleanup.
    EditorHarness other;

    for (const auto& part : abandoned)
        EXPECT_FALSE (part.file.exists()) << part.file.getFileName();

    EXPECT_TRUE (runningPart.existsAsFile());

    for (const auto& file : oldFiles)
        EXPECT_EQ (file.loadFileAsString(), "a library file");

    const auto target = library().getChildFile ("pack/running.bin");
    ASSERT_TRUE (answers.waitForAnswer (running, answerTimeout));
    EXPECT_EQ (answers.answer (running).toString(), target.getFullPathName());
    EXPECT_EQ (contentsOf (target), patternBytes (1500, 10));
    EXPECT_EQ (rowFor ("running"), target.getFullPathName());
    // The trickling download still finishes after the cleanup, and its part file becomes the
    // target.
    EXPECT_FALSE (hasPartFile (library()));
}

// Only a redirect to another http address is followed. Every other scheme fails before any
// connection is made.
TEST_F (DownloadWorker, aRedirectIsFollowedOnlyToAnotherWebAddress)
{
    struct Case
    {
        const char* name;
        std::function<juce::String (const DownloadServer&)> to;
        bool succeeds;
    };

    const Case cases[] = {
        { "to http",  [] (auto& s) { return s.url ("/file/3000?seed=11"); },    true },
        { "to ftp",   [] (auto& s) { return s.otherSchemeUrl ("ftp"); },         false },
        { "to ftps",  [] (auto& s) { return s.otherSchemeUrl ("ftps"); },        false },
        { "to gopher", [] (auto& s) { return s.otherSchemeUrl ("gopher"); },     false },
        { "to file",  [] (auto&)   { return juce::String ("file:///etc/hostname"); }, false },
    };

    openEditor();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StdoutCapture log;
        // The target is escaped into the query string, so its own "?" and "&" reach the redirect
        // handler intact.
        const auto url = server.url ("/redirect?to=" + juce::URL::addEscapeChars (c.to (server), true));
        const auto call = download (url, c.name, "redirected.bin");

        ASSERT_TRUE (answers.waitForAnswer (call, answerTimeout));

        if (c.succeeds)
        {
            EXPECT_EQ (answers.answer (call).toString(), library().getChildFile ("redirected.bin").getFullPathName());
            EXPECT_EQ (contentsOf (library().getChildFile ("redirected.bin")), patternBytes (3000, 11));
        }
        else
        {
            EXPECT_EQ (answers.answer (call), juce::var (juce::String()));
            EXPECT_EQ (log.text(), "Download failed");
            EXPECT_EQ (rowFor (c.name), "");
        }
    }

    // Nothing ever connected to the other schemes' port.
    EXPECT_EQ (server.requestsSeen ("other"), 0);
    EXPECT_FALSE (hasPartFile (library()));
}

//==============================================================================
TEST_F (DownloadWorker, downloadsAtNormalSpeedWithOverAThousandDescriptorsOpen)
{
    // A host with many files open: every socket of the download gets a number
    // above what select() can wait on.
    const ExtraDescriptors extra (1100);
    ASSERT_GE (extra.size(), 1100);

    openEditor();

    // A download that paid even one fixed 100 ms wait per step would need
    // several of them; a normal one takes a few milliseconds.
   #if defined (__SANITIZE_THREAD__)
    constexpr double slowestMedianSeconds = 0.3;
   #else
    constexpr double slowestMedianSeconds = 0.1;
   #endif

    std::vector<double> seconds;

    // Nine timed downloads of the same name; each replaces the last and must match its own seed.
    for (int i = 0; i < 9; ++i)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto call = download (server.url ("/file/160000?seed=" + juce::String (i)), "many", "many.bin");
        ASSERT_TRUE (answers.waitForAnswer (call, answerTimeout));
        seconds.push_back ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0);

        ASSERT_EQ (answers.answer (call).toString(), library().getChildFile ("many.bin").getFullPathName());
        EXPECT_EQ (contentsOf (library().getChildFile ("many.bin")), patternBytes (160000, i));
    }

    // A large body still arrives whole.
    const auto large = download (server.url ("/file/8388608?seed=12"), "large", "large.bin");
    ASSERT_TRUE (answers.waitForAnswer (large, answerTimeout));
    EXPECT_EQ (contentsOf (library().getChildFile ("large.bin")), patternBytes (8388608, 12));

    // With nine samples, index 9 / 2 = 4 is the fifth, the median, so a single slow run cannot
    // fail the test.
    std::sort (seconds.begin(), seconds.end());
    RecordProperty ("medianDownloadSeconds", juce::String (seconds[seconds.size() / 2], 3).toStdString());
    EXPECT_LT (seconds[seconds.size() / 2], slowestMedianSeconds);
}

//==============================================================================
class DownloadWorkerWithHungLookup : public DownloadWorker,
                                     public ::testing::WithParamInterface<bool>
{
};

TEST_P (DownloadWorkerWithHungLookup, holdsTheMessageThreadBrieflyWhenReplacedOrClosed)
{
    const auto closeInstead = GetParam();
    // The name lookup for HungNameLookup::hostName begins and does not return on its own, so the
    // worker is stuck before any socket exists.
    HungNameLookup lookup;
    openEditor();

    const auto hung = download ("http://" + juce::String (HungNameLookup::hostName) + "/file/1000", "hung", "hung.bin");
    // Waits until exactly one lookup has begun, so the worker is blocked inside it when the
    // measured step starts.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return lookup.lookupsBegun() == 1; }, answerTimeout));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    int next = -1;

    if (closeInstead)
        harness->closeEditor();
    else
        next = download (server.url ("/file/1000?seed=13"), "next", "next.bin");

    const auto held = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    RecordProperty ("messageThreadHeldSeconds", juce::String (held, 3).toStdString());
    EXPECT_LT (held, longestHoldSeconds);

    // The hung download is answered empty exactly once, whichever way it was ended.
    EXPECT_EQ (answers.timesAnswered (hung), 1);
    EXPECT_EQ (answers.answer (hung), juce::var (juce::String()));
    EXPECT_EQ (rowFor ("hung"), "");

    if (! closeInstead)
    {
        ASSERT_TRUE (answers.waitForAnswer (next, answerTimeout));
        EXPECT_EQ (answers.answer (next).toString(), library().getChildFile ("next.bin").getFullPathName());
    }

    EXPECT_FALSE (hasPartFile (library()));
}

// The bool becomes a readable test name: false runs the replacing case, true the closing one.
INSTANTIATE_TEST_SUITE_P (ReplaceOrClose, DownloadWorkerWithHungLookup, ::testing::Values (false, true),
                          [] (const auto& testCase) { return testCase.param ? "closeEditor" : "replaceDownload"; });
