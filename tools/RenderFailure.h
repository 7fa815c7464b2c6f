// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstring>

namespace vorn::render
{
// Exit codes: 2 for a command line that cannot be run as given, 1 for a
// failure while reading or writing files, 130 for an interrupted render.
constexpr int usageError = 2;
constexpr int fileError = 1;
constexpr int interruptedExit = 130;

/** Ends a render with a message; whoever catches it removes what was half written. */
struct Failure
{
    int exitCode;
    juce::String message;
};

[[noreturn]] inline void fail (int code, const juce::String& message) { throw Failure { code, message }; }

/** The text of errno, read at once. */
inline juce::String systemError() { return juce::String (std::strerror (errno)); }

inline juce::String quoted (const juce::String& name) { return "'" + name + "'"; }
} // namespace vorn::render
