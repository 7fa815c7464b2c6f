// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later

#include "RenderSchedule.h"

#include "ParameterTable.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace vorn::render
{
// Rounds to the nearest sample, so 0.5 s at 48000 Hz is 24000. The constructor and addHolds both
// convert through here, so equal times land on equal samples.
juce::int64 Schedule::toSample (double seconds, double rate)
{
    const double s = seconds * rate;
    // The bound stays below the largest 64-bit integer, which keeps llround in range. Written as a
    // negated test, it also turns NaN into never, along with infinite and huge times.
    if (! (s < 9.0e18))
        return never;
    return (juce::int64) std::llround (s);
}

Schedule::Schedule (const Options& o, const std::vector<Automation>& automation, double rate, double length, const juce::String& name)
    : lengthSeconds (length), input (name)
{
    addHolds (o.holds, rate);
    for (const auto& p : o.pads)
    {
        check (p.time, "--pad");
        steps.push_back ({ toSample (p.time, rate), 0, 0, ParamId::x, p.x });
        steps.push_back ({ toSample (p.time, rate), 0, 0, ParamId::y, p.y });
    }
    for (const auto& a : automation)
    {
        // A ramp needs a positive span; anything else becomes a single write of its from value.
        // Checking only a ramp's end is enough, since its start is earlier.
        if (a.end > a.start)
        {
            check (a.end, "--ramp");
            ramps.push_back ({ toSample (a.start, rate), toSample (a.end, rate), a });
        }
        else
        {
            check (a.start, "--at");
            steps.push_back ({ toSample (a.start, rate), 1, a.order, a.id, a.from });
        }
    }
    // writesAt and nextAfter search steps by bisection, so they need this order. Stability matters
    // for ties: hold steps stay ahead of pad steps, x ahead of y, and a release ahead of a later
    // hold's engage that rounds to the same sample, leaving the gate open.
    std::stable_sort (steps.begin(), steps.end(), [] (const Step& a, const Step& b) {
        return std::tie (a.sample, a.group, a.order) < std::tie (b.sample, b.group, b.order);
    });
}

void Schedule::check (double t, const char* option) const
{
    // A negative length means unknown and disables the check; a time exactly at the end is
    // accepted.
    if (lengthSeconds >= 0.0 && t > lengthSeconds)
        fail (usageError, juce::String (option) + ": " + juce::String (t) + " s lies beyond the end of the render ("
                              + juce::String (lengthSeconds, 3) + " s of " + quoted (input) + ")");
}

void Schedule::addHolds (const std::vector<Hold>& given, double rate)
{
    auto holds = given;
    // Sorting by start lets each hold be compared with the last merged one alone.
    std::sort (holds.begin(), holds.end(), [] (const Hold& a, const Hold& b) { return a.start < b.start; });
    std::vector<Hold> merged;
    for (const auto& h : holds)
    {
        check (h.start, "--hold");
        // Touching holds join too: 1:2 and 2:3 become 1:3. The max keeps a long hold from being
        // cut by a shorter one inside it.
        if (! merged.empty() && h.start <= merged.back().end)
            merged.back().end = std::max (merged.back().end, h.end);
        else
            merged.push_back (h);
    }
    for (const auto& h : merged)
    {
        const auto start = toSample (h.start, rate), end = toSample (h.end, rate);
        // Compared after rounding: at 48000 Hz, 0.000001:0.000002 becomes 0:0 and is dropped with
        // a note.
        if (start == end)
        {
            notes.add ("--hold " + juce::String (h.start) + ":" + juce::String (h.end) + " is shorter than one sample at "
                       + juce::String (rate) + " Hz and holds nothing");
            continue;
        }
        steps.push_back ({ start, 0, 0, ParamId::engage, 1.0f });
        steps.push_back ({ end, 0, 0, ParamId::engage, 0.0f, true });
    }
}

std::vector<ParameterWrite> Schedule::writesAt (juce::int64 pos) const
{
    std::vector<ParameterWrite> result;
    const auto [first, last] = std::equal_range (steps.begin(), steps.end(), pos, [] (const auto& a, const auto& b) {
        if constexpr (std::is_same_v<std::decay_t<decltype (a)>, juce::int64>)
            return a < b.sample;
        else
            return a.sample < b;
    });

    // The pad, then --at and ramp steps by their place on the command line.
    std::vector<std::pair<int, ParameterWrite>> ordered;
    for (auto s = first; s != last; ++s)
    {
        if (s->group == 0)
            result.push_back ({ pos, s->id, s->value });
        else
            ordered.push_back ({ s->order, { pos, s->id, s->value } });
    }
    // A ramp is due at pos exactly when nextAt leaves pos unchanged.
    for (const auto& r : ramps)
        if (r.nextAt (pos) == pos)
            ordered.push_back ({ r.automation.order, { pos, r.automation.id, r.valueAt (pos) } });
    std::stable_sort (ordered.begin(), ordered.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& o : ordered)
        result.push_back (o.second);
    return result;
}

bool Schedule::stepsFrom (juce::int64 pos) const
{
    // A hold released at or after the end held to the end: nothing was lost.
    return std::any_of (steps.begin(), steps.end(), [pos] (const Step& s) { return s.sample >= pos && ! s.release; });
}

juce::int64 Schedule::nextAfter (juce::int64 pos) const
{
    const auto s = std::upper_bound (steps.begin(), steps.end(), pos, [] (juce::int64 p, const Step& step) { return p < step.sample; });
    juce::int64 next = s != steps.end() ? s->sample : never;
    for (const auto& r : ramps)
        if (pos < never)
            next = std::min (next, r.nextAt (pos + 1));
    return next;
}

juce::int64 Schedule::Ramp::nextAt (juce::int64 pos) const
{
    if (pos <= start)
        return start;
    if (pos > end)
        return never;
    // Rounds up to the next grid point counted from start. For a ramp over samples 100 to 200, pos
    // 101 gives k = 1 and sample 132; pos 197 gives 228, which the min clamps to 200, so the end
    // is written even off the grid.
    const auto k = (pos - start + rampStep - 1) / rampStep;
    return std::min (start + k * rampStep, end);
}

float Schedule::Ramp::valueAt (juce::int64 s) const
{
    const auto& a = automation;
    // Lands on the exact target, and avoids dividing by zero when start and end round to the same
    // sample.
    if (s >= end)
        return a.to;
    const double v = a.from + (double) (a.to - a.from) * (double) (s - start) / (double) (end - start);
    return a.whole ? (float) std::round (v) : (float) v;
}
} // namespace vorn::render
