#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_WINDOWS

#include <windows.h>
#include <dxgi.h>

// A window's vertical-blank thread is never started: the DXGI factory the program links lists no
// adapters, and the system's DXGI is never loaded.
TEST (DisplayAdapters, TheFactoryListsNoAdapter)
{
    IDXGIFactory* factory = nullptr;
    ASSERT_EQ (CreateDXGIFactory (__uuidof (IDXGIFactory), reinterpret_cast<void**> (&factory)), S_OK);
    ASSERT_NE (factory, nullptr);

    IDXGIAdapter* adapter = nullptr;
    EXPECT_EQ (factory->EnumAdapters (0, &adapter), DXGI_ERROR_NOT_FOUND);
    EXPECT_EQ (adapter, nullptr);
    factory->Release();

    void* other = &other;
    EXPECT_EQ (CreateDXGIFactory (__uuidof (IDXGIAdapter), &other), E_NOINTERFACE);
    EXPECT_EQ (other, nullptr);
    EXPECT_EQ (GetModuleHandleW (L"dxgi.dll"), nullptr);
}

TEST (DisplayAdapters, AWindowOnTheDesktopLeavesDxgiUnloaded)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";

    juce::Component window;
    window.setBounds (0, 0, 40, 40);
    window.addToDesktop (0);
    ASSERT_NE (window.getPeer(), nullptr);
    window.removeFromDesktop();

    EXPECT_EQ (GetModuleHandleW (L"dxgi.dll"), nullptr);
}

#endif
