#pragma once

#include <juce_core/juce_core.h>

#include <string>

struct sqlite3;

//==============================================================================
/** The user's library of voice files: the folder "Corvane/Zezod User Library"
    in the music folder, and the SQLite database in it that maps each of the
    page's file identifiers to the full path of its downloaded file.

    One connection is shared by the message thread (look-ups, listings,
    deletions) and the download worker (recording a finished download). It
    relies on SQLite's serialized threading mode rather than a lock of its own.
    Keys and paths are UTF-8 text. Every message goes to standard output.
*/
class FileDatabase final
{
public:
    /** Creates the library folder where missing and opens (or creates) the
        database and its table. Failures are logged, never thrown: a database
        that failed to open makes every later operation fail at its prepare step.
    */
    FileDatabase();
    ~FileDatabase();

    /** Records a key with its path, replacing any earlier path of that key.
        Returns true only when the row was written.
    */
    bool setValue (const std::string& key, const std::string& value);

    /** Returns the path stored under the key, or empty text when there is none. */
    std::string getValue (const std::string& key);

    /** Returns the keys whose stored path names an existing file, in row order. */
    juce::StringArray getKeysOfExistingFiles();

    /** Deletes the file stored under the key, if it exists. The row stays. */
    void deleteFileForKey (const std::string& key);

    /** Returns the library folder. */
    juce::File getRootDirectory() const;

    /** The database file's name, directly in the library folder. */
    static constexpr const char* databaseFileName = "zuzev-odada.db";

private:
    bool executeQuery (const std::string& sql);
    bool createTable();

    //==============================================================================
    juce::File rootDirectory;
    sqlite3* db = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileDatabase)
};
