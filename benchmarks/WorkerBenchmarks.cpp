// The two workers' throughput, and how long the message thread is held when a
// download from a server that never answers is replaced or its editor closes.
// Needs Xvfb (the editor's web view) and python3 (the HTTP fixture).

#include "editor/DownloadThread.h"
#include "support/EditorHarness.h"
#include "support/MessageLoop.h"
#include "workers/WorkerFixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <unistd.h>

namespace
{
    constexpr size_t downloadSize = 64 << 20;
    constexpr double mebibyte = 1 << 20;

    double secondsSince (double startMilliseconds)
    {
        return (juce::Time::getMillisecondCounterHiRes() - startMilliseconds) / 1000.0;
    }

    /** Writes out all unwritten file data, so that a timed transfer never
        waits for the disk writes of the one before it (on ext4 a file's fsync
        can wait for other files' data).
    */
    void writeOutEverything()
    {
        ::sync();
    }

    /** One editor and one fixture server for a whole benchmark. */
    struct DownloadBench
    {
        TemporaryHome home;
        DownloadServer server;
        AnswerLog answers;
        EditorHarness harness;

        int download (const juce::String& url, const juce::String& relativePath)
        {
            int call = -1;
            harness.getEditor().handleDownloadFile ({ url, "bench", relativePath }, answers.newCall (call));
            return call;
        }
    };
}

//==============================================================================
/** curl's command line fetching the same address, followed by an fsync of its
    file, as the editor forces its file to disk before it replaces the target.
    Returns the seconds taken, or a negative number when curl failed.
*/
static double curlWithFsync (const juce::String& url, const juce::File& target, juce::int64 expectedSize)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    juce::ChildProcess curl;

    if (! curl.start (juce::StringArray { "curl", "-s", "-o", target.getFullPathName(), url }, 0)
        || ! curl.waitForProcessToFinish (60000))
        return -1.0;

    // An existing file opened for output is left as it is; flush() fsyncs it.
    juce::FileOutputStream (target).flush();
    const auto seconds = secondsSince (start);
    return target.getSize() == expectedSize ? seconds : -1.0;
}

static double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

//==============================================================================
// A voice-sized file (160 KB), 100 downloads in a row through the editor's
// handler against 100 runs of curl -o plus fsync, one after the other, each
// starting with no unwritten data on the disk; with arg 1, 1,100 descriptors
// are held open meanwhile, as in a host with many files open. Reported time:
// the editor's median download, from the call to its answer.
static void BM_VoiceFileDownloadsVersusCurl (benchmark::State& state)
{
    constexpr juce::int64 voiceSize = 160000;
    constexpr int downloads = 100;

    DownloadBench bench;
    const ExtraDescriptors extra (state.range (0) != 0 ? 1100 : 0);
    const auto url = bench.server.url ("/file/" + juce::String (voiceSize));
    const auto curlTarget = bench.home.getFolder().getChildFile ("curl.bin");
    std::vector<double> editorTimes, curlTimes;

    for (auto _ : state)
    {
        for (int i = 0; i < downloads; ++i)
        {
            writeOutEverything();
            const auto start = juce::Time::getMillisecondCounterHiRes();
            const auto call = bench.download (url, "voice.bin");

            if (! bench.answers.waitForAnswer (call, 60000) || bench.answers.answer (call).toString().isEmpty())
            {
                state.SkipWithError ("the download failed");
                return;
            }

            editorTimes.push_back (secondsSince (start));

            writeOutEverything();
            const auto viaCurl = curlWithFsync (url, curlTarget, voiceSize);

            if (viaCurl < 0)
            {
                state.SkipWithError ("curl failed");
                return;
            }

            curlTimes.push_back (viaCurl);
        }

        state.SetIterationTime (median (editorTimes));
    }

    const auto editorMedian = median (editorTimes), curlMedian = median (curlTimes);
    state.counters["extra_fds"] = extra.size();
    state.counters["editor_median_ms"] = editorMedian * 1000.0;
    state.counters["curl_fsync_median_ms"] = curlMedian * 1000.0;
    state.counters["editor_over_curl_fsync"] = editorMedian / curlMedian;
}
BENCHMARK (BM_VoiceFileDownloadsVersusCurl)->Arg (0)->Arg (1)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);

//==============================================================================
// The same 64 MiB from the same server onto the same disk, through the
// editor's download and through the curl command line, each starting with no
// unwritten data on the disk. The editor forces its file to disk before it
// replaces the target, which curl -o doesn't, so curl is also reported with
// an fsync of its file afterwards; with arg 1, 1,100 descriptors are held
// open meanwhile. Reported time: the editor's download.
static void BM_DownloadThroughEditorVersusCurl (benchmark::State& state)
{
    DownloadBench bench;
    const ExtraDescriptors extra (state.range (0) != 0 ? 1100 : 0);
    const auto url = bench.server.url ("/file/" + juce::String ((juce::int64) downloadSize));
    const auto curlTarget = bench.home.getFolder().getChildFile ("curl.bin");
    double editorSeconds = 0, curlSeconds = 0, curlWithFsyncSeconds = 0;
    bool intact = true;

    for (auto _ : state)
    {
        writeOutEverything();
        auto start = juce::Time::getMillisecondCounterHiRes();
        const auto call = bench.download (url, "bench.bin");

        if (! bench.answers.waitForAnswer (call, 600000) || bench.answers.answer (call).toString().isEmpty())
        {
            state.SkipWithError ("the download failed");
            return;
        }

        const auto editor = secondsSince (start);

        writeOutEverything();
        start = juce::Time::getMillisecondCounterHiRes();
        juce::ChildProcess curl;
        curl.start (juce::StringArray { "curl", "-s", "-o", curlTarget.getFullPathName(), url }, 0);
        curl.waitForProcessToFinish (60000);
        const auto viaCurl = secondsSince (start);

        // An existing file opened for output is left as it is; flush() fsyncs it.
        juce::FileOutputStream (curlTarget).flush();
        const auto viaCurlWithFsync = secondsSince (start);

        intact = intact && curlTarget.getSize() == (juce::int64) downloadSize
                 && juce::File (bench.answers.answer (call).toString()).getSize() == (juce::int64) downloadSize;

        state.SetIterationTime (editor);
        editorSeconds += editor;
        curlSeconds += viaCurl;
        curlWithFsyncSeconds += viaCurlWithFsync;
    }

    const auto iterations = (double) state.iterations();
    state.counters["extra_fds"] = extra.size();
    state.counters["editor_MiB_per_s"] = downloadSize / mebibyte * iterations / editorSeconds;
    state.counters["curl_MiB_per_s"] = downloadSize / mebibyte * iterations / curlSeconds;
    state.counters["ratio_editor_to_curl"] = curlSeconds / editorSeconds;
    state.counters["curl_fsync_MiB_per_s"] = downloadSize / mebibyte * iterations / curlWithFsyncSeconds;
    state.counters["ratio_editor_to_curl_fsync"] = curlWithFsyncSeconds / editorSeconds;
    state.counters["intact"] = intact ? 1 : 0;
    state.SetBytesProcessed ((int64_t) (downloadSize * (size_t) state.iterations()));
}
BENCHMARK (BM_DownloadThroughEditorVersusCurl)->Arg (0)->Arg (1)->UseManualTime()->Iterations (5)->Unit (benchmark::kMillisecond);

//==============================================================================
// How long the message thread is held when a download from a server that
// accepts and never answers is replaced (arg 0) or its editor closed (arg 1).
static void BM_MessageThreadHoldWithSilentServer (benchmark::State& state)
{
    const auto closeEditor = state.range (0) == 1;
    double longest = 0;

    for (auto _ : state)
    {
        DownloadBench bench;
        const auto before = bench.server.requestsSeen ("silent");
        bench.download (bench.server.url ("/silent"), "silent.bin");

        if (! MessageLoop::runUntil ([&] { return bench.server.requestsSeen ("silent") > before; }, 15000))
        {
            state.SkipWithError ("the server saw no request");
            return;
        }

        const auto start = juce::Time::getMillisecondCounterHiRes();

        if (closeEditor)
            bench.harness.closeEditor();
        else
            bench.download (bench.server.url ("/file/1000"), "next.bin");

        const auto held = secondsSince (start);
        state.SetIterationTime (held);
        longest = std::max (longest, held);
    }

    state.counters["longest_hold_ms"] = longest * 1000.0;
    state.SetLabel (closeEditor ? "close editor" : "replace download");
}
BENCHMARK (BM_MessageThreadHoldWithSilentServer)->Arg (0)->Arg (1)->UseManualTime()->Iterations (5)->Unit (benchmark::kMillisecond);

//==============================================================================
// The read worker: a file of 1, 8 or 32 MiB (in the page cache) turned into
// the page's answer array, from the start of the worker to its answer.
static void BM_ReadWorkerToAnswer (benchmark::State& state)
{
    const auto size = (size_t) state.range (0) << 20;
    const juce::TemporaryFile file (".bin");
    writePatternFile (file.getFile(), size, 1);
    bool complete = true;

    for (auto _ : state)
    {
        juce::WaitableEvent answered;
        int answerSize = 0;

        BinarySendThread worker (file.getFile().getFullPathName().toStdString(), [&] (juce::var answer)
        {
            answerSize = answer.size();
            answered.signal();
        });

        worker.startThread();
        answered.wait (-1);
        worker.waitForThreadToExit (-1);
        complete = complete && answerSize == (int) size;
    }

    state.counters["complete"] = complete ? 1 : 0;
    state.SetBytesProcessed ((int64_t) (size * (size_t) state.iterations()));
}
BENCHMARK (BM_ReadWorkerToAnswer)->Arg (1)->Arg (8)->Arg (32)->UseRealTime()->Unit (benchmark::kMillisecond);

// The floor for comparison: copying the same number of bytes.
static void BM_MemcpyOfTheSameSize (benchmark::State& state)
{
    const auto size = (size_t) state.range (0) << 20;
    juce::HeapBlock<char> source (size, true), destination (size, true);

    for (auto _ : state)
    {
        std::memcpy (destination.get(), source.get(), size);
        benchmark::DoNotOptimize (destination.get());
        benchmark::ClobberMemory();
    }

    state.SetBytesProcessed ((int64_t) (size * (size_t) state.iterations()));
}
BENCHMARK (BM_MemcpyOfTheSameSize)->Arg (1)->Arg (8)->Arg (32)->Unit (benchmark::kMillisecond);

//==============================================================================
// The same 64 MiB read through juce::WebInputStream alone, with the worker's
// time-out, into no file, in reads of the worker's smallest (16 KiB) and
// largest (256 KiB) size, and of 8 MiB: shows how much of the download's time
// is JUCE's curl back end rather than the worker, and what the read size does
// to it.
static void BM_WebInputStreamAlone (benchmark::State& state)
{
    DownloadServer server;
    const auto url = server.url ("/file/" + juce::String ((juce::int64) downloadSize));
    const auto readSize = (int) state.range (0);
    juce::HeapBlock<char> buffer ((size_t) readSize);

    for (auto _ : state)
    {
        juce::WebInputStream stream (juce::URL (url), false);
        stream.withConnectionTimeout (DownloadThread::connectionTimeoutMilliseconds);
        stream.connect (nullptr);
        juce::int64 total = 0;

        while (! stream.isExhausted())
        {
            const auto bytesRead = stream.read (buffer.get(), readSize);

            if (bytesRead <= 0)
                break;

            total += bytesRead;
        }

        if (total != (juce::int64) downloadSize)
            state.SkipWithError ("the body was cut short");
    }

    state.SetBytesProcessed ((int64_t) (downloadSize * (size_t) state.iterations()));
}
BENCHMARK (BM_WebInputStreamAlone)->Arg (1 << 14)->Arg (1 << 18)->Arg (1 << 23)->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);
