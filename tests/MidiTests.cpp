// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <vector>

#include "PluginProcessor.h"
#include "TestUtils.h"

using vorntest::plain;

namespace
{
using Msg = juce::MidiMessage;

// Sends controller and note messages through the processor's audio callback and checks what they
// do to the mappings, the mapped parameters and the learn state. Most checks come from a table:
// each row gives a starting state, the messages of one block and the values expected afterwards,
// and a fresh processor runs it. Two further tests cover damaged messages and the clearing of all
// mappings. Parameters and the learn target are set before the messages go out, since handling a
// message reads both. All of a row's messages share position 0 and act in the order listed.
void send (VornProcessor& p, const std::vector<Msg>& messages)
{
    juce::AudioBuffer<float> b (2, 8);
    b.clear();
    juce::MidiBuffer midi;
    for (const auto& m : messages)
        midi.addEvent (m, 0);
    p.processBlock (b, midi);
}

// Marks an expected value as unchecked. It lies far outside every parameter's range, so -1, which
// means no assignment, can still be asked for.
constexpr float any = -1000.0f;

// The defaults equal those of a fresh processor: nothing mapped, nothing armed, gate closed. X and
// Y have no field here, so each row begins with them at 0.5 and 0.75.
struct Start
{
    float ccX = -1, ccY = -1, ccTouch = -1;
    // 0 is idle; 1, 2 and 3 wait for a message to assign to X, Y and Touch.
    int learn = 0;
    bool invert = false;
    float engage = 0;
};

// What must hold after the block; a field left at its default is not compared.
struct Expect
{
    float ccX = any, ccY = any, ccTouch = any;
    int learn = -1;
    float x = any, y = any, engage = any;
    // Unchecked is -2 here, because -1 is the real reading before any controller has arrived.
    int lastNumber = -2, lastValue = -2;
};

struct Case
{
    const char* name;
    Start start;
    std::vector<Msg> messages;
    Expect expect;
};

Msg cc (int channel, int number, int value) { return Msg::controllerEvent (channel, number, value); }
// The cast selects JUCE's overload taking a velocity of 0 to 127; the float one would expect 0 to
// 1.
Msg on (int channel, int note, int velocity) { return Msg::noteOn (channel, note, (juce::uint8) velocity); }
Msg off (int channel, int note) { return Msg::noteOff (channel, note); }

// Touch assignments hold controllers and notes in one number: 0 to 127 is a controller, 128 and up
// a note, so note 60 is stored as 128 + 60 = 188. Learning refuses a controller that another
// target holds and stays armed, yet the message still drives its owner: with X armed and Y on 74,
// a value of 0 leaves learn at 1 and moves y to 0.
std::vector<Case> cases()
{
    // clang-format off
    Start learnX; learnX.learn = 1;
    Start learnY; learnY.learn = 2;
    Start learnTouch; learnTouch.learn = 3;
    // X is the armed target here, copied from learnX; Y merely owns the controller that X will ask
    // for.
    Start yOn74 = learnX; yOn74.ccY = 74;
    Start touchOn64; touchOn64.learn = 1; touchOn64.ccTouch = 64;
    Start xOn74; xOn74.ccX = 74;
    // X is armed while already holding 74, so its own old assignment must not count as a conflict.
    Start relearn = learnX; relearn.ccX = 74;
    Start noteTouch; noteTouch.ccTouch = 188;
    Start noteTouchInverted = noteTouch; noteTouchInverted.invert = true;
    Start ccTouch64; ccTouch64.ccTouch = 64;
    Start ccTouch64Inverted = ccTouch64; ccTouch64Inverted.invert = true;
    Start learnXNoteTouch = noteTouch; learnXNoteTouch.learn = 1;
    // Written straight to the parameters, as learning would refuse to give one controller to both
    // axes.
    Start shared; shared.ccX = 9; shared.ccY = 9;
    Start learnTouchXOn5 = learnTouch; learnTouchXOn5.ccX = 5;
    // clang-format on

    // clang-format off
    return {
        { "fresh processor ignores controllers", {}, { cc (1, 74, 100) }, { -1, -1, -1, 0, 0.5f, 0.75f, 0, 74, 100 } },
        { "learn X takes controller and moves x", learnX, { cc (1, 74, 100) }, { 74, -1, -1, 0, 100.0f / 127.0f, 0.75f, any, 74, 100 } },
        { "learn Y on channel 16", learnY, { cc (16, 11, 127) }, { -1, 11, -1, 0, 0.5f, 1.0f, any, 11, 127 } },
        { "learn Touch by controller", learnTouch, { cc (1, 64, 127) }, { -1, -1, 64, 0, any, any, 1.0f } },
        { "learn Touch by note turns gate on", learnTouch, { on (1, 60, 90) }, { -1, -1, 188, 0, any, any, 1.0f, -1, 0 } },
        { "learn Touch then note off closes", learnTouch, { on (2, 60, 90), off (2, 60) }, { any, any, 188, 0, any, any, 0.0f } },
        { "learn X refused when Y holds it", yOn74, { cc (1, 74, 0) }, { -1, 74, -1, 1, 0.5f, 0.0f } },
        { "learn X refused when Touch holds it", touchOn64, { cc (1, 64, 10) }, { -1, -1, 64, 1, 0.5f, any, 1.0f } },
        { "learn Touch refused when X holds it", learnTouchXOn5, { cc (1, 5, 0) }, { 5, -1, -1, 3, 0.0f } },
        { "re-learning the same controller is accepted", relearn, { cc (1, 74, 127) }, { 74, any, any, 0, 1.0f } },
        { "note while X listens learns nothing", learnX, { on (1, 60, 100) }, { -1, -1, -1, 1, any, any, 0.0f, -1, 0 } },
        { "note while X listens still drives its touch", learnXNoteTouch, { on (1, 60, 100) }, { -1, -1, 188, 1, any, any, 1.0f } },
        { "mapped X: 127 gives exactly 1", xOn74, { cc (1, 74, 127) }, { any, any, any, 0, 1.0f } },
        { "mapped X: 0 gives 0, any channel", xOn74, { cc (16, 74, 0) }, { any, any, any, 0, 0.0f } },
        { "note touch: velocity 0 is off", noteTouch, { on (1, 60, 100), on (1, 60, 0) }, { any, any, any, 0, any, any, 0.0f } },
        { "note touch: other note ignored", noteTouch, { on (1, 61, 100) }, { any, any, any, 0, any, any, 0.0f } },
        { "note touch inverted: velocity 0 is on", noteTouchInverted, { on (1, 60, 0) }, { any, any, any, 0, any, any, 1.0f } },
        { "note touch inverted: note on is off", noteTouchInverted, { on (1, 60, 0), on (1, 60, 1) }, { any, any, any, 0, any, any, 0.0f } },
        { "cc touch: 1 is on", ccTouch64, { cc (1, 64, 1) }, { any, any, any, 0, any, any, 1.0f } },
        { "cc touch: 0 is off", ccTouch64, { cc (1, 64, 127), cc (1, 64, 0) }, { any, any, any, 0, any, any, 0.0f } },
        { "cc touch inverted: 0 is on", ccTouch64Inverted, { cc (1, 64, 0) }, { any, any, any, 0, any, any, 1.0f } },
        { "cc touch inverted: 127 is off", ccTouch64Inverted, { cc (1, 64, 0), cc (1, 64, 127) }, { any, any, any, 0, any, any, 0.0f } },
        { "shared controller drives both", shared, { cc (1, 9, 127) }, { 9, 9, any, 0, 1.0f, 1.0f } },
        { "other kinds are ignored and do not complete a learn", learnX,
          { Msg::pitchWheel (1, 9000), Msg::aftertouchChange (1, 60, 100), Msg::channelPressureChange (1, 50),
            Msg::programChange (1, 5), Msg::midiClock(), Msg::midiStart() },
          { -1, -1, -1, 1, 0.5f, any, any, -1, 0 } },
    };
    // clang-format on
}
} // namespace

// Each row gets its own processor, so no mapping or armed learn leaks into the next. Comparisons
// are exact: 127 must give 1.0 itself, and 100 the float 100 / 127.
TEST (Midi, LearnAndMappingTable)
{
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        VornProcessor p;
        p.setParameter (ParamId::ccX, c.start.ccX);
        p.setParameter (ParamId::ccY, c.start.ccY);
        p.setParameter (ParamId::ccTouch, c.start.ccTouch);
        p.setParameter (ParamId::touchInvert, c.start.invert ? 1.0f : 0.0f);
        p.setParameter (ParamId::engage, c.start.engage);
        p.learnTarget.store (c.start.learn);
        p.prepareToPlay (48000.0, 8);

        send (p, c.messages);

        const auto& e = c.expect;
        if (e.ccX != any) { EXPECT_EQ (plain (p, ParamId::ccX), e.ccX); }
        if (e.ccY != any) { EXPECT_EQ (plain (p, ParamId::ccY), e.ccY); }
        if (e.ccTouch != any) { EXPECT_EQ (plain (p, ParamId::ccTouch), e.ccTouch); }
        if (e.learn >= 0) { EXPECT_EQ (p.learnTarget.load(), e.learn); }
        if (e.x != any) { EXPECT_EQ (plain (p, ParamId::x), e.x); }
        if (e.y != any) { EXPECT_EQ (plain (p, ParamId::y), e.y); }
        if (e.engage != any) { EXPECT_EQ (plain (p, ParamId::engage), e.engage); }
        if (e.lastNumber != -2) { EXPECT_EQ (p.lastCcNumber.load(), e.lastNumber); }
        if (e.lastValue != -2) { EXPECT_EQ (p.lastCcValue.load(), e.lastValue); }
    }
}

// X listens to controller 1, Touch holds note 60, and a Touch learn is armed, so a message wrongly
// accepted would show up as a moved parameter, a new assignment or a finished learn.
TEST (Midi, TruncatedAndMalformedMessagesAreIgnored)
{
    VornProcessor p;
    p.setParameter (ParamId::ccX, 1.0f);
    p.setParameter (ParamId::ccTouch, 188.0f);
    p.learnTarget.store (3);
    p.prepareToPlay (48000.0, 8);

    const juce::uint8 shortCc[] = { 0xb0, 0x01 };
    const juce::uint8 shortNote[] = { 0x90 };
    // The second byte is above 127 and so is no valid data byte. Masked to seven bits it would
    // read as controller 1 with value 127 and push x from 0.5 to 1.
    const juce::uint8 highData[] = { 0xb0, 0x81, 0x7f };
    const juce::uint8 stray[] = { 0x01, 0x02, 0x03 };
    const juce::uint8 sysex[] = { 0xf0, 0x7e, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0xf7 };

    juce::AudioBuffer<float> b (2, 8);
    b.clear();
    juce::MidiBuffer midi;
    midi.addEvent (shortCc, 2, 0);
    midi.addEvent (shortNote, 1, 1);
    midi.addEvent (highData, 3, 2);
    midi.addEvent (stray, 3, 3);
    midi.addEvent (sysex, (int) sizeof (sysex), 4);
    p.processBlock (b, midi);

    EXPECT_EQ (p.learnTarget.load(), 3);
    EXPECT_EQ (plain (p, ParamId::ccTouch), 188.0f);
    EXPECT_EQ (plain (p, ParamId::x), 0.5f);
    EXPECT_EQ (plain (p, ParamId::engage), 0.0f);
    EXPECT_EQ (p.lastCcNumber.load(), -1);
}

TEST (Midi, LearnArmingCancelAndClear)
{
    VornProcessor p;
    p.setParameter (ParamId::ccX, 3.0f);
    p.setParameter (ParamId::ccY, 4.0f);
    // 130 is 128 + 2, so Touch is on note 2, which the last send of this test plays.
    p.setParameter (ParamId::ccTouch, 130.0f);
    p.setParameter (ParamId::engage, 1.0f);
    p.setParameter (ParamId::x, 0.2f);
    p.prepareToPlay (48000.0, 8);
    // Moves x from 0.2 to 64 / 127, about 0.504, proving that the mapping works before it is
    // cleared.
    send (p, { cc (1, 3, 64) });
    p.learnTarget.store (2);

    // Attached only now, so that the counts below cover clearMappings alone and not the setup.
    vorntest::HostRecorder host (p);
    p.clearMappings();

    EXPECT_EQ (p.learnTarget.load(), 0);
    for (const char* id : { ParamId::ccX, ParamId::ccY, ParamId::ccTouch })
        EXPECT_EQ (plain (p, id), -1.0f) << id;
    EXPECT_EQ (plain (p, ParamId::engage), 1.0f);
    EXPECT_NEAR (plain (p, ParamId::x), 64.0f / 127.0f, 1e-6);
    EXPECT_EQ (p.lastCcNumber.load(), 3);
    EXPECT_EQ (p.lastCcValue.load(), 64);
    EXPECT_EQ (host.count ('b'), 0); // no gestures for clearing
    // One value change for each of the three assignments; x and engage are not sent again.
    EXPECT_EQ (host.count ('v'), 3);

    // After clearing nothing moves any more.
    send (p, { cc (1, 3, 0), on (1, 2, 100) });
    EXPECT_NEAR (plain (p, ParamId::x), 64.0f / 127.0f, 1e-6);
    EXPECT_EQ (plain (p, ParamId::engage), 1.0f);
}
