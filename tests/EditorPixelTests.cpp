// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The editor rendered headlessly into an image and checked pixel by pixel.
#include "EditorHarness.h"

#include "BinaryData.h"
#include "VornLook.h"
#include "Palette.h"

#include <cmath>
#include <limits>

namespace
{
const juce::Colour white { 0xffffffff };
const juce::Colour divider { 0xff29332f };
const juce::Colour overload { 0xffff8977 };
const juce::Colour padSurface { 0xff0c1215 };
const juce::Colour knobTrack { 0xff344039 };

int distance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
           + std::abs (a.getBlue() - b.getBlue());
}

// The closest any pixel of the 3 x 3 block around (x, y) comes to the colour:
// robust against where an anti-aliased stroke happens to fall.
int nearest (const juce::Image& image, float x, float y, juce::Colour colour)
{
    int best = 1000;
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            best = std::min (best, distance (image.getPixelAt ((int) std::floor (x) + dx, (int) std::floor (y) + dy), colour));
    return best;
}

#define EXPECT_PIXEL(image, x, y, colour)                                                             \
    EXPECT_EQ ((image).getPixelAt ((x), (y)).toDisplayString (true), (colour).toDisplayString (true)) \
        << "at (" << (x) << ", " << (y) << ")"

// The pad's local coordinates inside the editor.
constexpr int padLeft = 6, padTop = 146;
} // namespace

TEST (EditorPixels, HeaderBandAndDividers)
{
    EditorHarness h;
    const auto image = h.snapshot();

    EXPECT_EQ (h.editor->getWidth(), 920);
    EXPECT_EQ (h.editor->getHeight(), 670);
    EXPECT_FALSE (h.editor->isResizable());

    // White band rows 0..81, away from logo, tagline, meters and menu.
    for (auto [x, y] : { std::pair { 2, 2 }, { 10, 81 }, { 900, 10 }, { 910, 81 }, { 600, 75 }, { 300, 5 } })
        EXPECT_PIXEL (image, x, y, white);
    EXPECT_PIXEL (image, 10, 82, palette::background);
    EXPECT_PIXEL (image, 910, 82, palette::background);

    // Both dividers run from x 28 to 891, one pixel high.
    for (int row : { 81, 624 })
    {
        for (int x : { 28, 300, 460, 700, 891 })
            EXPECT_PIXEL (image, x, row, divider);
        EXPECT_NE (image.getPixelAt (892, row), divider) << row;
    }
    EXPECT_PIXEL (image, 27, 624, palette::background);
    EXPECT_PIXEL (image, 892, 624, palette::background);
    EXPECT_PIXEL (image, 460, 623, palette::background);
    EXPECT_PIXEL (image, 460, 625, palette::background);
}

TEST (EditorPixels, LogoIsTheEmbeddedBaselineJpeg)
{
    const auto* data = reinterpret_cast<const unsigned char*> (BinaryData::vornxylogoapproved_jpg);
    const int size = BinaryData::vornxylogoapproved_jpgSize;
    ASSERT_GT (size, 4);
    EXPECT_EQ (data[0], 0xff);
    EXPECT_EQ (data[1], 0xd8);

    // Walk the markers to the frame header: it must be SOF0 (baseline), 1280 x 426, 3 components.
    int frame = -1;
    for (int i = 2; i + 9 < size && data[i] == 0xff;)
    {
        const int marker = data[i + 1];
        if (marker == 0xc0 || marker == 0xc1 || marker == 0xc2)
        {
            frame = i;
            break;
        }
        i += 2 + (data[i + 2] << 8 | data[i + 3]);
    }
    ASSERT_GE (frame, 0);
    EXPECT_EQ (data[frame + 1], 0xc0);
    EXPECT_EQ (data[frame + 5] << 8 | data[frame + 6], 426);
    EXPECT_EQ (data[frame + 7] << 8 | data[frame + 8], 1280);
    EXPECT_EQ (data[frame + 9], 3);

    int resourceSize = 0;
    EXPECT_NE (BinaryData::getNamedResource ("vornxylogoapproved_jpg", resourceSize), nullptr);
    EXPECT_EQ (resourceSize, size);

    // Drawn into the header: the dark wordmark appears inside its box and nowhere left of it.
    EditorHarness h;
    const auto image = h.snapshot();
    int dark = 0;
    for (int y = 0; y < 80; ++y)
    {
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ (image.getPixelAt (x, y), white);
        for (int x = 27; x < 273; ++x)
            dark += image.getPixelAt (x, y).getBrightness() < 0.25f ? 1 : 0;
    }
    EXPECT_GT (dark, 2000);
}

TEST (EditorPixels, MetersDrawLevelAsBarWidth)
{
    struct Case
    {
        float level;
        int width;
        juce::Colour colour;
    };
    const Case cases[] {
        { 0.5f, 20, palette::accent },
        { 1.0f, 40, palette::accent },
        { 1.3f, 40, overload },
        { 0.0f, 0, palette::accent },
        { -0.4f, 0, palette::accent },
        { std::numeric_limits<float>::quiet_NaN(), 0, palette::accent },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.level);
        EditorHarness h;
        h.processor.inputLevel.store (c.level);
        h.processor.outputLevel.store (c.level);
        const auto image = h.snapshot();

        // Row 34 is clear of the corner rounding, so the bar's edge is pixel-exact.
        for (int left : { 481, 535 })
        {
            for (int x = left; x < left + 40; ++x)
                EXPECT_PIXEL (image, x, 34, x < left + c.width ? c.colour : palette::panel);
            EXPECT_PIXEL (image, left - 1, 34, white);
            EXPECT_PIXEL (image, left + 40, 34, white);
        }
    }
}

TEST (EditorPixels, PadGridHasSevenColumnsAndSevenRows)
{
    EditorHarness h;
    // Park the puck in the top-left corner so neither glow nor crosshair reach the probes.
    h.set (ParamId::x, 0.0f);
    h.set (ParamId::y, 1.0f);
    const auto image = h.snapshot();
    const auto line = padSurface.overlaidWith (palette::accent.withAlpha (0.08f));

    std::vector<int> columns, rows;
    // Inside the outline, which straddles the area's edges.
    for (int x = 23; x < 577; ++x)
    {
        const auto pixel = image.getPixelAt (padLeft + x, padTop + 250);
        if (pixel != padSurface)
        {
            columns.push_back (x);
            EXPECT_LE (distance (pixel, line), 3) << x;
        }
    }
    // Rows are probed at x 540, above the bottom captions.
    for (int y = 23; y < 272; ++y)
    {
        const auto pixel = image.getPixelAt (padLeft + 540, padTop + y);
        if (pixel != padSurface)
        {
            rows.push_back (y);
            EXPECT_LE (distance (pixel, line), 3) << y;
        }
    }

    EXPECT_EQ (columns, (std::vector<int> { 91, 161, 230, 300, 369, 439, 508 }));
    EXPECT_EQ (rows, (std::vector<int> { 57, 92, 127, 163, 198, 233, 268 }));

    // The pad leaves its 22 px margin unpainted: the editor's background shows.
    EXPECT_PIXEL (image, padLeft + 10, padTop + 150, palette::background);
    EXPECT_PIXEL (image, padLeft + 590, padTop + 150, palette::background);
}

TEST (EditorPixels, PuckFollowsValuesAndGate)
{
    struct Case
    {
        float x, y, engage;
        int px, py; // puck centre pixel in pad coordinates
        juce::Colour colour;
    };
    const Case cases[] {
        { 0.5f, 0.75f, 0.0f, 300, 92, palette::muted },
        { 0.5f, 0.75f, 1.0f, 300, 92, palette::accent },
        { 0.25f, 0.25f, 0.0f, 161, 233, palette::muted },
        { 0.25f, 0.25f, 1.0f, 161, 233, palette::accent },
        { 0.9f, 0.1f, 1.0f, 522, 275, palette::accent },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.x << ", " << c.y << ", engage " << c.engage);
        EditorHarness h;
        h.set (ParamId::x, c.x);
        h.set (ParamId::y, c.y);
        h.set (ParamId::engage, c.engage);
        const auto image = h.snapshot();

        // The 8 px dot covers the centre pixel and its neighbours fully.
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                EXPECT_PIXEL (image, padLeft + c.px + dx, padTop + c.py + dy, c.colour);

        // Between dot and ring there is no puck colour.
        EXPECT_GT (distance (image.getPixelAt (padLeft + c.px + 8, padTop + c.py + 8), c.colour), 100);
    }

    // The glow is brighter with the gate open, measured off the crosshair and grid.
    auto glowAt = [] (float engage) {
        EditorHarness h;
        h.set (ParamId::engage, engage);
        return h.snapshot().getPixelAt (padLeft + 300 + 40, padTop + 92 + 40);
    };
    const auto closed = glowAt (0.0f), open = glowAt (1.0f);
    EXPECT_GT (open.getGreen(), closed.getGreen() + 5);
    EXPECT_GT (closed.getGreen(), padSurface.getGreen());
}

TEST (EditorPixels, KnobValueArcAtBothEnds)
{
    for (float tone : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (tone);
        EditorHarness h;
        h.set (ParamId::tone, tone);
        auto& knob = h.knob (3);
        const auto image = h.snapshot();

        // Geometry the look derives from the area the slider gives it.
        auto& methods = dynamic_cast<juce::Slider::LookAndFeelMethods&> (knob.getLookAndFeel());
        const auto area = methods.getSliderLayout (knob).sliderBounds + knob.getPosition();
        const float w = (float) area.getWidth() - 18.0f, hgt = (float) area.getHeight() - 18.0f;
        const float r = std::min (w, hgt) / 2.0f;
        const float cx = (float) area.getX() + 9.0f + w / 2.0f, cy = (float) area.getY() + 9.0f + hgt / 2.0f;
        const auto rotary = knob.getRotaryParameters();

        auto near = [&] (float angle, float radius, juce::Colour colour) {
            return nearest (image, cx + radius * std::sin (angle), cy - radius * std::cos (angle), colour);
        };

        // Along the track: lime all the way at 1, no lime at all at 0.
        for (float angle : { rotary.startAngleRadians + 0.2f, 0.0f, rotary.endAngleRadians - 0.2f })
        {
            if (tone > 0.5f)
                EXPECT_LE (near (angle, r, palette::accent), 30) << angle;
            else
            {
                EXPECT_LE (near (angle, r, knobTrack), 30) << angle;
                EXPECT_GT (near (angle, r, palette::accent), 200) << angle;
            }
        }

        // The pointer sits on the body at the value angle and only there.
        const float pointer = tone > 0.5f ? rotary.endAngleRadians : rotary.startAngleRadians;
        const float other = tone > 0.5f ? rotary.startAngleRadians : rotary.endAngleRadians;
        EXPECT_LE (near (pointer, 0.6f * r, palette::text), 30);
        EXPECT_GT (near (other, 0.6f * r, palette::text), 300);
    }
}

TEST (EditorPixels, PaintedTextsAreDrawnWithTheDefaultTypeface)
{
    EditorHarness h;
    const auto image = h.snapshot();

    // The same text drawn alone onto the same ground must match the editor pixel
    // for pixel; a missing font leaves both blank, so ink is counted as well.
    struct Case
    {
        juce::String text;
        float height;
        juce::Rectangle<int> box, probe;
        juce::Justification justification;
        juce::Colour ground;
    };
    const Case cases[] {
        { "BEND THE MOMENT", 12.0f, { 296, 35, 178, 22 }, { 296, 35, 178, 22 }, juce::Justification::left, white },
        { "CLICK + HOLD THE PAD TO PLAY", 12.0f, { 28, 454, 560, 22 }, { 28, 454, 560, 22 }, juce::Justification::centred, palette::background },
        { juce::String (JucePlugin_VersionString) + "  /  GUITAR TIME MACHINE", 11.0f, { 683, 636, 209, 20 }, { 725, 636, 167, 20 }, juce::Justification::right, palette::background },
        { "X", 12.0f, { 626, 388, 22, 26 }, { 626, 388, 22, 26 }, juce::Justification::left, palette::background },
        { "IN", 11.0f, { 481, 43, 40, 18 }, { 481, 43, 40, 18 }, juce::Justification::centred, white },
        { "OUT", 11.0f, { 535, 43, 40, 18 }, { 535, 43, 40, 18 }, juce::Justification::centred, white },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        juce::Image reference (juce::Image::ARGB, 920, 670, true);
        {
            juce::Graphics g (reference);
            g.fillAll (c.ground);
            g.setColour (palette::muted);
            g.setFont (juce::Font (c.height));
            g.drawText (c.text, c.box, c.justification, true);
        }

        int ink = 0, mismatched = 0;
        for (int y = c.probe.getY(); y < c.probe.getBottom(); ++y)
            for (int x = c.probe.getX(); x < c.probe.getRight(); ++x)
            {
                ink += image.getPixelAt (x, y) != c.ground ? 1 : 0;
                mismatched += distance (image.getPixelAt (x, y), reference.getPixelAt (x, y)) > 3 ? 1 : 0;
            }
        EXPECT_GT (ink, 5 * c.text.length());
        EXPECT_EQ (mismatched, 0);
    }

    // Child widgets draw their text too: the status line in the accent colour.
    int accentInk = 0;
    for (int y = 151; y < 176; ++y)
        for (int x = 626; x < 892; ++x)
            accentInk += distance (image.getPixelAt (x, y), palette::accent) < 60 ? 1 : 0;
    EXPECT_GT (accentInk, 30);
}

TEST (EditorPixels, LookColourTable)
{
    struct Row
    {
        const char* name;
        int id, idValue;
        juce::uint32 argb;
    };
    const Row rows[] {
        { "TextButton::buttonColourId", juce::TextButton::buttonColourId, 0x1000100, 0xff252e36 },
        { "TextButton::buttonOnColourId", juce::TextButton::buttonOnColourId, 0x1000101, 0xffc2fb65 },
        { "TextButton::textColourOffId", juce::TextButton::textColourOffId, 0x1000102, 0xffe7ede9 },
        { "TextButton::textColourOnId", juce::TextButton::textColourOnId, 0x1000103, 0xff11151b },
        { "ComboBox::backgroundColourId", juce::ComboBox::backgroundColourId, 0x1000b00, 0xff191f27 },
        { "ComboBox::textColourId", juce::ComboBox::textColourId, 0x1000a00, 0xffe7ede9 },
        { "ComboBox::outlineColourId", juce::ComboBox::outlineColourId, 0x1000c00, 0xff36433e },
        { "Slider::textBoxTextColourId", juce::Slider::textBoxTextColourId, 0x1001400, 0xffe7ede9 },
        { "Slider::textBoxOutlineColourId", juce::Slider::textBoxOutlineColourId, 0x1001700, 0x00000000 },
        { "Slider::thumbColourId", juce::Slider::thumbColourId, 0x1001300, 0xffc2fb65 },
        { "Slider::trackColourId", juce::Slider::trackColourId, 0x1001310, 0xffc2fb65 },
        { "ToggleButton::textColourId", juce::ToggleButton::textColourId, 0x1006501, 0xff899890 },
        { "ToggleButton::tickColourId", juce::ToggleButton::tickColourId, 0x1006502, 0xffc2fb65 },
        { "PopupMenu::backgroundColourId", juce::PopupMenu::backgroundColourId, 0x1000700, 0xff191f27 },
        { "PopupMenu::textColourId", juce::PopupMenu::textColourId, 0x1000600, 0xffe7ede9 },
        { "PopupMenu::highlightedBackgroundColourId", juce::PopupMenu::highlightedBackgroundColourId, 0x1000900, 0xffc2fb65 },
        { "PopupMenu::highlightedTextColourId", juce::PopupMenu::highlightedTextColourId, 0x1000800, 0xff11151b },
    };

    // The look the editor installed on itself, which every widget draws with.
    EditorHarness h;
    auto& look = h.editor->getLookAndFeel();
    ASSERT_NE (dynamic_cast<VornLook*> (&look), nullptr);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (row.id, row.idValue);
        EXPECT_EQ (look.findColour (row.id).getARGB(), row.argb);
        EXPECT_TRUE (look.isColourSpecified (row.id));
    }

    // Every other colour is the framework's dark scheme.
    juce::LookAndFeel_V4 dark;
    for (int id : { (int) juce::Label::textColourId, (int) juce::Slider::rotarySliderFillColourId,
                    (int) juce::Slider::backgroundColourId, (int) juce::ComboBox::arrowColourId,
                    (int) juce::ResizableWindow::backgroundColourId, (int) juce::TextEditor::backgroundColourId,
                    (int) juce::ToggleButton::tickDisabledColourId, (int) juce::Slider::textBoxBackgroundColourId })
        EXPECT_EQ (look.findColour (id).getARGB(), dark.findColour (id).getARGB()) << std::hex << id;
}

TEST (EditorPixels, GlowValueAroundThePuck)
{
    // The glow is the accent at alpha 0.15 (gate open) or 0.045 (closed) at the
    // puck, fading linearly to transparent black at 130 px, over the pad surface.
    // Probed off the grid, the crosshair and the puck's ring, around the default
    // puck at (300, 92.5).
    struct Probe
    {
        int x, y;
    };
    const Probe probes[] { { 318, 110 }, { 283, 71 }, { 340, 132 }, { 250, 140 } };

    for (float engage : { 0.0f, 1.0f })
    {
        EditorHarness h;
        h.set (ParamId::engage, engage);
        const auto image = h.snapshot();
        const float alpha = engage > 0.5f ? 0.15f : 0.045f;

        for (const auto& p : probes)
        {
            const float d = juce::Point<float> ((float) p.x + 0.5f, (float) p.y + 0.5f).getDistanceFrom ({ 300.0f, 92.5f });
            const auto glow = palette::accent.withAlpha (alpha).interpolatedWith (juce::Colours::transparentBlack, d / 130.0f);
            const auto expected = padSurface.overlaidWith (glow);
            const auto actual = image.getPixelAt (padLeft + p.x, padTop + p.y);

            SCOPED_TRACE (testing::Message() << "engage " << engage << " at (" << p.x << ", " << p.y << "), expected "
                                             << expected.toDisplayString (true) << ", drawn " << actual.toDisplayString (true));
            EXPECT_NEAR (actual.getRed(), expected.getRed(), 2);
            EXPECT_NEAR (actual.getGreen(), expected.getGreen(), 2);
            EXPECT_NEAR (actual.getBlue(), expected.getBlue(), 2);
        }
    }
}

namespace
{
juce::File scaleSettings()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    folder.createDirectory();
    return folder.getChildFile ("VORN XY editor.settings");
}

/** Chooses an item of the editor's right-click menu by its text, as a click would. */
void choose (VornEditor& editor, const juce::String& text)
{
    const auto menu = editor.createContextMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == text && it.getItem().action != nullptr)
            return it.getItem().action();
    ADD_FAILURE() << "no menu item " << text;
}

/** The environment's GDK_SCALE for one scope. */
struct ScopedGdkScale
{
    explicit ScopedGdkScale (const char* value) { setenv ("GDK_SCALE", value, 1); }
    ~ScopedGdkScale() { unsetenv ("GDK_SCALE"); }
};
} // namespace

TEST (EditorScale, MenuScalesTheWholeLayoutAndRemembersIt)
{
    scaleSettings().deleteFile();
    {
        EditorHarness h;
        auto& editor = dynamic_cast<VornEditor&> (*h.editor);
        EXPECT_EQ (editor.getUserScale(), 1.0f);

        // The menu offers 75 to 200 %, the current one ticked.
        juce::StringArray items, ticked;
        const auto menu = editor.createContextMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().action != nullptr)
            {
                items.add (it.getItem().text);
                if (it.getItem().isTicked)
                    ticked.add (it.getItem().text);
            }
        EXPECT_EQ (items.joinIntoString (","), "75 %,100 %,125 %,150 %,175 %,200 %");
        EXPECT_EQ (ticked.joinIntoString (","), "100 %");

        choose (editor, "150 %");
        EXPECT_EQ (editor.getWidth(), 1380);
        EXPECT_EQ (editor.getHeight(), 1005);
    }

    // Remembered for the next editor, of any instance.
    EditorHarness h;
    auto& editor = dynamic_cast<VornEditor&> (*h.editor);
    EXPECT_EQ (editor.getUserScale(), 1.5f);
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 1380, 1005));
    const auto image = h.snapshot();
    ASSERT_EQ (image.getWidth(), 1380);

    // The layout as a whole at 1.5: the header band (rows 0 to 122), the
    // dividers (layout rows 81 and 624), the pad's surface and the mode buttons.
    for (auto [x, y] : { std::pair { 3, 3 }, { 1370, 120 }, { 900, 110 } })
        EXPECT_PIXEL (image, x, y, white);
    EXPECT_PIXEL (image, 15, 125, palette::background);
    EXPECT_PIXEL (image, 1370, 1000, palette::background);
    EXPECT_LE (distance (image.getPixelAt (690, 936), divider), 6);
    EXPECT_PIXEL (image, 690, 940, palette::background);
    EXPECT_PIXEL (image, (6 + 60) * 3 / 2, (146 + 30) * 3 / 2, padSurface);
    EXPECT_LE (distance (image.getPixelAt ((28 + 218 * 2 + 5) * 3 / 2, (100 + 5) * 3 / 2), juce::Colour (0xff252e36)), 8);

    // Widgets keep their layout bounds, scaled on screen as one.
    EXPECT_EQ (h.editor->getLocalArea (&h.pad(), h.pad().getLocalBounds()), juce::Rectangle<int> (9, 219, 900, 489));

    // Back to 100 %: the picture of a fresh editor at the layout's own size.
    choose (editor, "100 %");
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 920, 670));
    EXPECT_EQ (scaleSettings().loadFileAsString().trim(), "scale 100");
    scaleSettings().deleteFile();
}

TEST (EditorScale, RememberedChoiceHostScaleAndScreenRoom)
{
    struct Case
    {
        const char* gdkScale;
        const char* remembered; // the settings file's text, null for none
        float scale;
    };
    const Case cases[] {
        // A plug-in's host window follows GDK_SCALE itself (the standalone's
        // own window is checked end to end).
        { "2", nullptr, 1.0f },
        { "2", "scale 125\n", 1.25f },
        { "", "scale 200\n", 2.0f },
        { "", "scale 333\n", 1.0f }, // not a choice: ignored
        { "", "scale", 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "GDK_SCALE " << c.gdkScale << ", file " << (c.remembered ? c.remembered : "none"));
        ScopedGdkScale gdk (c.gdkScale);
        scaleSettings().deleteFile();
        if (c.remembered != nullptr)
        {
            ASSERT_TRUE (scaleSettings().replaceWithText (c.remembered));
        }

        EditorHarness h;
        auto& editor = dynamic_cast<VornEditor&> (*h.editor);
        EXPECT_EQ (editor.getUserScale(), c.scale);
        EXPECT_EQ (editor.getWidth(), juce::roundToInt (920.0f * c.scale));
    }

    // A host's own scale factor (an LV2 ui:scaleFactor, a VST3 content scale)
    // scales the editor as a whole, on top of the user's choice.
    for (auto [remembered, bounds] : { std::pair { "", juce::Rectangle<int> (0, 0, 1840, 1340) },
                                       std::pair { "scale 75\n", juce::Rectangle<int> (0, 0, 1380, 1004) } }) // 502 x 2
    {
        SCOPED_TRACE (remembered);
        scaleSettings().deleteFile();
        if (*remembered != 0)
        {
            ASSERT_TRUE (scaleSettings().replaceWithText (remembered));
        }
        EditorHarness h;
        h.editor->setScaleFactor (2.0f);
        EXPECT_EQ (h.editor->getBoundsInParent(), bounds);
        EXPECT_EQ (h.editor->getChildComponent (0)->getBounds(), juce::Rectangle<int> (0, 0, 920, 670));
    }

    // A default that does not fit the screen steps down; a choice of the user's stays.
    {
        scaleSettings().deleteFile();
        EditorHarness h;
        auto& editor = dynamic_cast<VornEditor&> (*h.editor);
        EXPECT_FALSE (editor.limitDefaultScale ({ 2000, 2000 }));
        EXPECT_TRUE (editor.limitDefaultScale ({ 900, 600 }));
        EXPECT_EQ (editor.getUserScale(), 0.75f);
        EXPECT_EQ (editor.getWidth(), 690);
        EXPECT_FALSE (scaleSettings().exists());

        choose (editor, "125 %");
        EXPECT_FALSE (editor.limitDefaultScale ({ 900, 600 }));
        EXPECT_EQ (editor.getUserScale(), 1.25f);
    }
    scaleSettings().deleteFile();
}

TEST (EditorPixels, TooltipIsDrawnOnTopInThePalette)
{
    EditorHarness h;
    juce::TooltipWindow* tooltips = nullptr;
    for (auto* child : h.editor->getChildComponent (0)->getChildren())
        if (auto* t = dynamic_cast<juce::TooltipWindow*> (child))
            tooltips = t;
    ASSERT_NE (tooltips, nullptr);

    tooltips->displayTip ({ 400, 560 }, "Low-pass tone: dark to bright.");
    const auto tip = tooltips->getBounds();
    const auto image = h.snapshot();
    EXPECT_PIXEL (image, tip.getX() + 3, tip.getCentreY(), palette::panel);
    int ink = 0;
    for (int y = tip.getY(); y < tip.getBottom(); ++y)
        for (int x = tip.getX(); x < tip.getRight(); ++x)
            ink += distance (image.getPixelAt (x, y), palette::text) < 60 ? 1 : 0;
    EXPECT_GT (ink, 40);
    tooltips->hideTip();
}
