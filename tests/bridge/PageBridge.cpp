/*
 * Drives the editor from inside its own page. install() evaluates a script that wraps
 * backend.emitByBackend to log every event id the editor sends, and tallies each
 * "__juce__complete" answer by promise id into window.__bridge. callScript and raiseScript only
 * build script text, and run() evaluates that text through the harness. Each reader fetches the
 * whole record as JSON through readRecord and keeps one part of it, so install() must have run in
 * the current document before any reader returns data. waitForAnswers and roundTrip poll these
 * readers while the message loop is pumped.
 */
#include "PageBridge.h"

#include "support/MessageLoop.h"

namespace
{
    // Wraps the backend's entry point for everything the editor sends, so that
    // events other than answers are seen too.
    constexpr auto recorderScript = R"((() => {
  if (window.__bridge !== undefined)
    return true;

  const backend = window.__JUCE__.backend;
  const bridge = { answers: {}, order: [], events: [] };

  const emitByBackend = backend.emitByBackend.bind (backend);
  backend.emitByBackend = (eventId, json) => {
    bridge.events.push (eventId);
    emitByBackend (eventId, json);
  };

  backend.addEventListener ("__juce__complete", (message) => {
    const entry = bridge.answers[message.promiseId] || { count: 0, result: null };
    entry.count += 1;
    entry.result = message.result === undefined ? null : message.result;
    bridge.answers[message.promiseId] = entry;
    bridge.order.push (message.promiseId);
  });

  window.__bridge = bridge;
  return true;
})())";

    // Scripts stay within ASCII: JUCE's Linux web view loses every message
    // between editor and page that holds other characters.
    juce::String toJson (const juce::var& value)
    {
        // Single-line output keeps each built call on one line of script, and ASCII encoding
        // escapes every other character, so a non-ASCII parameter still travels as plain ASCII
        // text.
        return juce::JSON::toString (value, juce::JSON::FormatOptions{}.withSpacing (juce::JSON::Spacing::singleLine)
                                                                       .withEncoding (juce::JSON::Encoding::ascii));
    }
}

//==============================================================================
PageBridge::PageBridge (EditorHarness& harnessToUse)
    : harness (harnessToUse)
{
}

bool PageBridge::install()
{
    // The recorder script also returns true when window.__bridge already exists, so a second
    // install in the same document succeeds without resetting what was recorded.
    const auto result = harness.evaluate (recorderScript);
    return result.has_value() && static_cast<bool> (*result);
}

juce::String PageBridge::callScript (const juce::String& name, const juce::Array<juce::var>& params, int resultId)
{
    // For example, callScript ("getPluginVersion", {}, 1) yields an emitEvent of "__juce__invoke"
    // with name "getPluginVersion", an empty params array and resultId 1, followed by a newline,
    // so several calls can be concatenated into one script.
    return "window.__JUCE__.backend.emitEvent (\"__juce__invoke\", { name: " + toJson (name)
         + ", params: " + toJson (juce::var (params))
         + ", resultId: " + juce::String (resultId) + " });\n";
}

juce::String PageBridge::raiseScript (const juce::String& eventId, const juce::var& payload)
{
    return "window.__JUCE__.backend.emitEvent (" + toJson (eventId) + ", " + toJson (payload) + ");\n";
}

bool PageBridge::run (const juce::String& script)
{
    // Appending "true" makes the script's completion value true whatever its last statement
    // yields, so a false result means the evaluation itself failed.
    const auto result = harness.evaluate (script + "\ntrue");
    return result.has_value() && static_cast<bool> (*result);
}

std::optional<juce::var> PageBridge::readRecord()
{
    // Without a recorder in this document, JSON.stringify returns undefined rather than a string,
    // and the check below turns that into nullopt.
    const auto text = harness.evaluate ("JSON.stringify (window.__bridge)");

    if (! text.has_value() || ! text->isString())
        return std::nullopt;

    return juce::JSON::parse (text->toString());
}

std::map<int, PageBridge::Answer> PageBridge::getAnswers()
{
    std::map<int, Answer> answers;

    // Object keys arrive as strings such as "3", which getIntValue turns into id 3; a missing
    // count reads as 0 and a missing result as a void var.
    if (const auto record = readRecord())
        if (auto* object = record->getProperty ("answers", {}).getDynamicObject())
            for (const auto& property : object->getProperties())
                answers[property.name.toString().getIntValue()] = { (int) property.value.getProperty ("count", 0),
                                                                     property.value.getProperty ("result", {}) };

    return answers;
}

std::vector<int> PageBridge::getArrivalOrder()
{
    std::vector<int> order;

    if (const auto record = readRecord())
        if (const auto* ids = record->getProperty ("order", {}).getArray())
            for (const auto& id : *ids)
                order.push_back ((int) id);

    return order;
}

juce::StringArray PageBridge::getEventsReceived()
{
    juce::StringArray events;

    if (const auto record = readRecord())
        if (const auto* ids = record->getProperty ("events", {}).getArray())
            for (const auto& id : *ids)
                events.add (id.toString());

    return events;
}

bool PageBridge::waitForAnswers (const std::vector<int>& resultIds, int timeoutMilliseconds)
{
    // Every poll re-reads the whole record from the page; an empty id list is satisfied on the
    // first check.
    return MessageLoop::runUntil ([&]
    {
        const auto answers = getAnswers();

        for (const auto id : resultIds)
            if (answers.count (id) == 0)
                return false;

        return true;
    }, timeoutMilliseconds);
}

bool PageBridge::roundTrip (int resultId)
{
    // Any function the editor answers would serve; this one takes no parameters and is answered on
    // the message thread.
    return run (callScript ("getPluginVersion", {}, resultId)) && waitForAnswers ({ resultId });
}
