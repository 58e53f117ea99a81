// Listing the library: FileDatabase::getKeysOfExistingFiles over 10,000 rows,
// half of them with a file on disk, against a plain loop over the same table
// with the SQLite C API and a stat() of each path.
//
// FileDatabase prints one line per row. Standard output goes to /dev/null
// while the library is built and while the listing runs, so the figures
// include formatting those lines and writing them to /dev/null, but no
// terminal. The first output goes to /dev/null, so the C library buffers
// stdout fully (a write per block) however the benchmark is started.

#include "library/FileDatabase.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
    constexpr int numberOfRows = 10000;

    //==============================================================================
    /** Sends standard output to /dev/null for as long as it lives. */
    class SilencedStdout final
    {
    public:
        SilencedStdout()
        {
            std::fflush (stdout);
            savedStdout = dup (STDOUT_FILENO);
            const auto devNull = open ("/dev/null", O_WRONLY);
            dup2 (devNull, STDOUT_FILENO);
            close (devNull);
        }

        ~SilencedStdout()
        {
            std::fflush (stdout);
            dup2 (savedStdout, STDOUT_FILENO);
            close (savedStdout);
        }

    private:
        int savedStdout = -1;

        JUCE_DECLARE_NON_COPYABLE (SilencedStdout)
    };

    //==============================================================================
    /** A library in a temporary HOME: 10,000 rows, a file for every even row. */
    class BenchmarkLibrary final
    {
    public:
        BenchmarkLibrary()
            : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("zezod-library-benchmark", {}, false))
        {
            folder.getChildFile ("home").createDirectory();

            if (const auto* previous = std::getenv ("HOME"))
                previousHome = previous;

            setenv ("HOME", folder.getChildFile ("home").getFullPathName().toRawUTF8(), 1);

            {
                const SilencedStdout silence;
                database = std::make_unique<FileDatabase>();
            }

            const auto voices = database->getRootDirectory().getChildFile ("Voices");
            voices.createDirectory();
            const auto databasePath = database->getRootDirectory().getChildFile ("zuzev-odada.db").getFullPathName().toStdString();
            sqlite3_open (databasePath.c_str(), &plainConnection);

            sqlite3_exec (plainConnection, "BEGIN;", nullptr, nullptr, nullptr);
            sqlite3_stmt* insert = nullptr;
            sqlite3_prepare_v2 (plainConnection, "INSERT INTO files_table (key, value) VALUES (?, ?);", -1, &insert, nullptr);

            for (int i = 0; i < numberOfRows; ++i)
            {
                char name[32];
                std::snprintf (name, sizeof (name), "voice-%05d", i);
                const std::string key = name;
                const auto path = voices.getChildFile (juce::String (name) + ".wav").getFullPathName().toStdString();

                if (i % 2 == 0)
                    if (auto* file = std::fopen (path.c_str(), "wb"))
                        std::fclose (file);

                sqlite3_bind_text (insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text (insert, 2, path.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_step (insert);
                sqlite3_reset (insert);
            }

            sqlite3_finalize (insert);
            sqlite3_exec (plainConnection, "COMMIT;", nullptr, nullptr, nullptr);
        }

        ~BenchmarkLibrary()
        {
            sqlite3_close (plainConnection);
            database.reset();

            if (previousHome.has_value())
                setenv ("HOME", previousHome->c_str(), 1);
            else
                unsetenv ("HOME");

            folder.deleteRecursively();
        }

        FileDatabase& getDatabase() { return *database; }

        /** The same listing written directly against SQLite: every row, a
            stat() of its path, the key kept when the path is a regular file.
        */
        std::vector<std::string> listPlainly()
        {
            std::vector<std::string> keys;
            sqlite3_stmt* statement = nullptr;

            if (sqlite3_prepare_v2 (plainConnection, "SELECT key, value FROM files_table;", -1, &statement, nullptr) != SQLITE_OK)
                return keys;

            while (sqlite3_step (statement) == SQLITE_ROW)
            {
                const auto* key = reinterpret_cast<const char*> (sqlite3_column_text (statement, 0));
                const auto* value = reinterpret_cast<const char*> (sqlite3_column_text (statement, 1));
                struct stat info;

                if (key != nullptr && value != nullptr && stat (value, &info) == 0 && S_ISREG (info.st_mode))
                    keys.emplace_back (key);
            }

            sqlite3_finalize (statement);
            return keys;
        }

    private:
        const juce::File folder;
        std::optional<std::string> previousHome;
        std::unique_ptr<FileDatabase> database;
        sqlite3* plainConnection = nullptr;

        JUCE_DECLARE_NON_COPYABLE (BenchmarkLibrary)
    };

    BenchmarkLibrary* library = nullptr;

    using Clock = std::chrono::steady_clock;

    double millisecondsSince (Clock::time_point start)
    {
        return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    }

    //==============================================================================
    // The time reported is getKeysOfExistingFiles alone. Between its runs,
    // outside the timed part, the plain loop runs as well, so that both see the
    // same caches; the counters give both averages and their ratio.
    void BM_GetKeysOfExistingFiles (benchmark::State& state)
    {
        const SilencedStdout silence;
        double databaseMilliseconds = 0.0, plainMilliseconds = 0.0;

        for (auto _ : state)
        {
            const auto start = Clock::now();
            auto keys = library->getDatabase().getKeysOfExistingFiles();
            databaseMilliseconds += millisecondsSince (start);
            benchmark::DoNotOptimize (keys);

            state.PauseTiming();
            const auto plainStart = Clock::now();
            auto plainKeys = library->listPlainly();
            plainMilliseconds += millisecondsSince (plainStart);
            benchmark::DoNotOptimize (plainKeys);

            if (keys.size() != numberOfRows / 2 || plainKeys.size() != (size_t) numberOfRows / 2)
                state.SkipWithError ("the listings don't hold every other row");

            state.ResumeTiming();
        }

        const auto runs = (double) state.iterations();
        state.counters["fileDatabase_ms"] = databaseMilliseconds / runs;
        state.counters["plainLoop_ms"] = plainMilliseconds / runs;
        state.counters["ratio"] = databaseMilliseconds / plainMilliseconds;
        state.counters["rows"] = numberOfRows;
    }

    void BM_PlainSqliteLoopWithStat (benchmark::State& state)
    {
        for (auto _ : state)
        {
            auto keys = library->listPlainly();
            benchmark::DoNotOptimize (keys);
        }

        state.counters["rows"] = numberOfRows;
    }
}

BENCHMARK (BM_GetKeysOfExistingFiles)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PlainSqliteLoopWithStat)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    BenchmarkLibrary benchmarkLibrary;
    library = &benchmarkLibrary;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    library = nullptr;
    return 0;
}
