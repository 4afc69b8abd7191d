/*
 * Supplies the compiled-in Roboto faces and, for text Roboto cannot draw, a FallbackTypeface that
 * puts an installed system face behind the Roboto face. Both the chosen face name and the wrapped
 * face are cached under mutexes. The faces and the logo are function-local statics, so the first
 * thread to ask builds them and any other caller waits; PageResourceLoader relies on this to build
 * them early.
 */
#include "ui/Fonts.h"
#include "resources/ResourceSet.h"
#include "ui/FallbackTypeface.h"
#include "ui/GlyphCoverage.h"
#include "ui/Language.h"

#include <map>
#include <mutex>

namespace
{
juce::Font fontFrom (const char* data, int size)
{
    return juce::Font (juce::Typeface::createSystemTypefaceFor (data, (size_t) size)).withExtraKerningFactor (0.01f);
}
const GlyphCoverage& robotoCoverage()
{
    // The four faces cover the same characters.
    static const GlyphCoverage coverage (BinaryData::RobotoRegular_ttf, (size_t) BinaryData::RobotoRegular_ttfSize);
    return coverage;
}

bool isCjk (juce::juce_wchar c)
{
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || c >= 0x20000;
}

bool holdsCjk (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (isCjk (p.getAndAdvance()))
            return true;

    return false;
}

// The faces to try, best first. Chinese readers get the Chinese forms of shared characters.
juce::StringArray fallbackCandidates (bool cjk)
{
    const juce::StringArray chinese{"Microsoft YaHei", "Noto Sans CJK SC", "WenQuanYi Micro Hei"};
    const juce::StringArray japanese{"Yu Gothic", "Meiryo", "Noto Sans CJK JP"};
    // Outside Windows (and under Wine) a face of the machine's own that covers both.
    const juce::StringArray shared{"Droid Sans Fallback"};
    // A language starting with "zh" puts the Chinese faces first. With "ja" and CJK text the order
    // is Yu Gothic, Meiryo, Noto Sans CJK JP, the three Chinese faces, Droid Sans Fallback, then
    // Segoe UI.
    const auto chineseFirst = Language::current().startsWithIgnoreCase ("zh");

    juce::StringArray cjkFaces (chineseFirst ? chinese : japanese);
    cjkFaces.addArray (chineseFirst ? japanese : chinese);
    cjkFaces.addArray (shared);

    juce::StringArray candidates;

    if (! cjk)
        candidates.addArray ({"Segoe UI", "DejaVu Sans"});

    candidates.addArray (cjkFaces);
    candidates.add ("Segoe UI");
    // Case-insensitive; for text without CJK characters it drops the trailing Segoe UI, which is
    // already listed first.
    candidates.removeDuplicates (true);
    return candidates;
}

juce::String fallbackFaceName (bool cjk)
{
    static std::mutex lock;
    static std::map<juce::String, juce::String> chosen;
    static const auto installed = juce::Font::findAllTypefaceNames();

    const std::lock_guard<std::mutex> guard (lock);
    // The choice is cached per language and per kind of text, so a language change makes a fresh
    // choice. The installed names are listed only once.
    const auto key = Language::current() + (cjk ? "/cjk" : "");

    if (const auto found = chosen.find (key); found != chosen.end())
        return found->second;

    juce::String name;

    for (const auto& candidate : fallbackCandidates (cjk))
        if (installed.contains (candidate, true))
        {
            name = candidate;
            break;
        }

    // An empty name is cached too, so a machine with none of the candidates is not searched again;
    // fontFor then keeps the plain Roboto font.
    chosen[key] = name;
    return name;
}

// Roboto's face with the fallback face behind it, made once for each pair.
juce::Typeface::Ptr withFallback (juce::Typeface::Ptr roboto, const juce::String& fallbackName, bool bold)
{
    static std::mutex lock;
    static std::map<std::pair<juce::Typeface*, juce::String>, juce::Typeface::Ptr> made;

    const std::lock_guard<std::mutex> guard (lock);
    // Keyed by the Roboto typeface pointer. The stored FallbackTypeface holds that typeface, so
    // the pointer cannot be freed and reused by another face while the entry exists.
    auto& face = made[{roboto.get(), fallbackName + (bold ? "/bold" : "")}];

    if (face == nullptr)
    {
        const auto fallback = juce::Font (fallbackName, 1.0f, bold ? juce::Font::bold : juce::Font::plain).getTypefacePtr();
        face = new FallbackTypeface (roboto, robotoCoverage(), fallback);
    }

    return face;
}
} // namespace

juce::Font fontFor (const juce::Font& font, const juce::String& text)
{
    if (robotoCoverage().coversAll (text))
        return font;

    const auto name = fallbackFaceName (holdsCjk (text));
    auto* roboto = font.getTypefacePtr().get();

    // A font that is already wrapped is returned as it is, so a wrapper is never stacked on a
    // wrapper.
    if (name.isEmpty() || roboto == nullptr || dynamic_cast<FallbackTypeface*> (roboto) != nullptr)
        return font;

    const auto style = font.getTypefaceStyle();
    // Medium counts as bold, because the fallback face is asked for only plain or bold.
    const auto bold = style.containsIgnoreCase ("Bold") || style.containsIgnoreCase ("Medium");
    return juce::Font (withFallback (roboto, name, bold)).withHeight (font.getHeight()).withExtraKerningFactor (font.getExtraKerningFactor());
}

juce::Font shrunkToFit (const juce::Font& font, const juce::String& text, float width, float minimumScale)
{
    const auto natural = font.getStringWidthFloat (text);

    if (natural <= width || natural <= 0.0f)
        return font;

    // Text 200 wide in a width of 150 scales the height by 0.75, so 20 becomes 15. In a width of
    // 100 the 0.5 is held at minimumScale 0.6, giving 12. A zero natural width returns earlier, so
    // there is no division by zero.
    return font.withHeight (font.getHeight() * juce::jmax (minimumScale, width / natural));
}

juce::Font getBoldFont()
{
    static const auto font = fontFrom (BinaryData::RobotoBold_ttf, BinaryData::RobotoBold_ttfSize);
    return font;
}

juce::Font getLightFont()
{
    static const auto font = fontFrom (BinaryData::RobotoLight_ttf, BinaryData::RobotoLight_ttfSize);
    return font;
}

juce::Font getMediumFont()
{
    static const auto font = fontFrom (BinaryData::RobotoMedium_ttf, BinaryData::RobotoMedium_ttfSize);
    return font;
}

juce::Font getRegularFont()
{
    static const auto font = fontFrom (BinaryData::RobotoRegular_ttf, BinaryData::RobotoRegular_ttfSize);
    return font;
}

const juce::Image& getHeaderLogo()
{
    static const auto logo = juce::ImageFileFormat::loadFrom (BinaryData::Installer_Icon_1024_png,
                                                               (size_t) BinaryData::Installer_Icon_1024_pngSize);
    return logo;
}

// In the order the first paint needs them.
PageResourceLoader::PageResourceLoader()
#if JUCE_WINDOWS
    : thread ([]
              {
                  getHeaderLogo();
                  getBoldFont();
                  getLightFont();
                  getMediumFont();
                  getRegularFont();
              })
#endif
{
    // Elsewhere the faces come from FreeType, whose list of faces is made without a lock:
    // they are built on first use, on the message thread.
}

PageResourceLoader::~PageResourceLoader()
{
    // Outside Windows the thread is never started, so it is not joinable and nothing is waited
    // for.
    if (thread.joinable())
        thread.join();
}
