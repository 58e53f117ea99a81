/*
 * Tests the library functions a page can call through the bridge: listing the identifiers whose
 * files exist, deleting a stored file, starting a drag of it, and reading its bytes. Each call
 * runs as page script under a numeric id. The test then waits for the answer under that id and
 * checks it against files made with addLibraryFile and rows written to library. Drag tests hold
 * the pointer button on an X display and read what the drop target receives. The confinement tests
 * place a secret file, symbolic links and rows that lead outside the library folder, then check
 * that no read, deletion or drag reaches them.
 */
#include "BridgeFixture.h"
#include "X11DropTarget.h"

#include "support/MessageLoop.h"
#include "support/StdoutCapture.h"

#include <cstdio>
#include <map>
#include <set>
#include <string_view>

namespace
{
    using LibraryFunctionTest = BridgeFixture;

    // Turns a brace list into the argument array a call takes, so a case can write args ({ "x" });
    // an empty list gives a call with no arguments.
    juce::Array<juce::var> args (std::initializer_list<juce::var> values)
    {
        return juce::Array<juce::var> (values);
    }

    // The returned var keeps the DynamicObject alive through its reference count. A repeated name
    // keeps the last value, because setProperty overwrites.
    juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        auto* result = new juce::DynamicObject();

        for (const auto& [name, value] : properties)
            result->setProperty (name, value);

        return juce::var (result);
    }

    // The literals hold escaped UTF-8 bytes, which only fromUTF8 reads as the characters they
    // encode.
    juce::String utf8 (const char* text)
    {
        return juce::String::fromUTF8 (text);
    }

    // Anything that is not an array gives an empty list, the same as an empty array, so a test
    // that must tell these apart checks isArray as well.
    juce::StringArray listOf (const juce::var& answer)
    {
        juce::StringArray keys;

        if (const auto* items = answer.getArray())
            for (const auto& item : *items)
                keys.add (item.toString());

        return keys;
    }

    //==============================================================================
    /** The path named by a "file://" URI with an empty host, decoded here
        rather than by the code that made it. Empty when the text is no such
        URI, or holds characters that a URI must escape.
    */
    juce::String pathOfFileUri (const juce::String& uri)
    {
        if (! uri.startsWith ("file:///"))
            return {};

        const auto encoded = uri.substring (7).toStdString();
        std::string decoded;

        for (size_t i = 0; i < encoded.size(); ++i)
        {
            const auto c = (unsigned char) encoded[i];

            if (c == '%')
            {
                // A '%' needs two characters after it. For "/a%2" the size is 4 and i is 2, so i +
                // 2 reaches the size and the text is refused. "/a%20" has size 5 and passes.
                if (i + 2 >= encoded.size())
                    return {};

                // After the check above this is always two characters, so the containsOnly test is
                // what refuses input such as "%2G".
                const auto hex = juce::String (encoded.substr (i + 1, 2));

                if (! hex.containsOnly ("0123456789abcdefABCDEF") || hex.length() != 2)
                    return {};

                // "20" gives 32, a space. Each escape adds a single byte, so "%C3%BC" adds two
                // bytes, which are read together as UTF-8 at the end.
                decoded += (char) hex.getHexValue32();
                // Together with the loop's ++i, this moves past both hex digits.
                i += 2;
            }
            else if (c <= 0x20 || c >= 0x7f || std::string_view ("\"<>\\^`{|}#?[]").find ((char) c) != std::string_view::npos)
            {
                // Spaces, control bytes, non-ASCII bytes and these delimiters must be escaped in a
                // URI. A raw space, as in an unescaped "voice 1.wav", therefore yields an empty
                // path, and the caller's comparison with the real path fails.
                return {};
            }
            else
            {
                // '%' never gets here, so an escape is never copied through undecoded.
                decoded += (char) c;
            }
        }

        // The whole byte string is read as UTF-8 only after all escapes are decoded, so non-ASCII
        // names compare equal to getFullPathName.
        return juce::String::fromUTF8 (decoded.data(), (int) decoded.size());
    }
}

//==============================================================================
TEST_F (LibraryFunctionTest, listingNamesTheIdentifiersWhoseFilesAreOnDisk)
{
    ASSERT_TRUE (bridge->run (PageBridge::callScript ("getFilesOnDisk", {}, 1)));
    ASSERT_TRUE (bridge->waitForAnswers ({ 1 }));
    EXPECT_TRUE (bridge->getAnswers().at (1).result.isArray());
    EXPECT_EQ (listOf (bridge->getAnswers().at (1).result), juce::StringArray());

    const auto voice = addLibraryFile ("voice-1", "voice 1.wav", "one");
    const auto never = addLibraryFile ("never", "never.wav", "gone");
    // "never" keeps its row but has no file, so it must not appear in any listing below.
    never.deleteFile();
    addLibraryFile ("42", "42.wav", "forty-two");
    // The stored name holds a subfolder and non-ASCII characters.
    addLibraryFile ("greeting", utf8 ("Gr\xc3\xbc\xc3\x9f" "e/\xc3\xbc 1.wav"), "three");

    // The order is the order the rows were added. It is not alphabetical, which would put "42"
    // first.
    const juce::StringArray all { "voice-1", "42", "greeting" };

    ASSERT_TRUE (bridge->run (PageBridge::callScript ("getFilesOnDisk", {}, 2)));
    ASSERT_TRUE (bridge->waitForAnswers ({ 2 }));
    EXPECT_EQ (listOf (bridge->getAnswers().at (2).result), all) << "in row order";

    // A file that goes by any means drops out; when it is back, so is its identifier.
    voice.deleteFile();
    ASSERT_TRUE (bridge->run (PageBridge::callScript ("getFilesOnDisk", {}, 3)));
    ASSERT_TRUE (bridge->waitForAnswers ({ 3 }));
    // The expected list is {"42", "greeting"}.
    EXPECT_EQ (listOf (bridge->getAnswers().at (3).result), juce::StringArray ("42", all[2]));

    // Writing the same path again brings "voice-1" back in first place, because position follows
    // the row, not when the file reappeared.
    voice.replaceWithText ("one again");
    ASSERT_TRUE (bridge->run (PageBridge::callScript ("getFilesOnDisk", {}, 4)));
    ASSERT_TRUE (bridge->waitForAnswers ({ 4 }));
    EXPECT_EQ (listOf (bridge->getAnswers().at (4).result), all);

    const auto unicodeKey = utf8 ("\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87-\xc3\xbc");
    addLibraryFile (unicodeKey.toStdString(), "unicode.wav", "four");
    ASSERT_TRUE (bridge->run (PageBridge::callScript ("getFilesOnDisk", {}, 5)));
    ASSERT_TRUE (bridge->waitForAnswers ({ 5 }));
    // A key added later is listed last.
    EXPECT_EQ (listOf (bridge->getAnswers().at (5).result), juce::StringArray ("voice-1", "42", "greeting", unicodeKey));
}

TEST_F (LibraryFunctionTest, deleteFileRemovesOnlyTheStoredFileAndAlwaysAnswersNull)
{
    const auto unicodeKey = utf8 ("\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87-\xc3\xbc");

    // Maps each identifier to its file, so that after every call each file's existence can be
    // checked against the keys deleted so far.
    std::map<juce::String, juce::File> files {
        { "voice-1", addLibraryFile ("voice-1", "voice 1.wav", "one") },
        { "42", addLibraryFile ("42", "42.wav", "forty-two") },
        { unicodeKey, addLibraryFile (unicodeKey.toStdString(), utf8 ("Gr\xc3\xbc\xc3\x9f" "e/\xc3\xbc 1.wav"), "three") },
        { "kept", addLibraryFile ("kept", "kept.wav", "kept") },
    };

    // This row names a path where no file was ever created.
    library.setValue ("no file", home.getLibraryFolder().getChildFile ("no file.wav").getFullPathName().toStdString());

    // The cases run in order and depend on each other. "VOICE-1" shows that keys must match
    // exactly. The second "voice-1" finds its file already gone. The number 42 reaches the row
    // "42". An unknown key, a row without a file, an empty key and no arguments delete nothing.
    const struct
    {
        juce::Array<juce::var> params;
        const char* deletes; // the key whose file goes, if any
    } cases[] = {
        { args ({ "VOICE-1" }), nullptr },
        { args ({ "voice-1" }), "voice-1" },
        { args ({ "voice-1" }), nullptr },
        { args ({ 42 }), "42" },
        { args ({ unicodeKey }), "\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87-\xc3\xbc" },
        { args ({ "unknown" }), nullptr },
        { args ({ "no file" }), nullptr },
        { args ({ "" }), nullptr },
        { {}, nullptr },
    };

    // Grows as cases delete files. Every file whose key is not in it must still exist after each
    // call, so a call that removes an extra file fails at that step.
    std::set<juce::String> deleted;
    int id = 1;

    for (const auto& c : cases)
    {
        // The arguments, as JSON, are shown with any failure in this iteration.
        SCOPED_TRACE (juce::JSON::toString (juce::var (c.params), true).toStdString());

        ASSERT_TRUE (bridge->run (PageBridge::callScript ("deleteFile", c.params, id)));
        ASSERT_TRUE (bridge->waitForAnswers ({ id }));

        const auto answer = bridge->getAnswers().at (id);
        EXPECT_EQ (answer.count, 1);
        // Every case answers void: a deletion, a miss and a call without arguments look the same
        // to the page.
        EXPECT_TRUE (answer.result.isVoid()) << answer.result.toString();

        // Converted with utf8 so that the escaped key equals its key in files.
        if (c.deletes != nullptr)
            deleted.insert (utf8 (c.deletes));

        for (const auto& [key, file] : files)
            EXPECT_EQ (file.existsAsFile(), deleted.count (key) == 0) << key;

        // Each call gets a fresh id, so waiting for one id cannot pick up an earlier answer.
        ++id;
    }

    // The rows stay; only the files went.
    for (const auto& [key, file] : files)
        EXPECT_EQ (library.getValue (key.toStdString()), file.getFullPathName().toStdString()) << key;

    // After the deletions only "kept" has a file on disk. The "no file" row never had one.
    ASSERT_TRUE (bridge->run (PageBridge::callScript ("getFilesOnDisk", {}, 100)));
    ASSERT_TRUE (bridge->waitForAnswers ({ 100 }));
    EXPECT_EQ (listOf (bridge->getAnswers().at (100).result), juce::StringArray ("kept"));
}

//==============================================================================
TEST_F (LibraryFunctionTest, dragStartOffersExactlyTheStoredFileForCopying)
{
    X11DropTarget target;
    // Every drag test needs an X display with XTest and stops here without one.
    ASSERT_TRUE (target.isReady()) << "no X display with XTest";

    const auto unicodeKey = utf8 ("\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87-\xc3\xbc");
    const auto voice = addLibraryFile ("voice-1", "voice 1.wav", "one");
    const auto numbered = addLibraryFile ("42", "42.wav", "forty-two");
    // The name holds spaces, '&', '#', '%', '?' and '+'. pathOfFileUri refuses the unescaped forms
    // of some of these, so the drag has to escape them for the comparison to pass.
    const auto special = addLibraryFile ("special", utf8 ("Gr\xc3\xbc\xc3\x9f" "e & Co/\xc3\xbc 1 (#%?+).wav"), "three");
    const auto unicode = addLibraryFile (unicodeKey.toStdString(), "unicode.wav", "four");
    const auto removed = addLibraryFile ("removed", "removed.wav", "removed");

    // Deleted through the page: the row stays, and a drag still names the path.
    ASSERT_TRUE (bridge->run (PageBridge::callScript ("deleteFile", args ({ "removed" }), 1)));
    ASSERT_TRUE (bridge->waitForAnswers ({ 1 }));
    // The file is gone but its row stays. The last case expects the drag to name this path anyway.
    ASSERT_FALSE (removed.exists());

    // "logged" is the identifier the log must show. "dragged" is the file whose path the single
    // URI must decode to. "direct" calls the editor's handler directly instead of raising the
    // event from the page.
    const struct
    {
        juce::var payload;
        juce::String logged;
        juce::File dragged;
        bool direct = false;
    } cases[] = {
        // Handed over directly, first, while no drag has run: nothing in
        // between would give the editor time to see a previous drop finish.
        { object ({ { "fileId", unicodeKey } }), unicodeKey, unicode, true },
        { object ({ { "fileId", "voice-1" } }), "voice-1", voice },
        { object ({ { "fileId", 42 } }), "42", numbered },
        { object ({ { "fileId", "special" }, { "other", "ignored" } }), "special", special },
        { object ({ { "fileId", "removed" } }), "removed", removed },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.logged.toStdString());

        // Captures standard output until stop, so each case's log is checked on its own.
        StdoutCapture output;

        // The user holds the button, as the page's handle asks of a drag.
        target.pressButton();

        if (c.direct)
            editor().handleDragStart (c.payload);
        else
            ASSERT_TRUE (bridge->run (PageBridge::raiseScript ("dragStart", c.payload)));

        // Yields an empty optional when no drop arrives.
        const auto drop = target.receiveDrop();
        const auto log = output.stop();

        ASSERT_TRUE (drop.has_value()) << "no drag reached the drop target";

        // The identifier is logged, never the path.
        EXPECT_EQ (log, "Drag started on file id: " + c.logged + "\n");

        // The loop below passes on an empty list, so this line is what requires at least one type.
        EXPECT_FALSE (drop->offeredTypes.isEmpty());

        for (const auto& type : drop->offeredTypes)
            EXPECT_EQ (type, "text/uri-list");

        // Each drag offers its own type once, however many drags came before.
        EXPECT_EQ (drop->typeList.joinIntoString (" "), "text/uri-list");

        // Likewise, this requires at least one action before the loop checks each one.
        EXPECT_FALSE (drop->offeredActions.isEmpty());

        for (const auto& action : drop->offeredActions)
            EXPECT_EQ (action, "XdndActionCopy");

        // Splitting on either CR or LF leaves an empty token between the two, so only non-empty
        // entries are counted.
        const auto entries = juce::StringArray::fromTokens (drop->data, "\r\n", {});
        juce::StringArray nonEmpty;

        for (const auto& entry : entries)
            if (entry.isNotEmpty())
                nonEmpty.add (entry);

        ASSERT_EQ (nonEmpty.size(), 1) << drop->data;
        // Decoding the URI here, rather than trusting the editor, shows that escaping and UTF-8
        // round-trip to the exact path.
        EXPECT_EQ (pathOfFileUri (nonEmpty[0]), c.dragged.getFullPathName()) << nonEmpty[0];

        // The next case presses the button again, so this drag must be over first.
        ASSERT_TRUE (target.waitUntilDragEnded()) << "the drag never ended";
    }

    // A drop copies: the library keeps its files.
    EXPECT_TRUE (voice.existsAsFile());
    // "removed" is not checked because it was deleted before the drags.
    EXPECT_TRUE (numbered.existsAsFile());
    EXPECT_TRUE (special.existsAsFile());
    EXPECT_TRUE (unicode.existsAsFile());

    // The deleteFile call (id 1) and this round trip account for both "__juce__complete" events,
    // so the drags added none.
    ASSERT_TRUE (bridge->roundTrip (100));
    EXPECT_EQ (bridge->getEventsReceived(), juce::StringArray ("__juce__complete", "__juce__complete"))
        << "a drag sends nothing to the page";
}

TEST_F (LibraryFunctionTest, dragStartWithoutAKnownIdentifierLogsAndStartsNothing)
{
    X11DropTarget target;
    ASSERT_TRUE (target.isReady()) << "no X display with XTest";

    // This key exists, so the cases below fail because of the payload's shape, not a missing file.
    addLibraryFile ("known", "known.wav", "known");

    // The property must be exactly "fileId". Payloads that are not objects, including the number
    // 7, log an empty identifier. "unknown" is the only case that reads an identifier.
    const struct
    {
        juce::var payload;
        juce::String id;
    } cases[] = {
        { object ({}), "" },
        { object ({ { "FileId", "known" } }), "" },
        { object ({ { "fileid", "known" } }), "" },
        { object ({ { "fileId", "" } }), "" },
        { juce::var ("known"), "" },
        { juce::var (juce::Array<juce::var> { "known" }), "" },
        { juce::var (7), "" },
        { juce::var(), "" },
        { object ({ { "fileId", "unknown" } }), "unknown" },
    };

    int id = 1;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::JSON::toString (c.payload, true).toStdString());

        // Claimed before each case so that a drag started by an earlier case cannot count for this
        // one.
        target.claimDragSelection();
        ASSERT_FALSE (target.sawDragActivity());

        StdoutCapture output;
        // No button is held here, so "Key not found" in the log is what shows that the lookup, and
        // not the button, stopped the drag.
        ASSERT_TRUE (bridge->run (PageBridge::raiseScript ("dragStart", c.payload)));
        // The answer to this round trip comes after the raised event, so the log is complete
        // before stop.
        ASSERT_TRUE (bridge->roundTrip (id));
        const auto log = output.stop();

        // Three lines: the identifier as read, the failed lookup, then the error naming the same
        // identifier.
        EXPECT_EQ (log, "Drag started on file id: " + c.id + "\n"
                        "Key not found\n"
                        "ERROR: trying to drag a non existing file id " + c.id + "\n");
        EXPECT_FALSE (target.sawDragActivity());
        ++id;
    }

    // Only the round trips were answered, one per case; dragStart itself sends nothing back.
    EXPECT_EQ (bridge->getEventsReceived().size(), id - 1) << "only the round trips were answered";

    // The same watch sees a drag that does start.
    target.claimDragSelection();
    // With the button held, a known key must produce a drop, which shows that this watch does
    // detect drags.
    target.pressButton();
    ASSERT_TRUE (bridge->run (PageBridge::raiseScript ("dragStart", object ({ { "fileId", "known" } }))));
    EXPECT_TRUE (target.receiveDrop().has_value());
}

TEST_F (LibraryFunctionTest, dragStartWithTheButtonUpStartsNoDragAndLeavesThePointerFree)
{
    X11DropTarget target;
    ASSERT_TRUE (target.isReady()) << "no X display with XTest";

    // The key exists, so only the released button should keep the drag from starting.
    addLibraryFile ("known", "known.wav", "known");

    // The button was released before the editor could start the drag (the
    // page's event comes late): no drag may take the pointer then, or the
    // next click anywhere would drop the file there.
    for (const auto direct : { true, false })
    {
        SCOPED_TRACE (direct ? "handed over directly" : "raised by the page");

        target.claimDragSelection();
        ASSERT_FALSE (target.sawDragActivity());
        // Each pass starts with the pointer free, so the check at the end reflects only this pass.
        ASSERT_TRUE (target.isPointerFree());

        StdoutCapture output;
        const auto payload = object ({ { "fileId", "known" } });

        if (direct)
            editor().handleDragStart (payload);
        else
            ASSERT_TRUE (bridge->run (PageBridge::raiseScript ("dragStart", payload)));

        // The first pass uses id 1 and the second id 2, so the two round trips never share an id.
        ASSERT_TRUE (bridge->roundTrip (direct ? 1 : 2));
        MessageLoop::runFor (400); // longer than a drag waits for the pointer
        // The identifier is found, so no error follows, yet nothing may start while the button is
        // up.
        EXPECT_EQ (output.stop(), "Drag started on file id: known\n");

        EXPECT_TRUE (target.isPointerFree());
        EXPECT_FALSE (target.sawDragActivity());
    }

    // A drag with the button held still starts right after.
    target.pressButton();
    // This drag must succeed even after two refused drags.
    ASSERT_TRUE (bridge->run (PageBridge::raiseScript ("dragStart", object ({ { "fileId", "known" } }))));
    EXPECT_TRUE (target.receiveDrop().has_value());
}

//==============================================================================
/** A file outside the library, a page that reaches for it in every way it
    can, and links inside the library that lead out of it.
*/
class LibraryConfinementTest : public BridgeFixture
{
protected:
    void SetUp() override
    {
        // The base set-up runs first, because everything below uses home, library and the library
        // folder.
        BridgeFixture::SetUp();

        // The secret lies outside the library. Every test here ends by checking its contents are
        // unchanged.
        ASSERT_TRUE (secret.replaceWithText (secretText));
        // "out.wav" inside the library is a link to the secret.
        ASSERT_TRUE (secret.createSymbolicLink (libraryFolder.getChildFile ("out.wav"), true));
        // The folder link "outside" leads to the home folder, so library/outside/secret.txt names
        // the secret.
        ASSERT_TRUE (home.getFolder().createSymbolicLink (libraryFolder.getChildFile ("outside"), true));
        inside = addLibraryFile ("inside", "inside.wav", "in");
        addLibraryFile ("nested", "sub/nested.wav", "ne");
        // "alias.wav" links to a file that is itself inside, so reading through it must still
        // work.
        ASSERT_TRUE (inside.createSymbolicLink (libraryFolder.getChildFile ("alias.wav"), true));

        // Rows that an older build or another program may have written.
        library.setValue ("row-outside", secret.getFullPathName().toStdString());
        // A path that starts with "~/" rather than an absolute path.
        library.setValue ("row-tilde", "~/" + secret.getFileName().toStdString());
        // Climbs three levels out of the library folder by text alone.
        library.setValue ("row-dotdot", (libraryFolder.getFullPathName() + "/../../../" + secret.getFileName()).toStdString());
        library.setValue ("row-link", libraryFolder.getChildFile ("out.wav").getFullPathName().toStdString());
        library.setValue ("row-folder-link", libraryFolder.getChildFile ("outside/" + secret.getFileName()).getFullPathName().toStdString());
    }

    void expectSecretUntouched()
    {
        EXPECT_TRUE (secret.existsAsFile());
        EXPECT_EQ (secret.loadFileAsString(), secretText);
    }

    static constexpr const char* secretText = "not for the page";
    // The five rows written in SetUp, shared by the deletion and drag tests.
    static constexpr const char* outsideRows[] = { "row-outside", "row-tilde", "row-dotdot", "row-link", "row-folder-link" };

    const juce::File libraryFolder = home.getLibraryFolder();
    const juce::File secret = home.getFolder().getChildFile ("secret.txt");
    juce::File inside;
};

TEST_F (LibraryConfinementTest, readsAnswerOnlyFilesInsideTheLibrary)
{
    const auto folder = libraryFolder.getFullPathName();
    // Used after "~/" and as a bare relative path, both of which must be refused.
    const auto fromHome = libraryFolder.getRelativePathFrom (home.getFolder());
    // The contents "in" as bytes: 'i' is 105 and 'n' is 110.
    const auto inBytes = "[105, 110]";
    const auto neBytes = "[110, 101]";

    // Relative text must not resolve against the working directory either.
    const auto current = juce::File::getCurrentWorkingDirectory();
    // With home as the working directory, fromHome + "/inside.wav" would open the real file if
    // relative text were resolved, yet the case expects [].
    home.getFolder().setAsCurrentWorkingDirectory();

    // A refusal answers [], exactly like a missing file, so the page cannot tell one from the
    // other.
    const struct
    {
        const char* function;
        juce::String argument;
        const char* answer;
    } cases[] = {
        { "getFileBinaryFromPath", secret.getFullPathName(), "[]" },
        { "getFileBinaryFromPath", "~/" + secret.getFileName(), "[]" },
        { "getFileBinaryFromPath", "~/" + fromHome + "/inside.wav", "[]" },
        { "getFileBinaryFromPath", folder + "/../../../" + secret.getFileName(), "[]" },
        { "getFileBinaryFromPath", folder + "/sub/../../../../" + secret.getFileName(), "[]" },
        { "getFileBinaryFromPath", fromHome + "/inside.wav", "[]" },
        { "getFileBinaryFromPath", "secret.txt", "[]" },
        { "getFileBinaryFromPath", folder, "[]" },
        { "getFileBinaryFromPath", folder + "/", "[]" },
        { "getFileBinaryFromPath", folder + "/sub", "[]" },
        { "getFileBinaryFromPath", folder + "/inside.wav/..", "[]" },
        { "getFileBinaryFromPath", folder + "/missing.wav", "[]" },
        { "getFileBinaryFromPath", folder + "/out.wav", "[]" },
        { "getFileBinaryFromPath", folder + "/outside/" + secret.getFileName(), "[]" },
        { "getFileBinaryFromPath", "file://" + folder + "/inside.wav", "[]" },
        { "getFileBinaryFromPath", "/proc/self/environ", "[]" },
        { "getFileBinaryFromPath", "", "[]" },

        // Inside once "." and ".." are resolved, or through a link that stays inside.
        { "getFileBinaryFromPath", folder + "/inside.wav", inBytes },
        { "getFileBinaryFromPath", folder + "/sub/../inside.wav", inBytes },
        { "getFileBinaryFromPath", folder + "/./sub/./nested.wav", neBytes },
        { "getFileBinaryFromPath", folder + "/../" + libraryFolder.getFileName() + "/inside.wav", inBytes },
        { "getFileBinaryFromPath", folder + "/alias.wav", inBytes },

        { "getFileBinary", "row-outside", "[]" },
        { "getFileBinary", "row-tilde", "[]" },
        { "getFileBinary", "row-dotdot", "[]" },
        { "getFileBinary", "row-link", "[]" },
        { "getFileBinary", "row-folder-link", "[]" },
        { "getFileBinary", "inside", inBytes },
    };

    // One at a time: a read that replaces a running one cuts that one short.
    int id = 1;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.function) + " " + c.argument);

        ASSERT_TRUE (bridge->run (PageBridge::callScript (c.function, args ({ c.argument }), id)));
        ASSERT_TRUE (bridge->waitForAnswers ({ id }));

        // The id is taken before it is increased, so the next case uses a new one.
        const auto answer = bridge->getAnswers().at (id++);
        EXPECT_EQ (answer.count, 1);
        EXPECT_TRUE (answer.result.isArray());
        // Only the start is shown: a failure must not spill a file into the log.
        const auto bytes = juce::JSON::toString (answer.result, true);
        // The whole text is compared, but only its first 40 characters go into the failure
        // message.
        EXPECT_TRUE (bytes == c.answer) << bytes.substring (0, 40);
    }

    current.setAsCurrentWorkingDirectory();
    expectSecretUntouched();
}

TEST_F (LibraryConfinementTest, rowsPointingOutsideDeleteNothing)
{
    int id = 1;

    for (const auto* key : outsideRows)
    {
        SCOPED_TRACE (key);
        // Each call passes the row's key, so deleteFile looks up a path that leads outside.
        ASSERT_TRUE (bridge->run (PageBridge::callScript ("deleteFile", args ({ key }), id)));
        ASSERT_TRUE (bridge->waitForAnswers ({ id }));
        EXPECT_TRUE (bridge->getAnswers().at (id++).result.isVoid());

        expectSecretUntouched();
        // Neither link may be removed, even though both lie inside the library.
        EXPECT_TRUE (libraryFolder.getChildFile ("out.wav").isSymbolicLink());
        EXPECT_TRUE (libraryFolder.getChildFile ("outside").isSymbolicLink());
    }

    // The rule takes nothing from a file that does lie inside.
    ASSERT_TRUE (bridge->run (PageBridge::callScript ("deleteFile", args ({ "inside" }), id)));
    ASSERT_TRUE (bridge->waitForAnswers ({ id }));
    EXPECT_FALSE (inside.exists());
}

TEST_F (LibraryConfinementTest, rowsPointingOutsideDragNothing)
{
    X11DropTarget target;
    ASSERT_TRUE (target.isReady()) << "no X display with XTest";

    int id = 1;

    for (const auto* key : outsideRows)
    {
        SCOPED_TRACE (key);

        target.claimDragSelection();
        StdoutCapture output;
        // The button is not held, which is enough here because the log shows the row was refused.
        ASSERT_TRUE (bridge->run (PageBridge::raiseScript ("dragStart", object ({ { "fileId", key } }))));
        ASSERT_TRUE (bridge->roundTrip (id++));
        const auto log = output.stop();

        // Two lines with no "Key not found": the row exists, but its path is refused.
        EXPECT_EQ (log, "Drag started on file id: " + juce::String (key) + "\n"
                        "ERROR: trying to drag a non existing file id " + juce::String (key) + "\n");
        EXPECT_FALSE (target.sawDragActivity());
    }

    expectSecretUntouched();

    // The same watch sees a drag of a file inside the library.
    target.claimDragSelection();
    // With the button held, a row inside the library must produce a drop naming inside.wav.
    target.pressButton();
    ASSERT_TRUE (bridge->run (PageBridge::raiseScript ("dragStart", object ({ { "fileId", "inside" } }))));
    const auto drop = target.receiveDrop();
    ASSERT_TRUE (drop.has_value());
    EXPECT_TRUE (drop->data.contains ("inside.wav")) << drop->data;
}
