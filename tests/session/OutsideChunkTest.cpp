// Chunks from outside: crafted documents the screen must refuse in every spelling, valid ones
// with text beyond ASCII, and numbers that are not finite.

#include "params/KorvalParameters.h"
#include "plugin/KorvalAudioProcessor.h"
#include "session/ChunkProbes.h"
#include "session/ProjectFile.h"
#include "session/StateArchive.h"
#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <regex>
#include <string>
#include <thread>

namespace
{
using ChunkProbes::documentOf;
using ChunkProbes::sessionOf;
using ChunkProbes::zipChunk;

// Concatenates piece the given number of times; zero or fewer gives an empty string.
std::string repeated (const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

/** The framework's binary XML form: "VC2!", the byte count, the text and its terminating zero. */
juce::MemoryBlock legacyChunk (const std::string& text)
{
    // The byte count includes the terminating zero, so the text "<a/>" is stored with count 5
    // followed by five bytes.
    juce::MemoryOutputStream out;
    out.writeInt ((int) StateArchive::legacyMagic);
    out.writeInt ((int) text.size() + 1);
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

/** A prepared processor whose project differs from a fresh one's. */
void makeProject (KorvalAudioProcessor& processor)
{
    auto& model = processor.getModel();
    // Three tapes added, a tape name with multi-byte UTF-8 characters, bus 4 on tape 2 and tape
    // 1's feedback at 0.75: each is a value a restore could visibly change.
    model.presentMask.store (0b0111);
    model.userTapeNames[0] = juce::String::fromUTF8 ("Dr\xc3\xbcms \xf0\x9f\xa5\x81");
    model.tapeSettings[2].bus = 4;
    auto* feedback = processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (1, "feedback"));
    // Set through setValueNotifyingHost, the way a host or editor would change it.
    feedback->setValueNotifyingHost (0.75f);
}

const std::string xmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const std::string overlongOpen = "\xc0\xbc"; // '<' as a lenient UTF-8 reader decodes it
} // namespace

TEST (OutsideChunks, CraftedDocumentsAreRefusedInBothFormsWithTheSessionAsItWas)
{
    KorvalAudioProcessor processor;
    ChunkProbes::prepareLight (processor);
    makeProject (processor);

    // The project's own document and settings tree, each with a DOCTYPE whose entity would
    // set tape 1's feedback to 0.123, spelled with the overlong '<'.
    const auto entity = overlongOpen + "!ENTITY s \"0.123\">]>";
    // Captures everything up to the opening quote of the feedback value. The replacement keeps the
    // id and swaps only the value for the entity reference.
    const std::regex feedbackValue ("(id=\"krv\\.eng1\\.feedback\" value=\")[^\"]*\"");
    auto withEntity = [&] (const std::string& document, const char* root)
    {
        auto text = std::regex_replace (document, feedbackValue, "$1&s;\"");
        // Inserts the DOCTYPE, opened with the overlong '<', just before the root's first opening
        // tag. The root must occur in the text, since find returning npos would make replace throw
        // std::out_of_range.
        return text.replace (text.find ("<" + std::string (root)), 0, overlongOpen + "!DOCTYPE " + root + " [" + entity);
    };
    const auto document = documentOf (processor);
    // The settings tree alone, with root krv_state, as the binary XML form carries it.
    const auto settings = processor.buildSettingsTree().toXmlString().toStdString();

    struct Case
    {
        const char* name;
        juce::MemoryBlock chunk;
    };
    // The first document opens 30000 elements, each with the overlong '<'. The second puts 30000
    // opening tags inside a quote that follows the tag name a without an attribute name.
    const auto overlongNesting = xmlDeclaration + repeated (overlongOpen + "a>", 30000);
    const auto quotedNesting = "<ZarnProject sampleRate=\"48000\"><a \"" + repeated ("<b>", 30000) + "\"/></ZarnProject>";
    // Each label names the form: zipChunk gives the project archive and legacyChunk the
    // framework's binary XML.
    const Case cases[] = {
        { "overlong nesting, ZIP", zipChunk (overlongNesting) },
        { "overlong nesting, binary XML", legacyChunk (overlongNesting) },
        { "overlong DOCTYPE, ZIP", zipChunk (withEntity (document, "ZarnProject")) },
        { "overlong DOCTYPE, binary XML", legacyChunk (withEntity (settings, "krv_state")) },
        { "nesting inside a tag, ZIP", zipChunk (quotedNesting) },
        { "a flood of references, binary XML",
          legacyChunk ("<krv_state><PARAM id=\"x\" value=\"" + repeated ("&lt;", 200000) + "\"/></krv_state>") },
    };

    // Every case is compared with this one snapshot, so a change left by any refused case shows at
    // once and in every later case.
    const auto before = sessionOf (processor);
    for (const auto& c : cases)
    {
        processor.setStateInformation (c.chunk.getData(), (int) c.chunk.getSize());
        EXPECT_EQ (sessionOf (processor), before) << c.name;
    }

    // The project's own document, with one change, still loads.
    const auto valid = zipChunk (std::regex_replace (document, std::regex ("bus2=\"4\""), "bus2=\"6\""));
    processor.setStateInformation (valid.getData(), (int) valid.getSize());
    EXPECT_EQ (processor.getModel().tapeSettings[2].bus, 6);
    processor.releaseResources();
}

TEST (OutsideChunks, TextBeyondAsciiRestoresInBothForms)
{
    // Each string holds multi-byte UTF-8 sequences, so both chunk forms must carry text beyond
    // ASCII without loss.
    const auto name = juce::String::fromUTF8 ("Dr\xc3\xbcms \xf0\x9f\xa5\x81");
    const auto groupName = juce::String::fromUTF8 ("Gr\xc3\xbcppe \xe2\x82\xac");
    const auto alias = juce::String::fromUTF8 ("k\xc3\xa9ys");

    KorvalAudioProcessor source;
    makeProject (source);
    auto& groups = source.getModel().groups;
    const auto group = groups.add();
    ASSERT_TRUE (group.has_value());
    ASSERT_TRUE (groups.rename (*group, groupName));
    // The alias is changed on a copy of the config and applied back, so the source's OSC server
    // holds it when the state is saved.
    auto config = source.getOscServer().getConfig();
    config.aliases[2] = alias;
    source.getOscServer().applyConfig (config);

    juce::MemoryBlock zip;
    source.getStateInformation (zip);
    juce::MemoryBlock legacy;
    // The legacy chunk is the binary form of the settings tree alone, so the tape name, group name
    // and alias must survive in that tree without the project document around it.
    juce::AudioProcessor::copyXmlToBinary (*source.buildSettingsTree().createXml(), legacy);

    for (const auto* chunk : { &zip, &legacy })
    {
        // A fresh processor for each form, so the second form can't pass on values left by the
        // first.
        KorvalAudioProcessor target;
        target.setStateInformation (chunk->getData(), (int) chunk->getSize());
        const auto form = chunk == &zip ? "ZIP" : "binary XML";
        EXPECT_EQ (target.getModel().userTapeNames[0], name) << form;
        ASSERT_EQ (target.getModel().groups.groups.size(), 1u) << form;
        EXPECT_EQ (target.getModel().groups.groups[0].name, groupName) << form;
        EXPECT_EQ (target.getOscServer().getConfig().aliases[2], alias) << form;
    }
}

//==============================================================================
namespace
{
/** A number as a project may hold it, and what a parameter's normalised value must then be
    (a negative expectation: its default). */
struct NonFinite
{
    const char* text;
    float normalised;
};

// Lets gtest print a case as its text in failure messages.
std::ostream& operator<< (std::ostream& out, const NonFinite& c)
{
    return out << c.text;
}

class NonFiniteValues : public testing::TestWithParam<NonFinite>
{
protected:
    /** The project of makeProject with every parameter value and every threshold replaced by
        the text. */
    static juce::MemoryBlock chunkWith (const char* text)
    {
        // Every tape takes its threshold override and one group is added before the tree is built.
        // That group is the first child of Groups, which is edited below.
        KorvalAudioProcessor source;
        makeProject (source);
        auto& model = source.getModel();
        for (auto& settings : model.tapeSettings)
            settings.thresholdOverride = true;
        EXPECT_TRUE (model.groups.add().has_value());

        auto settings = source.buildSettingsTree();
        // Iterating a ValueTree visits its direct children only, so only PARAM nodes directly
        // under the settings root take the text.
        for (auto node : settings)
            if (node.hasType ("PARAM"))
                node.setProperty ("value", text, nullptr);
        auto loops = settings.getChildWithName ("Loops");
        // Four tapes, so thresholdDb0 to thresholdDb3 on the Loops node.
        for (int tape = 0; tape < 4; ++tape)
            loops.setProperty ("thresholdDb" + juce::String (tape), text, nullptr);
        settings.getChildWithName ("Groups").getChild (0).setProperty ("thresholdDb", text, nullptr);

        // Wrapped as a full project record with the source's session tree, so the chunk is written
        // by the same writeStateChunk a save uses.
        ProjectFile::Data record;
        record.settings = settings;
        record.session = source.getSession().buildSessionTree();
        juce::MemoryBlock chunk;
        juce::MemoryOutputStream out (chunk, false);
        EXPECT_TRUE (ProjectFile::writeStateChunk (record, out).wasOk());
        return chunk;
    }

    /** Every parameter a project restores: not the user's preferences, not the momentary ones. */
    static std::vector<juce::RangedAudioParameter*> projectParameters (KorvalAudioProcessor& processor)
    {
        // A throwaway tree filled by resetMomentaryParams serves as the list of momentary ids to
        // leave out.
        juce::ValueTree momentary (SessionState::parameterStateType);
        resetMomentaryParams (momentary);

        std::vector<juce::RangedAudioParameter*> parameters;
        for (auto* p : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                if (! isGlobalParameterId (ranged->getParameterID())
                    && ! momentary.getChildWithProperty ("id", ranged->getParameterID()).isValid())
                    parameters.push_back (ranged);
        return parameters;
    }

    void expectRestored (KorvalAudioProcessor& processor, const char* how)
    {
        const auto parameters = projectParameters (processor);
        // More than 30 parameters must remain, so the loop can't pass by checking nothing.
        ASSERT_GT (parameters.size(), 30u);
        for (auto* p : parameters)
        {
            const auto expected = GetParam().normalised < 0.0f ? p->getDefaultValue() : GetParam().normalised;
            // Exact equality: a restored value must be exactly the default or the clamped end of
            // the range, not merely close to it.
            EXPECT_EQ (p->getValue(), expected) << how << ": " << p->getParameterID();
        }
    }
};
} // namespace

TEST_P (NonFiniteValues, RestoreAsTheDefaultOrTheClampAndSaveAsFiniteText)
{
    const auto chunk = chunkWith (GetParam().text);

    KorvalAudioProcessor processor;
    ChunkProbes::prepareLight (processor);
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    expectRestored (processor, "message thread");

    const auto& model = processor.getModel();
    for (const auto& settings : model.tapeSettings)
        EXPECT_EQ (settings.thresholdDb, TapeGroups::defaultThresholdDb);
    ASSERT_EQ (model.groups.groups.size(), 1u);
    EXPECT_EQ (model.groups.groups[0].thresholdDb, TapeGroups::defaultThresholdDb);

    // Saved again, every number of the settings is finite text.
    const auto saved = juce::parseXML (documentOf (processor));
    ASSERT_NE (saved, nullptr);
    int numbers = 0;
    std::function<void (const juce::XmlElement&)> visit = [&] (const juce::XmlElement& e)
    {
        for (int i = 0; i < e.getNumAttributes(); ++i)
            if (e.getAttributeName (i) == "value" || e.getAttributeName (i).startsWith ("thresholdDb"))
            {
                ++numbers;
                EXPECT_TRUE (std::isfinite (e.getAttributeValue (i).getDoubleValue())) << e.getAttributeValue (i);
            }
        for (auto* child : e.getChildIterator())
            visit (*child);
    };
    visit (*saved);
    // More than 60 such numbers, so the finiteness check covers the bulk of the document.
    EXPECT_GT (numbers, 60);

    // From a host's thread the parameters are set at once, before the message thread loads.
    KorvalAudioProcessor other;
    ChunkProbes::prepareLight (other);
    // The same chunk, restored on a thread other than the message thread, must already have set
    // the parameters when setStateInformation returns.
    std::thread host ([&]
                      { other.setStateInformation (chunk.getData(), (int) chunk.getSize()); });
    host.join();
    expectRestored (other, "host thread");
    other.releaseResources();
    processor.releaseResources();
}

// nan gives the default, inf and 1e309 clamp to the top of the range and -inf clamps to the
// bottom; 1e309 overflows a double and so reads as infinity. The name generator prefixes "minus"
// so that -inf gets a name apart from inf.
INSTANTIATE_TEST_SUITE_P (Texts, NonFiniteValues,
                          testing::Values (NonFinite { "nan", -1.0f }, NonFinite { "inf", 1.0f },
                                           NonFinite { "-inf", 0.0f }, NonFinite { "1e309", 1.0f }),
                          [] (const testing::TestParamInfo<NonFinite>& testCase)
                          { return std::string (testCase.param.text[0] == '-' ? "minus" : "") + zarn::test::caseName (testCase.param.text); });
