#include "ui/Fonts.h"
#include "resources/ResourceSet.h"

namespace
{
juce::Font fontFrom (const char* data, int size)
{
    return juce::Font (juce::Typeface::createSystemTypefaceFor (data, (size_t) size)).withExtraKerningFactor (0.01f);
}
} // namespace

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
