// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A gate in front of the framework's XML reader, for text from files and hosts.
// That reader recurses once per nesting level (thousands of levels overflow the
// stack, and its cost grows with the square of the depth), loops for ever on
// some processing instructions, expands entities a document type declares, and
// accepts a document cut off after the root element's name as a complete empty
// one. The gate walks the characters exactly as the reader decodes them (the
// reader takes an overlong UTF-8 sequence for the ASCII character it spells), so
// what passes it has the same structure for both, and accepts only the plain
// subset the framework itself writes: an optional declaration, elements with
// quoted attributes, text, comments, and the five named and numeric character
// references, within the given bounds on nesting, element count, attributes
// per element and name length.

#include <juce_core/juce_core.h>

#include <cstring>
#include <vector>

namespace safexml
{
struct Limits
{
    const char* rootTag;
    int maxDepth;      // the root element is level 1
    int maxElements;   // the root included
    int maxAttributes; // on any one element
    int maxNameLength;
};

namespace detail
{
using Chars = juce::CharPointer_UTF8;

// The reader's own name characters below 160; beyond that it asks the locale,
// so such names are not accepted at all.
inline bool isNameChar (juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || c == '_' || c == '-' || c == ':' || c == '.';
}

inline bool isSpace (juce::juce_wchar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline void skipSpace (Chars& p)
{
    while (isSpace (*p))
        ++p;
}

inline bool startsWith (Chars p, const char* ascii)
{
    for (; *ascii != 0; ++ascii, ++p)
        if (*p != (juce::juce_wchar) (unsigned char) *ascii)
            return false;
    return true;
}

inline void advance (Chars& p, int n)
{
    while (--n >= 0)
        ++p;
}

/** Moves past the next occurrence of the ASCII marker; false if there is none. */
inline bool skipPast (Chars& p, const char* marker)
{
    for (; ! p.isEmpty(); ++p)
        if (startsWith (p, marker))
        {
            advance (p, (int) std::strlen (marker));
            return true;
        }
    return false;
}

inline bool readName (Chars& p, juce::String* name, int maxLength)
{
    const auto start = p;
    int length = 0;
    while (isNameChar (*p))
    {
        if (++length > maxLength)
            return false;
        ++p;
    }
    if (length == 0)
        return false;
    if (name != nullptr)
        *name = juce::String (start, p);
    return true;
}

/** A reference after '&': one of the five named ones, or a number that is a
    Unicode scalar value other than 0 (anything else makes a string that is not
    UTF-8, or an entity that a document type would have to declare). */
inline bool skipReference (Chars& p)
{
    ++p;
    for (const char* named : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        if (startsWith (p, named))
        {
            advance (p, (int) std::strlen (named));
            return true;
        }

    if (*p != '#')
        return false;
    ++p;

    const bool hex = *p == 'x' || *p == 'X';
    if (hex)
        ++p;

    juce::int64 code = 0;
    int digits = 0;
    for (; *p != ';'; ++p)
    {
        const int digit = hex ? juce::CharacterFunctions::getHexDigitValue (*p)
                              : ((*p >= '0' && *p <= '9') ? (int) (*p - '0') : -1);
        if (digit < 0 || ++digits > (hex ? 6 : 7))
            return false;
        code = code * (hex ? 16 : 10) + digit;
    }
    ++p;
    return digits > 0 && code > 0 && code <= 0x10ffff && ! (code >= 0xd800 && code <= 0xdfff);
}

inline void skipSpaceAndComments (Chars& p, bool& ok)
{
    for (;;)
    {
        skipSpace (p);
        if (! startsWith (p, "<!--"))
            return;
        advance (p, 4);
        if (! skipPast (p, "-->"))
        {
            ok = false;
            return;
        }
    }
}
} // namespace detail

/** True when the text is one element of the given root tag, well formed in the
    plain subset above and within the limits. */
inline bool isPlainXml (const juce::String& text, const Limits& limits)
{
    using namespace detail;
    Chars p = text.getCharPointer();
    bool ok = true;

    skipSpace (p);
    if (startsWith (p, "<?xml") && ! skipPast (p, "?>"))
        return false;

    skipSpaceAndComments (p, ok);
    if (! ok || *p != '<')
        return false;

    std::vector<juce::String> open; // names of the elements not yet closed
    int elements = 0;

    // At each '<' that starts an element.
    for (;;)
    {
        ++p;
        juce::String name;
        if (! readName (p, &name, limits.maxNameLength))
            return false;
        if (open.empty() && name != limits.rootTag)
            return false;
        if (++elements > limits.maxElements || (int) open.size() + 1 > limits.maxDepth)
            return false;

        int attributes = 0;
        bool empty = false;
        for (;;)
        {
            skipSpace (p);
            if (startsWith (p, "/>"))
            {
                advance (p, 2);
                empty = true;
                break;
            }
            if (*p == '>')
            {
                ++p;
                break;
            }
            if (++attributes > limits.maxAttributes || ! readName (p, nullptr, limits.maxNameLength))
                return false;
            skipSpace (p);
            if (*p != '=')
                return false;
            ++p;
            skipSpace (p);
            const auto quote = *p;
            if (quote != '"' && quote != '\'')
                return false;
            for (++p; *p != quote;)
            {
                if (*p == 0 || *p == '<')
                    return false;
                if (*p == '&')
                {
                    if (! skipReference (p))
                        return false;
                }
                else
                {
                    ++p;
                }
            }
            ++p;
        }

        if (! empty)
            open.push_back (name);

        // Content up to the next element, or the end of the document.
        for (;;)
        {
            if (open.empty())
            {
                skipSpaceAndComments (p, ok);
                return ok && p.isEmpty();
            }

            const auto c = *p;
            if (c == 0)
                return false;
            if (c == '&')
            {
                if (! skipReference (p))
                    return false;
                continue;
            }
            if (c != '<')
            {
                ++p;
                continue;
            }
            if (startsWith (p, "<!--"))
            {
                advance (p, 4);
                if (! skipPast (p, "-->"))
                    return false;
                continue;
            }
            if (startsWith (p, "</"))
            {
                advance (p, 2);
                juce::String closing;
                if (! readName (p, &closing, limits.maxNameLength) || closing != open.back())
                    return false;
                skipSpace (p);
                if (*p != '>')
                    return false;
                ++p;
                open.pop_back();
                continue;
            }
            break; // a child element; "<!" and "<?" fail on the name
        }
    }
}
} // namespace safexml
