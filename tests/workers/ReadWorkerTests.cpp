/*
 * Tests how the editor reads a file, by path or by identifier, and answers the page with one
 * signed value per byte, always through a worker thread named BinarySendThread. Each test gets a
 * fresh editor harness and file database. Each request gets a call number from an AnswerLog, and
 * waitForAnswer pumps the message loop until that call's completion has run. The tests cover
 * ordinary files, files that should answer empty, oversized files, downloads, a read replaced by a
 * newer one, and pipes or devices started directly on a worker.
 */
#include "workers/WorkerFixtures.h"

#include "support/EditorHarness.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // Milliseconds, used for every wait on an answer and for the worker's exit.
    constexpr int answerTimeout = 15000;

    // Decodes the literal's bytes as UTF-8, so the non-ASCII letters in the test paths become the
    // intended characters.
    juce::String utf8 (const char* text)
    {
        return juce::String::fromUTF8 (text);
    }

    /** The answer the page expects for these bytes: each read as signed. */
    juce::var signedValues (const juce::MemoryBlock& data)
    {
        // Each byte is narrowed to int8 before widening, so 0x80 gives -128 and 0xff gives -1, as
        // the page receives them.
        juce::Array<juce::var> values;

        for (const auto byte : data)
            values.add ((int) (juce::int8) byte);

        return values;
    }

    bool isEmptyArray (const juce::var& answer)
    {
        return answer.isArray() && answer.getArray()->isEmpty();
    }

    /** Whether the answer holds the first bytes of the data, as signed values. */
    bool isPrefixOf (const juce::var& answer, const juce::MemoryBlock& data)
    {
        // An answer longer than the data cannot be a prefix; an empty array passes, so callers
        // check its length separately.
        if (! answer.isArray() || (size_t) answer.size() > data.getSize())
            return false;

        for (int i = 0; i < answer.size(); ++i)
            if (! answer[i].isInt() || (int) answer[i] != (int) (juce::int8) data[(size_t) i])
                return false;

        return true;
    }
}

//==============================================================================
class ReadWorker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Created anew per test, so no call numbers, rows or workers carry over between tests.
        harness = std::make_unique<EditorHarness>();
        database = std::make_unique<FileDatabase>();
    }

    PluginEditor& editor() { return harness->getEditor(); }

    // Only files in the library are ever read.
    juce::File library() const { return database->getRootDirectory(); }

    // Returns the AnswerLog call number at once; the answer arrives later from the worker.
    int readPath (const juce::String& path)
    {
        int call = -1;
        editor().handleGetFileBinaryFromPath ({ path }, answers.newCall (call));
        return call;
    }

    int readId (const juce::String& id)
    {
        int call = -1;
        editor().handleGetFileBinary ({ id }, answers.newCall (call));
        return call;
    }

    juce::var waitForAnswer (int call)
    {
        // EXPECT rather than ASSERT: after a timeout the test goes on with the call's default,
        // empty answer.
        EXPECT_TRUE (answers.waitForAnswer (call, answerTimeout));
        // Confirms that the worker thread answered, not the message thread.
        EXPECT_EQ (answers.answeringThread (call), "BinarySendThread");
        return answers.answer (call);
    }

    // Members are destroyed in reverse order, so the database and harness go before answers and
    // home.
    TemporaryHome home;
    AnswerLog answers;
    std::unique_ptr<EditorHarness> harness;
    std::unique_ptr<FileDatabase> database;
};

//==============================================================================
TEST_F (ReadWorker, answersEveryByteAsASignedValueInFileOrder)
{
    const auto file = library().getChildFile ("bytes.bin");
    // These four bytes cover both ends of each sign range: 0 and 127 stay as they are, 0x80
    // becomes -128 and 0xff becomes -1.
    const juce::uint8 bytes[] = { 0x00, 0x7f, 0x80, 0xff };
    file.replaceWithData (bytes, sizeof (bytes));

    const auto answer = waitForAnswer (readPath (file.getFullPathName()));
    EXPECT_EQ (answer, juce::var (juce::Array<juce::var> { 0, 127, -128, -1 }));

    // A larger file keeps its order across load chunks.
    const auto large = writePatternFile (library().getChildFile ("large.bin"), (1 << 20) * 3 + 17, 9);
    // 3 × 1048576 + 17 = 3145745 bytes, which is not a multiple of a mebibyte, so a partial final
    // piece is checked as well.
    EXPECT_EQ (waitForAnswer (readPath (large.getFullPathName())), signedValues (patternBytes ((1 << 20) * 3 + 17, 9)));
}

TEST_F (ReadWorker, readsAPathWithLettersOutsideAscii)
{
    // writePatternFile creates the parent folder, whose name is also non-ASCII.
    const auto file = writePatternFile (library().getChildFile (utf8 ("Ördner ñ/日本語 ß.bin")), 300, 1);
    EXPECT_EQ (waitForAnswer (readPath (file.getFullPathName())), signedValues (patternBytes (300, 1)));
}

TEST_F (ReadWorker, answersAnEmptyArrayForAnythingButAReadableFile)
{
    const auto empty = library().getChildFile ("empty.bin");
    // A zero-length file is readable but still answers an empty array, just as a failure does.
    empty.create();

    const auto folder = library().getChildFile ("folder");
    folder.createDirectory();

    // Relative text must not name a file in the working directory.
    const auto current = juce::File::getCurrentWorkingDirectory();
    // With the library as working directory, "relative.bin" would resolve to a real file if
    // relative text were accepted; the old directory is restored after the loop.
    library().setAsCurrentWorkingDirectory();
    writePatternFile (library().getChildFile ("relative.bin"), 10, 0);

    // A zero-length file, a missing file, a directory, empty text and relative text.
    const juce::String paths[] = {
        empty.getFullPathName(),
        library().getChildFile ("missing.bin").getFullPathName(),
        folder.getFullPathName(),
        "",
        "relative.bin",
    };

    for (const auto& path : paths)
    {
        SCOPED_TRACE (path);
        EXPECT_TRUE (isEmptyArray (waitForAnswer (readPath (path))));
    }

    current.setAsCurrentWorkingDirectory();
}

TEST_F (ReadWorker, readsTheFileOfAnIdentifierUntilItIsDeleted)
{
    const auto file = writePatternFile (library().getChildFile ("kit/voice.bin"), 700, 2);
    // The row maps the identifier to the file's full path, which readId looks up.
    ASSERT_TRUE (database->setValue ("voice", file.getFullPathName().toStdString()));

    EXPECT_EQ (waitForAnswer (readId ("voice")), signedValues (patternBytes (700, 2)));

    // An identifier without a row still gets a worker, which answers empty.
    EXPECT_TRUE (isEmptyArray (waitForAnswer (readId ("unknown"))));

    int deleted = -1;
    // The delete is answered synchronously: its count is checked without pumping the loop.
    editor().handleDeleteFile ({ "voice" }, answers.newCall (deleted));
    ASSERT_EQ (answers.timesAnswered (deleted), 1);
    ASSERT_FALSE (file.exists());

    // Once the row's file is gone, a read by the same identifier answers empty.
    EXPECT_TRUE (isEmptyArray (waitForAnswer (readId ("voice"))));
}

TEST_F (ReadWorker, readsBackWholeThePathThatADownloadAnswered)
{
    DownloadServer server;
    ASSERT_TRUE (server.isReady());

    // The paths cover a subfolder, dot segments, a backslash and non-ASCII letters. The seed rises
    // per path, so each download has distinct bytes, and the reuse of "voice" shows that the
    // identifier follows the latest download.
    const juce::String relativePaths[] = { "voices/hola-es.wav", "./a/../b/voice.wav", utf8 ("Grüße\\ü 1.wav") };
    int seed = 0;

    for (const auto& relativePath : relativePaths)
    {
        SCOPED_TRACE (relativePath);

        int downloaded = -1;
        editor().handleDownloadFile ({ server.url ("/file/5000?seed=" + juce::String (++seed)), "voice", relativePath },
                                     answers.newCall (downloaded));
        ASSERT_TRUE (answers.waitForAnswer (downloaded, answerTimeout));

        // The download answers with the path of the saved file.
        const auto path = answers.answer (downloaded).toString();
        ASSERT_TRUE (path.isNotEmpty());

        // The seed was already incremented in the URL, so it matches the bytes the server sent.
        EXPECT_EQ (waitForAnswer (readPath (path)), signedValues (patternBytes (5000, seed)));
        EXPECT_EQ (waitForAnswer (readId ("voice")), signedValues (patternBytes (5000, seed)));
    }
}

TEST_F (ReadWorker, answersAnEmptyArrayForAFileOverTheLimit)
{
    // A sparse file: large on paper, nothing on disk.
    const auto file = library().getChildFile ("huge.bin");
    {
        // Seeking to maxFileSize and writing one byte gives a size of maxFileSize + 1, just one
        // over the limit.
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.setPosition (BinarySendThread::maxFileSize));
        out.writeByte (1);
    }
    ASSERT_EQ (file.getSize(), BinarySendThread::maxFileSize + 1);

    // rchar counts bytes read through system calls. Staying under half the limit shows the file
    // was not loaded.
    const auto readBefore = bytesReadByProcess();
    EXPECT_TRUE (isEmptyArray (waitForAnswer (readPath (file.getFullPathName()))));

    // Refused on its size, not after loading it.
    EXPECT_LT (bytesReadByProcess() - readBefore, BinarySendThread::maxFileSize / 2);
}

//==============================================================================
TEST_F (ReadWorker, aReadReplacedWhileConvertingAnswersAPrefixBeforeTheNextStarts)
{
    // 32 << 20 = 33554432 bytes.
    constexpr size_t size = 32 << 20;
    const auto data = patternBytes (size, 3);
    const auto large = writePatternFile (library().getChildFile ("large.bin"), size, 3);
    const auto small = writePatternFile (library().getChildFile ("small.bin"), 100, 4);

    // The answer array takes far more memory than the loaded file (a juce::var
    // per byte), so memory growing well beyond the file's size shows that the
    // conversion is under way, and still far from its end.
    const auto residentBefore = residentBytesOfProcess();
    const auto first = readPath (large.getFullPathName());
    // Waits until resident memory has grown by more than 5 × 32 MiB = 160 MiB.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return residentBytesOfProcess() - residentBefore > (juce::int64) (5 * size); },
                                        answerTimeout));

    // Starting this read answers the first call on the spot: its count is already 1 with no loop
    // pumped.
    const auto second = readPath (small.getFullPathName());
    EXPECT_EQ (answers.timesAnswered (first), 1);

    EXPECT_EQ (waitForAnswer (second), signedValues (patternBytes (100, 4)));
    // The replaced read's answer was recorded before the new read's answer.
    EXPECT_LT (answers.answerOrder (first), answers.answerOrder (second));

    const auto prefix = answers.answer (first);
    EXPECT_TRUE (isPrefixOf (prefix, data));
    EXPECT_GT (prefix.size(), 0);
    EXPECT_LT (prefix.size(), (int) size);
    // Writes the prefix length into the test report.
    RecordProperty ("prefixLength", prefix.size());

    // Closing the editor must not answer either call again.
    harness->closeEditor();
    EXPECT_EQ (answers.timesAnswered (first), 1);
    EXPECT_EQ (answers.timesAnswered (second), 1);
}

TEST_F (ReadWorker, aReadAfterTheFirstHasAnsweredGetsNoSecondAnswerFromIt)
{
    const auto file = writePatternFile (library().getChildFile ("a.bin"), 50, 5);

    const auto first = readPath (file.getFullPathName());
    // Only waits; the answer itself was checked elsewhere.
    waitForAnswer (first);
    const auto second = readPath (file.getFullPathName());

    // Once the next read starts, every copy of the first read's completion has been destroyed.
    EXPECT_TRUE (answers.isReleased (first));
    EXPECT_EQ (waitForAnswer (second), signedValues (patternBytes (50, 5)));

    harness->closeEditor();
    EXPECT_EQ (answers.timesAnswered (first), 1);
    EXPECT_EQ (answers.timesAnswered (second), 1);
    EXPECT_TRUE (answers.isReleased (second));
}

//==============================================================================
// A pipe or a device would hold the read open for good, and with it the
// message thread that waits for the worker: only regular files are read.
TEST (ReadWorkerSpecialFiles, aPipeOrADeviceAnswersAnEmptyArrayWithoutWaiting)
{
    // The temporary file only supplies a path; mkfifo creates a FIFO there, readable and writable
    // by the owner.
    const juce::TemporaryFile pipe;
    ASSERT_EQ (mkfifo (pipe.getFile().getFullPathName().toRawUTF8(), 0600), 0);

    // /dev/zero never reaches its end.
    for (const auto& path : { pipe.getFile().getFullPathName(), juce::String ("/dev/zero") })
    {
        SCOPED_TRACE (path);

        AnswerLog answers;
        int call = -1;
        // A worker built directly from a path and a completion, without an editor.
        BinarySendThread worker (path.toStdString(), answers.newCall (call));
        ASSERT_TRUE (worker.startThread());

        // Nobody ever writes to the pipe, and the device never ends.
        ASSERT_TRUE (worker.waitForThreadToExit (answerTimeout));
        ASSERT_EQ (answers.timesAnswered (call), 1);
        EXPECT_TRUE (isEmptyArray (answers.answer (call)));
    }
}
