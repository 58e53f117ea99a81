/*
 * Tests FileDatabase, which keeps a key-to-path table in an SQLite file under the user's music
 * library folder, and checks three things: what its calls return, what they print on standard
 * output, and what the table holds when read through a separate connection. Each fixture test gets
 * its own TemporaryHome, so the constructor finds a fresh home folder and creates the library
 * folder and database there. captureOutput and linesOf turn printed text into comparable strings.
 * Connection reads the file independently of the object under test. BackgroundWriter threads,
 * HeldWriteTransaction and a child process check that writes from one connection, several
 * connections or another process wait for a held lock and lose no row. The failure tests damage
 * the file or folder before construction and expect every operation to report its prepare step.
 */
#include "library/FileDatabase.h"
#include "support/StdoutCapture.h"
#include "support/TemporaryHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

namespace
{
    using Row = std::vector<std::string>;
    using Rows = std::vector<Row>;

    // Used both to store a path and to build the expected printed text, so the two compare byte
    // for byte.
    std::string pathOf (const juce::File& file)
    {
        return file.getFullPathName().toStdString();
    }

    //==============================================================================
    /** Runs the action with standard output going to a file and returns what it
        printed. Nothing may be asserted inside the action.
    */
    std::string captureOutput (const std::function<void()>& action)
    {
        StdoutCapture capture;
        action();
        // The text is read while the capture is still alive; it is converted so tests can compare
        // it with std::string concatenations.
        return capture.text().toStdString();
    }

    /** The printed lines, each without its line end. Text after the last line
        end is kept with a marker, so that a message without one shows up.
    */
    std::vector<std::string> linesOf (const std::string& text)
    {
        std::vector<std::string> lines;
        size_t start = 0;

        // Each '\n' ends one line and start moves just past it. For "a\nb" the loop yields "a",
        // leaves start at 2, then find returns npos and the tail "b" is kept below as "b<no line
        // end>". An empty text gives no lines at all.
        for (auto end = text.find ('\n'); end != std::string::npos; end = text.find ('\n', start))
        {
            lines.push_back (text.substr (start, end - start));
            start = end + 1;
        }

        // Text ending in '\n' leaves start equal to size, so no extra empty line is added.
        if (start < text.size())
            lines.push_back (text.substr (start) + "<no line end>");

        return lines;
    }

    // Turns the result into std::string so gmock matchers can compare it against
    // std::vector<std::string> expectations.
    std::vector<std::string> toStrings (const juce::StringArray& keys)
    {
        std::vector<std::string> result;

        for (const auto& key : keys)
            result.push_back (key.toStdString());

        return result;
    }

    //==============================================================================
    /** A connection of the test's own, as another program or another plug-in
        instance has. Waits for locks rather than failing on them.
    */
    class Connection final
    {
    public:
        explicit Connection (const juce::File& databaseFile)
        {
            // The file is created if absent, so a test can lay out its own table before
            // FileDatabase first opens it.
            sqlite3_open_v2 (pathOf (databaseFile).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
            // With a 10000 ms busy timeout, a statement that meets another connection's lock
            // retries for up to ten seconds instead of failing at once with SQLITE_BUSY.
            sqlite3_busy_timeout (db, 10000);
        }

        ~Connection()
        {
            sqlite3_close (db);
        }

        bool execute (const std::string& sql)
        {
            // True only for SQLITE_OK; the error message is not kept.
            return sqlite3_exec (db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        }

        /** Every row, each column as text; NULL reads as "<null>". */
        Rows query (const std::string& sql)
        {
            Rows rows;
            sqlite3_stmt* statement = nullptr;

            // A query that can't be prepared records a non-fatal failure and returns no rows, so
            // the caller's matcher fails as well.
            if (sqlite3_prepare_v2 (db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            {
                ADD_FAILURE() << "query failed: " << sqlite3_errmsg (db);
                return rows;
            }

            while (sqlite3_step (statement) == SQLITE_ROW)
            {
                Row row;

                // Every column is read as text, so an integer result such as count(*) arrives as
                // "4".
                for (int column = 0; column < sqlite3_column_count (statement); ++column)
                {
                    // sqlite3_column_text returns null for SQL NULL, which is why NULL is marked
                    // with "<null>" and can be told apart from empty text.
                    const auto* text = reinterpret_cast<const char*> (sqlite3_column_text (statement, column));
                    row.push_back (text != nullptr ? text : "<null>");
                }

                rows.push_back (row);
            }

            sqlite3_finalize (statement);
            return rows;
        }

    private:
        // Owned by this object and closed in the destructor; being non-copyable keeps it from
        // being closed twice.
        sqlite3* db = nullptr;

        JUCE_DECLARE_NON_COPYABLE (Connection)
    };

    //==============================================================================
    /** Another connection in the middle of a write: BEGIN IMMEDIATE takes the
        database's write lock and keeps it, with one row written, until commit.
        Rolled back when a test ends before committing.
    */
    class HeldWriteTransaction final
    {
    public:
        explicit HeldWriteTransaction (const juce::File& databaseFile)
            : connection (databaseFile)
        {
            // BEGIN IMMEDIATE fails if files_table's database is already write-locked, and the
            // insert fails if the table doesn't exist yet, so this must run after FileDatabase has
            // created the table. began is true only if both steps succeeded. The 'held' row
            // becomes visible to others only after commit.
            began = connection.execute ("BEGIN IMMEDIATE;")
                 && connection.execute ("INSERT INTO files_table (key, value) VALUES ('held', '/held.wav');");
        }

        ~HeldWriteTransaction()
        {
            // Only an open, uncommitted transaction is rolled back, so a test that returns early
            // still releases the lock before the connection closes.
            if (began && ! committed)
                connection.execute ("ROLLBACK;");
        }

        bool hasBegun() const { return began; }

        bool commit()
        {
            // Committing releases the write lock, which lets waiting writers go on.
            committed = connection.execute ("COMMIT;");
            return committed;
        }

    private:
        Connection connection;
        bool began = false;
        bool committed = false;

        JUCE_DECLARE_NON_COPYABLE (HeldWriteTransaction)
    };

    //==============================================================================
    using KeyPaths = std::vector<std::pair<std::string, std::string>>;

    /** Records rows on a thread of its own, as the download worker does. */
    class BackgroundWriter final
    {
    public:
        // Members are initialized in declaration order, so rows, results and finished exist before
        // the thread starts running. The thread starts inside this constructor. It holds database
        // by reference, so the database must outlive this writer.
        BackgroundWriter (FileDatabase& database, KeyPaths rowsToWrite)
            : rows (std::move (rowsToWrite)),
              thread ([this, &database]
                      {
                          // Only the worker thread appends to results; finished is signalled after
                          // the last append.
                          for (const auto& [key, path] : rows)
                              results.push_back (database.setValue (key, path));

                          finished.signal();
                      })
        {
        }

        // Joining here means leaving a writer's scope blocks until every row was tried. Keeping
        // writers inside captureOutput's action therefore captures all the lines they print.
        ~BackgroundWriter()
        {
            thread.join();
        }

        /** Waits until every row was tried; 0 only looks, -1 waits for good. */
        bool waitUntilFinished (int milliseconds)
        {
            return finished.wait (milliseconds);
        }

        /** setValue's result for each row; read it only once finished. */
        std::vector<bool> getResults() const { return results; }

    private:
        const KeyPaths rows;
        std::vector<bool> results;
        // Constructed with manual reset: once signalled it stays signalled, so repeated
        // waitUntilFinished (0) calls keep returning true.
        juce::WaitableEvent finished { true };
        // Declared last, so it starts only after the other members exist. The destructor body
        // joins it before those members are destroyed.
        std::thread thread;

        JUCE_DECLARE_NON_COPYABLE (BackgroundWriter)
    };

    //==============================================================================
    class FileDatabaseTest : public ::testing::Test
    {
    protected:
        /** Constructs the object the way an editor does, keeping what it printed. */
        std::unique_ptr<FileDatabase> openDatabase (std::string* printed = nullptr)
        {
            std::unique_ptr<FileDatabase> database;
            // The constructor prints the root line, so it runs inside the capture, where the
            // output can be compared and doesn't reach the test log.
            const auto output = captureOutput ([&] { database = std::make_unique<FileDatabase>(); });

            if (printed != nullptr)
                *printed = output;

            return database;
        }

        /** A file with some content, its folders created as needed. */
        static juce::File makeFile (const juce::File& file)
        {
            // createDirectory makes any missing parent folders too.
            file.getParentDirectory().createDirectory();
            file.replaceWithText ("voice data");
            return file;
        }

        std::string userRootLine() const
        {
            // The first line the constructor prints on a successful open, naming the library
            // folder.
            return "User root: " + pathOf (temporaryHome.getLibraryFolder()) + "\n";
        }

        TemporaryHome temporaryHome;
        // temporaryHome is declared before these two members, so it is ready when they are
        // initialized from it.
        const juce::File libraryFolder = temporaryHome.getLibraryFolder();
        const juce::File databaseFile = temporaryHome.getDatabaseFile();
    };

    // The exact text SQLite keeps in sqlite_master for the table FileDatabase creates, including
    // the missing space after the comma. Any change to the CREATE statement shows up here.
    constexpr auto createdTableSql = "CREATE TABLE files_table (key TEXT PRIMARY KEY,value TEXT NOT NULL)";
}

//==============================================================================
TEST_F (FileDatabaseTest, firstUseCreatesTheFolderTheDatabaseAndAnEmptyTable)
{
    // No Music folder exists yet, so the constructor must create the whole chain of folders down
    // to the library.
    ASSERT_FALSE (temporaryHome.getFolder().getChildFile ("Music").exists());

    std::string printed;
    const auto database = openDatabase (&printed);

    EXPECT_EQ (printed, userRootLine());
    EXPECT_EQ (database->getRootDirectory(), libraryFolder);
    EXPECT_TRUE (libraryFolder.isDirectory());
    EXPECT_TRUE (databaseFile.existsAsFile());

    Connection connection (databaseFile);
    // ORDER BY type DESC puts "table" before "index". The PRIMARY KEY gets an automatic index
    // whose sql column is NULL, so it reads as "<null>".
    EXPECT_THAT (connection.query ("SELECT type, name, sql FROM sqlite_master ORDER BY type DESC;"),
                 ElementsAre (Row { "table", "files_table", createdTableSql },
                              Row { "index", "sqlite_autoindex_files_table_1", "<null>" }));
    EXPECT_THAT (connection.query ("SELECT * FROM files_table;"), IsEmpty());

    // An empty table lists nothing and says nothing.
    juce::StringArray keys { "stale" };
    // keys starts as { "stale" }, so a result that left it unchanged would show.
    EXPECT_EQ (captureOutput ([&] { keys = database->getKeysOfExistingFiles(); }), "");
    EXPECT_TRUE (keys.isEmpty());
}

TEST_F (FileDatabaseTest, reopeningKeepsEveryRow)
{
    const auto first = makeFile (libraryFolder.getChildFile ("a/first.wav"));
    const auto second = makeFile (libraryFolder.getChildFile ("b/second.wav"));

    {
        // This instance is destroyed at the end of the block, so the reopened instance reads from
        // the file, not from the same connection.
        const auto database = openDatabase();
        captureOutput ([&]
                       {
                           database->setValue ("first", pathOf (first));
                           database->setValue ("second", pathOf (second));
                       });
    }

    std::string printed;
    const auto reopened = openDatabase (&printed);
    EXPECT_EQ (printed, userRootLine());

    std::string firstValue, secondValue;
    // A hit prints nothing.
    EXPECT_EQ (captureOutput ([&]
                              {
                                  firstValue = reopened->getValue ("first");
                                  secondValue = reopened->getValue ("second");
                              }),
               "");
    EXPECT_EQ (firstValue, pathOf (first));
    EXPECT_EQ (secondValue, pathOf (second));

    Connection connection (databaseFile);
    // Reopening found the table and didn't create a second one or alter it.
    EXPECT_THAT (connection.query ("SELECT sql FROM sqlite_master WHERE type = 'table';"),
                 ElementsAre (Row { createdTableSql }));
    EXPECT_THAT (connection.query ("SELECT key, value FROM files_table ORDER BY key;"),
                 ElementsAre (Row { "first", pathOf (first) }, Row { "second", pathOf (second) }));
}

TEST_F (FileDatabaseTest, recordingAKeyAgainReplacesItsPath)
{
    const auto database = openDatabase();
    const auto older = pathOf (libraryFolder.getChildFile ("old/voice.wav"));
    const auto newer = pathOf (libraryFolder.getChildFile ("new/voice.wav"));

    bool firstWritten = false, secondWritten = false;
    const auto printed = captureOutput ([&]
                                        {
                                            firstWritten = database->setValue ("voice-1", older);
                                            // Recording the same key again succeeds and prints the
                                            // same message as a first write, rather than failing
                                            // on the primary key.
                                            secondWritten = database->setValue ("voice-1", newer);
                                        });

    EXPECT_TRUE (firstWritten);
    EXPECT_TRUE (secondWritten);
    EXPECT_EQ (printed, "Added key value: voice-1, " + older + "\n"
                        "Added key value: voice-1, " + newer + "\n");
    EXPECT_EQ (database->getValue ("voice-1"), newer);
    // One row remains, holding the newer path: the write replaced the row rather than adding a
    // second one.
    EXPECT_THAT (Connection (databaseFile).query ("SELECT key, value FROM files_table;"),
                 ElementsAre (Row { "voice-1", newer }));
}

TEST_F (FileDatabaseTest, keysMatchExactlyAndCaseSensitively)
{
    const auto database = openDatabase();

    // Keys differing only in case or a trailing blank, and the empty key, are all distinct rows,
    // which gives four rows.
    const KeyPaths recorded {
        { "Voice", pathOf (libraryFolder.getChildFile ("upper.wav")) },
        { "voice", pathOf (libraryFolder.getChildFile ("lower.wav")) },
        { "voice ", pathOf (libraryFolder.getChildFile ("trailing-blank.wav")) },
        { "", pathOf (libraryFolder.getChildFile ("empty-key.wav")) },
    };

    for (const auto& [key, path] : recorded)
    {
        bool written = false;
        EXPECT_EQ (captureOutput ([&] { written = database->setValue (key, path); }),
                   "Added key value: " + key + ", " + path + "\n");
        EXPECT_TRUE (written) << "key '" << key << "'";
    }

    for (const auto& [key, path] : recorded)
    {
        std::string value;
        EXPECT_EQ (captureOutput ([&] { value = database->getValue (key); }), "") << "key '" << key << "'";
        EXPECT_EQ (value, path) << "key '" << key << "'";
    }

    // None of these matches a stored key exactly. Each miss prints "Key not found" and returns an
    // empty string, overwriting the preset "stale".
    for (const std::string unknown : { "VOICE", "vOice", " voice", "voic", "Voice\t" })
    {
        std::string value = "stale";
        EXPECT_EQ (captureOutput ([&] { value = database->getValue (unknown); }), "Key not found\n") << "key '" << unknown << "'";
        EXPECT_EQ (value, "") << "key '" << unknown << "'";
    }

    EXPECT_EQ (Connection (databaseFile).query ("SELECT count(*) FROM files_table;"), Rows { { "4" } });
}

TEST_F (FileDatabaseTest, listsOnlyKeysWhoseFileExists)
{
    // What lies at the stored path when the listing runs.
    enum class OnDisk { file, fileDeletedSince, folder, nothing, fileInWorkingFolder };

    struct Case
    {
        std::string key;
        std::string storedPath;
        OnDisk onDisk;
        bool listed;
    };

    // This folder lies outside the library. It holds the outside file, and later serves as the
    // working folder during the listing.
    const auto scratch = temporaryHome.getScratchFolder().getChildFile ("working");
    scratch.createDirectory();

    const std::vector<Case> cases {
        { "on-disk", pathOf (libraryFolder.getChildFile ("voices/on-disk.wav")), OnDisk::file, true },
        { "outside-library", pathOf (scratch.getChildFile ("outside.wav")), OnDisk::file, true },
        { "", pathOf (libraryFolder.getChildFile ("empty-key.wav")), OnDisk::file, true },
        { "deleted", pathOf (libraryFolder.getChildFile ("voices/deleted.wav")), OnDisk::fileDeletedSince, false },
        { "now-a-folder", pathOf (libraryFolder.getChildFile ("voices/now-a-folder.wav")), OnDisk::folder, false },
        { "never-downloaded", pathOf (libraryFolder.getChildFile ("voices/never.wav")), OnDisk::nothing, false },
        { "empty-path", "", OnDisk::nothing, false },
        // A relative path must not resolve against the working folder, even
        // where a file of that name happens to lie there.
        { "relative", "relative.wav", OnDisk::fileInWorkingFolder, false },
    };

    const auto database = openDatabase();
    std::vector<std::string> expectedLines, expectedKeys;

    for (const auto& c : cases)
    {
        // A relative stored path gets its file under scratch, so a lookup that resolved against
        // the working folder would find it.
        const auto file = juce::File::isAbsolutePath (c.storedPath) ? juce::File (c.storedPath) : scratch.getChildFile (c.storedPath);

        switch (c.onDisk)
        {
            case OnDisk::file:
            case OnDisk::fileInWorkingFolder:
                makeFile (file);
                break;
            case OnDisk::fileDeletedSince:
                makeFile (file).deleteFile();
                break;
            case OnDisk::folder:
                file.createDirectory();
                break;
            case OnDisk::nothing:
                break;
        }

        captureOutput ([&] { database->setValue (c.key, c.storedPath); });
        // Every row prints a "Found Key" line whether or not its file exists; only the key list is
        // filtered.
        expectedLines.push_back ("Found Key: " + c.key + ", Value: " + c.storedPath);

        if (c.listed)
            expectedKeys.push_back (c.key);
    }

    const auto previousWorkingFolder = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (scratch.setAsCurrentWorkingDirectory());
    // The guard restores the working folder when the test body exits, including when a later
    // ASSERT returns early.
    const juce::ScopeGuard restoreWorkingFolder { [&] { previousWorkingFolder.setAsCurrentWorkingDirectory(); } };

    juce::StringArray keys;
    const auto printed = captureOutput ([&] { keys = database->getKeysOfExistingFiles(); });

    // Unordered, since the listing's row order is not what these cases check.
    EXPECT_THAT (linesOf (printed), UnorderedElementsAreArray (expectedLines));
    // Only paths naming an existing regular file are listed: a deleted file, a folder, an empty
    // path and a relative path are left out.
    EXPECT_THAT (toStrings (keys), UnorderedElementsAreArray (expectedKeys));

    // Listing changes nothing: every row is still there.
    EXPECT_EQ (Connection (databaseFile).query ("SELECT count(*) FROM files_table;"),
               Rows { { std::to_string (cases.size()) } });
}

TEST_F (FileDatabaseTest, deleteFileForKeyDeletesOnlyAnExistingFileAndKeepsTheRow)
{
    const auto voice = makeFile (libraryFolder.getChildFile ("voices/voice.wav"));
    const auto bystander = makeFile (libraryFolder.getChildFile ("voices/bystander.wav"));
    const auto folder = libraryFolder.getChildFile ("voices/a-folder.wav");
    folder.createDirectory();
    // A folder stored as a path, with a file inside, shows whether deleting follows into folders.
    makeFile (folder.getChildFile ("inside.wav"));

    const auto database = openDatabase();
    const KeyPaths recorded {
        { "voice", pathOf (voice) },
        { "bystander", pathOf (bystander) },
        { "folder", pathOf (folder) },
        { "never-downloaded", pathOf (libraryFolder.getChildFile ("voices/never.wav")) },
    };

    for (const auto& [key, path] : recorded)
        captureOutput ([&] { database->setValue (key, path); });

    struct Case
    {
        std::string key;
        std::string printed;
    };

    // In this order: the second "voice" finds its file already gone.
    const std::vector<Case> cases {
        { "voice", "" },
        { "voice", "" },
        { "folder", "" },
        { "never-downloaded", "" },
        { "unknown", "Key not found\n" },
        { "", "Key not found\n" },
        { "VOICE", "Key not found\n" },
    };

    for (const auto& c : cases)
    {
        // A known key prints nothing, whether or not its file exists. An unknown key, the empty
        // key, or a key in another case prints "Key not found".
        EXPECT_EQ (captureOutput ([&] { database->deleteFileForKey (c.key); }), c.printed) << "key '" << c.key << "'";
        // The voice file is gone from the first call on. The bystander and the file inside the
        // folder survive every call, so only a regular file at the key's own path is removed.
        EXPECT_FALSE (voice.exists()) << "key '" << c.key << "'";
        EXPECT_TRUE (bystander.existsAsFile()) << "key '" << c.key << "'";
        EXPECT_TRUE (folder.getChildFile ("inside.wav").existsAsFile()) << "key '" << c.key << "'";
    }

    // The rows stay: the path still resolves, the listing prints the row but
    // leaves the key out.
    EXPECT_EQ (database->getValue ("voice"), pathOf (voice));

    // The listing still prints the voice row but leaves its key out, since its file is gone.
    juce::StringArray keys;
    const auto printed = captureOutput ([&] { keys = database->getKeysOfExistingFiles(); });
    EXPECT_THAT (linesOf (printed), testing::Contains ("Found Key: voice, Value: " + pathOf (voice)));
    EXPECT_THAT (toStrings (keys), ElementsAre ("bystander"));
    // deleteFileForKey never removed a row: all four remain.
    EXPECT_EQ (Connection (databaseFile).query ("SELECT count(*) FROM files_table;"), Rows { { "4" } });
}

TEST_F (FileDatabaseTest, nonAsciiMusicFolderKeysAndPathsAreKeptAsUtf8)
{
    // The XDG user-dirs file names the music folder relative to $HOME. The library root is
    // expected beneath that non-ASCII folder.
    const auto musicFolder = temporaryHome.getFolder().getChildFile (juce::String::fromUTF8 ("Musique de Zoë"));
    ASSERT_TRUE (musicFolder.createDirectory());
    ASSERT_TRUE (temporaryHome.getFolder().getChildFile (".config").createDirectory());
    ASSERT_TRUE (temporaryHome.getFolder().getChildFile (".config/user-dirs.dirs")
                     .replaceWithText (juce::String::fromUTF8 ("XDG_MUSIC_DIR=\"$HOME/Musique de Zoë\"\n"), false, false, "\n"));

    const auto library = musicFolder.getChildFile ("Corvane/Zezod User Library");
    // Built from UTF-8 literal bytes, so comparing it with pathOf checks how the path was
    // converted.
    const std::string expectedRoot = pathOf (temporaryHome.getFolder()) + "/Musique de Zoë/Corvane/Zezod User Library";
    ASSERT_EQ (pathOf (library), expectedRoot);

    std::string printed;
    const auto database = openDatabase (&printed);
    EXPECT_EQ (printed, "User root: " + expectedRoot + "\n");
    // The database file is created inside the non-ASCII root.
    EXPECT_TRUE (library.getChildFile ("zuzev-odada.db").existsAsFile());

    // A key mixing several scripts must be stored, printed and returned with its bytes unchanged.
    const std::string key = "voix-été-日本-Ωμέγα";
    const auto voice = makeFile (library.getChildFile (juce::String::fromUTF8 ("Chœur ñ/Ünïcode 声.wav")));
    const auto path = pathOf (voice);
    ASSERT_EQ (path, expectedRoot + "/Chœur ñ/Ünïcode 声.wav");

    bool written = false;
    EXPECT_EQ (captureOutput ([&] { written = database->setValue (key, path); }),
               "Added key value: " + key + ", " + path + "\n");
    EXPECT_TRUE (written);
    EXPECT_THAT (Connection (library.getChildFile ("zuzev-odada.db")).query ("SELECT key, value FROM files_table;"),
                 ElementsAre (Row { key, path }));

    juce::StringArray keys;
    EXPECT_EQ (captureOutput ([&] { keys = database->getKeysOfExistingFiles(); }),
               "Found Key: " + key + ", Value: " + path + "\n");
    EXPECT_THAT (toStrings (keys), ElementsAre (key));

    // Deleting through a non-ASCII path removes the file, and the row keeps its path.
    EXPECT_EQ (captureOutput ([&] { database->deleteFileForKey (key); }), "");
    EXPECT_FALSE (voice.exists());
    EXPECT_EQ (database->getValue (key), path);
}

//==============================================================================
TEST (FileDatabaseFailures, anUnusableDatabaseFailsEveryOperationAtItsPrepareStep)
{
    struct Case
    {
        const char* name;
        std::function<void (const TemporaryHome&)> breakIt;
        std::string constructorLine;
        std::string prepareError;
        // Runs after the database object is destroyed, so anything written while closing would
        // show.
        std::function<void (const TemporaryHome&)> checkUntouched;
    };

    // 16 characters repeated 40 times: 640 characters of plain text in place of a database.
    const auto notADatabase = juce::String::repeatedString ("Not a database. ", 40);

    const std::vector<Case> cases {
        {
            "the database file is a text file",
            [&] (const TemporaryHome& h)
            {
                // Open succeeds on this file; the constructor's table query is what fails, hence
                // "Error executing query".
                h.getLibraryFolder().createDirectory();
                h.getDatabaseFile().replaceWithText (notADatabase);
            },
            "Error executing query: file is not a database",
            "file is not a database",
            [&] (const TemporaryHome& h)
            {
                EXPECT_EQ (h.getDatabaseFile().loadFileAsString(), notADatabase);
            },
        },
        {
            "the database file is a folder",
            [] (const TemporaryHome& h)
            {
                // A folder where the file should be makes the open itself fail.
                h.getDatabaseFile().createDirectory();
            },
            "Can't open database: unable to open database file",
            "unable to open database file",
            [] (const TemporaryHome& h)
            {
                EXPECT_TRUE (h.getDatabaseFile().isDirectory());
                EXPECT_EQ (h.getDatabaseFile().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
            },
        },
        {
            // Tests run as root, whom permissions don't stop; a music folder
            // that is a plain file stops everyone.
            "the library folder can't be created",
            [&] (const TemporaryHome& h)
            {
                // A plain file named Music keeps the library folder from being created, so the
                // open fails.
                h.getFolder().getChildFile ("Music").replaceWithText (notADatabase);
            },
            "Can't open database: unable to open database file",
            "unable to open database file",
            [&] (const TemporaryHome& h)
            {
                EXPECT_EQ (h.getFolder().getChildFile ("Music").loadFileAsString(), notADatabase);
                EXPECT_FALSE (h.getLibraryFolder().exists());
            },
        },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets its own home, so one case's damage can't reach the next.
        TemporaryHome home;
        c.breakIt (home);

        std::unique_ptr<FileDatabase> database;
        // The constructor prints the root line and then one error line, and still returns an
        // object whose methods can be called.
        EXPECT_EQ (captureOutput ([&] { database = std::make_unique<FileDatabase>(); }),
                   "User root: " + pathOf (home.getLibraryFolder()) + "\n" + c.constructorLine + "\n");

        // Preset to true, so false proves setValue returned it.
        bool written = true;
        EXPECT_EQ (captureOutput ([&] { written = database->setValue ("voice", "/voice.wav"); }),
                   "Failed to prepare statement: " + c.prepareError + "\n");
        EXPECT_FALSE (written);

        std::string value = "stale";
        EXPECT_EQ (captureOutput ([&] { value = database->getValue ("voice"); }), "Failed to prepare statement\n");
        EXPECT_EQ (value, "");

        juce::StringArray keys { "stale" };
        EXPECT_EQ (captureOutput ([&] { keys = database->getKeysOfExistingFiles(); }),
                   "Failed to prepare statement: " + c.prepareError + "\n");
        EXPECT_TRUE (keys.isEmpty());

        EXPECT_EQ (captureOutput ([&] { database->deleteFileForKey ("voice"); }), "Failed to prepare statement\n");

        // The root directory is still reported after a failed open.
        EXPECT_EQ (database->getRootDirectory(), home.getLibraryFolder());
        database.reset();
        c.checkUntouched (home);
    }
}

//==============================================================================
// A files_table that another program made is used as it is.
TEST_F (FileDatabaseTest, nullColumnsOfAForeignTableReadAsEmptyText)
{
    const auto voice = makeFile (libraryFolder.getChildFile ("voice.wav"));
    // Unlike the table FileDatabase creates, this one allows NULL values.
    const auto foreignSql = "CREATE TABLE files_table (key TEXT PRIMARY KEY, value TEXT)";

    {
        Connection connection (databaseFile);
        ASSERT_TRUE (connection.execute (std::string (foreignSql) + ";"));
        // One row has a NULL key and an existing file; the other has a key and a NULL path.
        ASSERT_TRUE (connection.execute ("INSERT INTO files_table (key, value) VALUES (NULL, '" + pathOf (voice) + "'), ('no-path', NULL);"));
    }

    std::string printed;
    const auto database = openDatabase (&printed);
    EXPECT_EQ (printed, userRootLine());

    std::string value = "stale";
    // The key is found, so nothing is printed, and the NULL value reads as empty text.
    EXPECT_EQ (captureOutput ([&] { value = database->getValue ("no-path"); }), "");
    EXPECT_EQ (value, "");

    juce::StringArray keys;
    EXPECT_THAT (linesOf (captureOutput ([&] { keys = database->getKeysOfExistingFiles(); })),
                 UnorderedElementsAreArray ({ "Found Key: , Value: " + pathOf (voice), std::string ("Found Key: no-path, Value: ") }));
    // Only the NULL-key row is listed, as "", since its file exists. The row with a NULL path
    // names no file.
    EXPECT_THAT (toStrings (keys), ElementsAre (""));

    // The existing table is used as found, not recreated to FileDatabase's own definition.
    EXPECT_THAT (Connection (databaseFile).query ("SELECT sql FROM sqlite_master WHERE type = 'table';"),
                 ElementsAre (Row { foreignSql }));
}

TEST_F (FileDatabaseTest, setValueReportsAWriteThatSqliteRefused)
{
    ASSERT_TRUE (libraryFolder.createDirectory());

    {
        Connection connection (databaseFile);
        ASSERT_TRUE (connection.execute (std::string (createdTableSql) + ";"));
        // The trigger aborts only inserts whose key is 'refused', so the statement prepares fine
        // and fails at its step.
        ASSERT_TRUE (connection.execute ("CREATE TRIGGER refuse BEFORE INSERT ON files_table WHEN NEW.key = 'refused' "
                                         "BEGIN SELECT RAISE (ABORT, 'refused'); END;"));
    }

    const auto database = openDatabase();

    bool refused = true, accepted = false;
    // A refused step prints "Failed to insert data" and returns false. The next write on the same
    // object succeeds, so the failure leaves the connection usable.
    EXPECT_EQ (captureOutput ([&] { refused = database->setValue ("refused", "/refused.wav"); }), "Failed to insert data\n");
    EXPECT_EQ (captureOutput ([&] { accepted = database->setValue ("accepted", "/accepted.wav"); }),
               "Added key value: accepted, /accepted.wav\n");
    EXPECT_FALSE (refused);
    EXPECT_TRUE (accepted);
    // The refused row never reached the table.
    EXPECT_THAT (Connection (databaseFile).query ("SELECT key, value FROM files_table;"),
                 ElementsAre (Row { "accepted", "/accepted.wav" }));
}

//==============================================================================
namespace
{
    /** Rows named "<prefix>-<n>", each with a file in the library folder. */
    KeyPaths makeRowsWithFiles (const juce::File& libraryFolder, const std::string& prefix, int count)
    {
        // Writes into libraryFolder, which must already exist; callers open the database first,
        // and that creates it.
        KeyPaths rows;

        for (int i = 0; i < count; ++i)
        {
            // For prefix "worker" and count 2 this gives keys worker-0 and worker-1, with files
            // worker-0.wav and worker-1.wav.
            const auto key = prefix + "-" + std::to_string (i);
            const auto file = libraryFolder.getChildFile (juce::String (key) + ".wav");
            file.replaceWithText ("voice data");
            rows.emplace_back (key, pathOf (file));
        }

        return rows;
    }

    std::vector<std::string> keysOf (const KeyPaths& rows)
    {
        std::vector<std::string> keys;

        for (const auto& row : rows)
            keys.push_back (row.first);

        return keys;
    }

    std::vector<std::string> addedLines (const KeyPaths& rows)
    {
        std::vector<std::string> lines;

        // The line setValue prints for each successful row, without its line end, to compare with
        // linesOf.
        for (const auto& [key, path] : rows)
            lines.push_back ("Added key value: " + key + ", " + path);

        return lines;
    }
}

// The download worker records on its own thread while the message thread
// lists and looks up, all on the one connection.
TEST_F (FileDatabaseTest, oneConnectionServesTwoThreads)
{
    // Serialized mode (1) is what makes sharing one connection safe; the
    // multi-thread mode (2) is not enough.
    ASSERT_EQ (sqlite3_threadsafe(), 1);

    // The writer runs its 60 setValue calls on the same FileDatabase object this thread lists
    // from.
    const auto database = openDatabase();
    const auto rows = makeRowsWithFiles (libraryFolder, "worker", 60);

    std::vector<bool> results;
    int listings = 0;
    juce::StringArray keys;

    captureOutput ([&]
                   {
                       BackgroundWriter writer (*database, rows);

                       // Lists until the writer is done, and at least twice,
                       // however the two threads happen to be scheduled.
                       do
                       {
                           // Listing and lookups run while the writer records. waitUntilFinished
                           // (0) only checks and never blocks, so the loop ends the first time it
                           // finds the writer done, after at least two rounds.
                           database->getKeysOfExistingFiles();
                           database->getValue ("worker-0");
                           ++listings;
                       }
                       while (listings < 2 || ! writer.waitUntilFinished (0));

                       // Read after finished was signalled, so the worker appends no more results.
                       results = writer.getResults();
                       // A listing after the writer is done sees all 60 rows, since each file
                       // exists.
                       keys = database->getKeysOfExistingFiles();
                   });

    // Every write succeeded: none failed on the shared connection.
    EXPECT_THAT (results, testing::Each (true));
    EXPECT_EQ (results.size(), rows.size());
    EXPECT_THAT (toStrings (keys), UnorderedElementsAreArray (keysOf (rows)));
}

//==============================================================================
// Several plug-in instances share the one database file, each with its own
// connection. A write that meets another's lock waits for it.
TEST_F (FileDatabaseTest, twoConnectionsWritingAtOnceLoseNoRow)
{
    const auto first = openDatabase();
    // A second instance opens its own connection to the same file.
    const auto second = openDatabase();
    const auto firstRows = makeRowsWithFiles (libraryFolder, "first", 50);
    const auto secondRows = makeRowsWithFiles (libraryFolder, "second", 50);

    std::vector<bool> firstResults, secondResults;
    const auto printed = captureOutput ([&]
                                        {
                                            BackgroundWriter firstWriter (*first, firstRows);
                                            BackgroundWriter secondWriter (*second, secondRows);
                                            // -1 waits without limit; both writers have finished
                                            // before their results are read.
                                            firstWriter.waitUntilFinished (-1);
                                            secondWriter.waitUntilFinished (-1);
                                            firstResults = firstWriter.getResults();
                                            secondResults = secondWriter.getResults();
                                        });

    EXPECT_THAT (firstResults, testing::Each (true));
    EXPECT_THAT (secondResults, testing::Each (true));

    auto expectedLines = addedLines (firstRows);
    const auto secondLines = addedLines (secondRows);
    expectedLines.insert (expectedLines.end(), secondLines.begin(), secondLines.end());
    // Lines from the two threads interleave, so only the set of lines is checked.
    EXPECT_THAT (linesOf (printed), UnorderedElementsAreArray (expectedLines));

    // 50 rows from each connection: none was lost to a lock.
    EXPECT_EQ (Connection (databaseFile).query ("SELECT count(*) FROM files_table;"), Rows { { "100" } });

    // Each instance lists what the other recorded.
    juce::StringArray keys;
    captureOutput ([&] { keys = first->getKeysOfExistingFiles(); });
    EXPECT_EQ (keys.size(), 100);
}

TEST_F (FileDatabaseTest, aWriteWaitsWhileAnotherConnectionHoldsTheWriteLock)
{
    // Both instances open before the lock is taken, so the table exists and each has its
    // connection ready.
    const auto first = openDatabase();
    const auto second = openDatabase();
    const auto firstPath = pathOf (libraryFolder.getChildFile ("first.wav"));
    const auto secondPath = pathOf (libraryFolder.getChildFile ("second.wav"));

    bool began = false, waitedWhileHeld = false, committed = false, finished = false;
    std::vector<bool> results;

    const auto printed = captureOutput ([&]
                                        {
                                            HeldWriteTransaction held (databaseFile);
                                            // The 'held' row is written and the lock is held from
                                            // here until commit.
                                            began = held.hasBegun();

                                            // Writers started while the lock is held must block in
                                            // setValue until it is released.
                                            BackgroundWriter firstWriter (*first, { { "first", firstPath } });
                                            BackgroundWriter secondWriter (*second, { { "second", secondPath } });

                                            // Neither write may give up while the lock is held.
                                            waitedWhileHeld = ! firstWriter.waitUntilFinished (1000)
                                                           && ! secondWriter.waitUntilFinished (0);
                                            // Commit comes only after the first writer went 1000
                                            // ms without finishing. The second was checked right
                                            // after without waiting, since the same second had
                                            // already passed.
                                            committed = held.commit();

                                            // After the commit both writers must finish within ten
                                            // seconds each.
                                            finished = firstWriter.waitUntilFinished (10000)
                                                    && secondWriter.waitUntilFinished (10000);
                                            results = firstWriter.getResults();
                                            const auto more = secondWriter.getResults();
                                            results.insert (results.end(), more.begin(), more.end());
                                        });

    ASSERT_TRUE (began);
    EXPECT_TRUE (waitedWhileHeld);
    EXPECT_TRUE (committed);
    ASSERT_TRUE (finished);
    EXPECT_THAT (results, ElementsAre (true, true));
    EXPECT_THAT (linesOf (printed), UnorderedElementsAreArray ({ "Added key value: first, " + firstPath,
                                                                 "Added key value: second, " + secondPath }));
    EXPECT_THAT (Connection (databaseFile).query ("SELECT key, value FROM files_table ORDER BY key;"),
                 ElementsAre (Row { "first", firstPath }, Row { "held", "/held.wav" }, Row { "second", secondPath }));
}

TEST_F (FileDatabaseTest, aWriteInAnotherProcessWaitsWhileTheWriteLockIsHeld)
{
    const auto database = openDatabase();
    const auto childPath = pathOf (libraryFolder.getChildFile (juce::String::fromUTF8 ("child voice é.wav")));
    const auto parentPath = pathOf (libraryFolder.getChildFile ("parent.wav"));

    // Taken before the child starts, so the child's write meets the lock.
    HeldWriteTransaction held (databaseFile);
    ASSERT_TRUE (held.hasBegun());

    juce::ChildProcess child;
    // Starts the writer program named by ZEZOD_FILE_DATABASE_WRITER with a key and a non-ASCII
    // path, reading its standard output.
    ASSERT_TRUE (child.start (juce::StringArray { ZEZOD_FILE_DATABASE_WRITER, "child", juce::String::fromUTF8 (childPath.c_str()) },
                              juce::ChildProcess::wantStdOut));
    // A child still running when the test exits is killed, so a failing assertion doesn't leave it
    // blocked on the lock.
    const juce::ScopeGuard stopChild { [&]
                                       {
                                           if (child.isRunning())
                                           {
                                               child.kill();
                                               child.waitForProcessToFinish (5000);
                                           }
                                       } };

    // The writer flushes its first line once its connection is open.
    std::string rootLine (userRootLine().size(), '\0');
    // The buffer is exactly as long as the expected root line, so at most that line is read.
    // readProcessOutput may return a negative count, which std::max clamps to 0. Once that line
    // has arrived, the child's connection is open, and its write starts while the lock is held.
    rootLine.resize ((size_t) std::max (0, child.readProcessOutput (rootLine.data(), (int) rootLine.size())));
    ASSERT_EQ (rootLine, userRootLine());

    bool waitedWhileHeld = false, childWaitedWhileHeld = false, committed = false, finished = false;
    std::vector<bool> results;

    const auto printed = captureOutput ([&]
                                        {
                                            BackgroundWriter writer (*database, { { "parent", parentPath } });

                                            // The in-process write hasn't finished after a second,
                                            // and the child hasn't exited: both are waiting on the
                                            // lock.
                                            waitedWhileHeld = ! writer.waitUntilFinished (1000);
                                            childWaitedWhileHeld = ! child.waitForProcessToFinish (0);
                                            // Releasing the lock lets both the writer thread and
                                            // the child go on.
                                            committed = held.commit();

                                            finished = writer.waitUntilFinished (10000);
                                            results = writer.getResults();
                                        });

    EXPECT_TRUE (waitedWhileHeld);
    EXPECT_TRUE (childWaitedWhileHeld);
    EXPECT_TRUE (committed);
    ASSERT_TRUE (finished);
    EXPECT_THAT (results, ElementsAre (true));
    // Only this process's own write appears in the captured text; the child prints to its own
    // output.
    EXPECT_EQ (printed, "Added key value: parent, " + parentPath + "\n");

    // After the commit the child must finish within ten seconds with exit code 0. Its remaining
    // output is the one added line.
    ASSERT_TRUE (child.waitForProcessToFinish (10000));
    EXPECT_EQ (child.getExitCode(), 0u);
    EXPECT_EQ (child.readAllProcessOutput().toStdString(), "Added key value: child, " + childPath + "\n");

    // All three rows are present: the child's, the held transaction's and this process's.
    EXPECT_THAT (Connection (databaseFile).query ("SELECT key, value FROM files_table ORDER BY key;"),
                 ElementsAre (Row { "child", childPath }, Row { "held", "/held.wav" }, Row { "parent", parentPath }));
}
