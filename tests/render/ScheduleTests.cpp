// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The renderer's schedule as a value: options in, writes at samples out, with
// no file and no processor.

#include <gtest/gtest.h>

#include "RenderSchedule.h"

using namespace vorn::render;

namespace
{
// Parses the options behind two file names, as on a command line, so a refused option comes out of
// here as a Failure. The default length of -1 stands for an unknown one, under which no time
// counts as too late.
Schedule scheduleFor (const juce::StringArray& options, double rate, double lengthSeconds = -1.0)
{
    juce::StringArray args { "in.wav", "out.wav" };
    args.addArray (options);
    const auto o = parseArguments (args);
    return Schedule (o, resolveParameters (o.automation), rate, lengthSeconds, "in.wav");
}

/** Every write in order, found by walking the schedule as the block loop does. */
std::vector<ParameterWrite> walk (const Schedule& s)
{
    std::vector<ParameterWrite> all;
    // Starts at sample 0 itself because nextAfter() answers with a later position than the one
    // given; starting from its first answer would lose the writes at 0.
    for (juce::int64 pos = 0; pos != Schedule::never; pos = s.nextAfter (pos))
        for (const auto& w : s.writesAt (pos))
            all.push_back (w);
    return all;
}
} // namespace

TEST (RenderSchedule, HoldsMergeAndShortOnesAreReported)
{
    // At 1000 Hz a sample is a millisecond: 800 to 1500 and 500 to 1000 overlap and join into 500
    // to 1500, while the last hold spans a tenth of a sample.
    const auto s = scheduleFor ({ "--hold", "0.8:1.5", "--hold", "0.5:1.0", "--hold", "2:2.5", "--hold", "3:3.0001" }, 1000.0);
    const std::vector<ParameterWrite> expected { { 500, "engage", 1.0f }, { 1500, "engage", 0.0f }, { 2000, "engage", 1.0f }, { 2500, "engage", 0.0f } };
    EXPECT_EQ (walk (s), expected);
    ASSERT_EQ (s.warnings().size(), 1);
    EXPECT_TRUE (s.warnings()[0].contains ("shorter than one sample")) << s.warnings()[0];
}

TEST (RenderSchedule, OneSampleTakesThePadThenTheCommandLineOrder)
{
    const auto s = scheduleFor ({ "--at", "0.1:mix=0.2", "--pad", "0.1:0.3:0.4", "--ramp", "0.1:0.2:dirt=0:1", "--at", "0.1:mode=Chaos" }, 1000.0);
    // The pad comes first although it was given second; the rest keep their order.
    const std::vector<ParameterWrite> first { { 100, "x", 0.3f }, { 100, "y", 0.4f }, { 100, "mix", 0.2f }, { 100, "dirt", 0.0f }, { 100, "mode", 3.0f } };
    EXPECT_EQ (s.writesAt (100), first);
    EXPECT_TRUE (s.writesAt (99).empty());
    EXPECT_EQ (s.nextAfter (0), 100);

    // The ramp steps every 32 samples and lands on its end.
    EXPECT_EQ (s.nextAfter (100), 132);
    // The ramp runs over 100 samples, so 32 samples in it stands at 32 / 100 = 0.32.
    EXPECT_EQ (s.writesAt (132), (std::vector<ParameterWrite> { { 132, "dirt", 0.32f } }));
    // 196 is the third step of 32; a fourth would be 228, past the end, so 200 takes its place.
    EXPECT_EQ (s.nextAfter (196), 200);
    EXPECT_EQ (s.writesAt (200), (std::vector<ParameterWrite> { { 200, "dirt", 1.0f } }));
    EXPECT_EQ (s.nextAfter (200), Schedule::never);
}

TEST (RenderSchedule, SteppedParametersRampInWholeSteps)
{
    const auto s = scheduleFor ({ "--ramp", "0:1:division=0:7" }, 1000.0);
    std::vector<float> values;
    for (const auto& w : walk (s))
        values.push_back (w.value);
    ASSERT_FALSE (values.empty());
    for (const float v : values)
        EXPECT_EQ (v, std::round (v));
    EXPECT_EQ (values.front(), 0.0f);
    EXPECT_EQ (values.back(), 7.0f);
}

TEST (RenderSchedule, TimesBeyondAKnownLengthAreRefused)
{
    // The ramp begins inside the 1.5 seconds used below and is refused for its end alone.
    for (const auto& option : { juce::StringArray { "--hold", "2:3" }, { "--pad", "2.5:0:0" }, { "--at", "3:x=0" }, { "--ramp", "0:4:x=0:1" } })
    {
        EXPECT_NO_THROW (scheduleFor (option, 1000.0)) << option.joinIntoString (" ");
        try
        {
            scheduleFor (option, 1000.0, 1.5);
            ADD_FAILURE() << option.joinIntoString (" ") << " was taken";
        }
        catch (const Failure& f)
        {
            EXPECT_EQ (f.exitCode, usageError);
            EXPECT_TRUE (f.message.contains ("beyond the end of the render")) << f.message;
        }
    }
}
