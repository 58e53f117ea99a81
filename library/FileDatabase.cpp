/*
 * Stores key-to-path rows in an SQLite table inside the user's library folder, which the
 * constructor creates under the music directory. Each query prepares, runs and finalizes its own
 * statement on the one connection opened in the constructor. Failures are printed and give false,
 * empty text or an empty list rather than throwing. Listing keeps only rows whose path names an
 * existing file. Deletion first passes the stored path through PathText::toLibraryFile, so only
 * files within the root can be removed.
 */
#include "library/FileDatabase.h"

#include "library/PathText.h"

#include <sqlite3.h>

#include <cstdio>

namespace
{
    // The key is the primary key, so the INSERT OR REPLACE below overwrites a key's earlier path
    // instead of adding a second row.
    constexpr auto createTableSql = "CREATE TABLE IF NOT EXISTS files_table (key TEXT PRIMARY KEY,value TEXT NOT NULL);";
    constexpr auto insertSql = "INSERT OR REPLACE INTO files_table (key, value) VALUES (?, ?);";
    constexpr auto selectValueSql = "SELECT value FROM files_table WHERE key = ?;";
    constexpr auto selectAllSql = "SELECT key, value FROM files_table;";

    // Several plug-in instances share the one database file. Without a busy
    // timeout a write that meets another instance's lock fails at once, and a
    // download the page was told about would never be listed.
    constexpr int busyTimeoutMilliseconds = 5000;

    // A NULL column can only come from a table that another program changed;
    // it reads as empty text.
    const char* columnText (sqlite3_stmt* statement, int column)
    {
        const auto* text = reinterpret_cast<const char*> (sqlite3_column_text (statement, column));
        return text != nullptr ? text : "";
    }
}

//==============================================================================
FileDatabase::FileDatabase()
{
    const auto musicFolder = juce::File::getSpecialLocation (juce::File::userMusicDirectory).getFullPathName();
    rootDirectory = juce::File (musicFolder + "/Corvane/Zezod User Library");
    rootDirectory.createDirectory();

    const auto rootPath = rootDirectory.getFullPathName().toStdString();
    std::printf ("User root: %s\n", rootPath.c_str());

    // The database file sits inside the library root, next to the downloaded files.
    const auto databasePath = rootPath + "/" + databaseFileName;

    if (sqlite3_open (databasePath.c_str(), &db) != SQLITE_OK)
    {
        std::printf ("Can't open database: %s\n", sqlite3_errmsg (db));
        return;
    }

    // Set before createTable, so even creating the table waits out another instance's lock.
    sqlite3_busy_timeout (db, busyTimeoutMilliseconds);
    createTable();
}

FileDatabase::~FileDatabase()
{
    sqlite3_close (db);
}

//==============================================================================
bool FileDatabase::executeQuery (const std::string& sql)
{
    char* errorText = nullptr;

    if (sqlite3_exec (db, sql.c_str(), nullptr, nullptr, &errorText) == SQLITE_OK)
        return true;

    std::printf ("Error executing query: %s\n", errorText != nullptr ? errorText : sqlite3_errmsg (db));
    sqlite3_free (errorText);
    return false;
}

bool FileDatabase::createTable()
{
    return executeQuery (createTableSql);
}

//==============================================================================
bool FileDatabase::setValue (const std::string& key, const std::string& value)
{
    sqlite3_stmt* statement = nullptr;

    if (sqlite3_prepare_v2 (db, insertSql, -1, &statement, nullptr) != SQLITE_OK)
    {
        std::printf ("Failed to prepare statement: %s\n", sqlite3_errmsg (db));
        return false;
    }

    // SQLITE_STATIC holds because key and value outlive the statement, which is finalized before
    // this function returns.
    sqlite3_bind_text (statement, 1, key.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text (statement, 2, value.c_str(), -1, SQLITE_STATIC);

    const auto written = sqlite3_step (statement) == SQLITE_DONE;
    sqlite3_finalize (statement);

    if (written)
        std::printf ("Added key value: %s, %s\n", key.c_str(), value.c_str());
    else
        std::printf ("Failed to insert data\n");

    return written;
}

std::string FileDatabase::getValue (const std::string& key)
{
    std::string result;
    sqlite3_stmt* statement = nullptr;

    if (sqlite3_prepare_v2 (db, selectValueSql, -1, &statement, nullptr) != SQLITE_OK)
    {
        std::printf ("Failed to prepare statement\n");
        return result;
    }

    sqlite3_bind_text (statement, 1, key.c_str(), -1, SQLITE_STATIC);

    // At most one row can match a primary key, and a missing key gives empty text.
    if (sqlite3_step (statement) == SQLITE_ROW)
        result = columnText (statement, 0);
    else
        std::printf ("Key not found\n");

    sqlite3_finalize (statement);
    return result;
}

juce::StringArray FileDatabase::getKeysOfExistingFiles()
{
    juce::StringArray keys;
    sqlite3_stmt* statement = nullptr;

    if (sqlite3_prepare_v2 (db, selectAllSql, -1, &statement, nullptr) != SQLITE_OK)
    {
        std::printf ("Failed to prepare statement: %s\n", sqlite3_errmsg (db));
        return keys;
    }

    while (sqlite3_step (statement) == SQLITE_ROW)
    {
        const auto* key = columnText (statement, 0);
        const auto* value = columnText (statement, 1);

        std::printf ("Found Key: %s, Value: %s\n", key, value);

        // Existence is checked through PathText::toFile, not toLibraryFile, so a row pointing
        // outside the library still lists its key while that file exists.
        if (PathText::toFile (value).existsAsFile())
            keys.add (juce::String::fromUTF8 (key));
    }

    sqlite3_finalize (statement);
    return keys;
}

void FileDatabase::deleteFileForKey (const std::string& key)
{
    // A row that names a place outside the library deletes nothing.
    const auto file = PathText::toLibraryFile (rootDirectory, getValue (key));

    // A missing file, or a path refused by toLibraryFile, which yields a default File, leaves
    // nothing to delete. The row itself stays in the table.
    if (file.existsAsFile())
        file.deleteFile();
}

juce::File FileDatabase::getRootDirectory() const
{
    return rootDirectory;
}
