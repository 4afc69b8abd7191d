/*
 * Checks the built demo installer's Windows resources by loading the executable as data only, so
 * none of its code runs. It reads the manifest, the version block and an icon through the Win32
 * resource and version APIs. The helpers return an empty or zeroed result on failure, so a missing
 * resource shows up as a failed expectation rather than a crash. The whole file is compiled only
 * on Windows.
 */
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#if JUCE_WINDOWS
    #include <windows.h>

namespace
{
// Owns the data-only module handle. module is null when loading fails, so each test asserts on it
// before use.
struct LoadedAsData
{
    explicit LoadedAsData (const juce::File& exe)
        : module (LoadLibraryExW (exe.getFullPathName().toWideCharPointer(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE))
    {
    }
    ~LoadedAsData()
    {
        if (module != nullptr)
            FreeLibrary (module);
    }
    HMODULE module;
};

juce::String resourceText (HMODULE module, LPCWSTR type, LPCWSTR name)
{
    auto* info = FindResourceW (module, name, type);
    if (info == nullptr)
        return {};
    auto* data = LockResource (LoadResource (module, info));
    // The manifest is not assumed to be zero-terminated, so its length comes from SizeofResource.
    return juce::String::fromUTF8 (static_cast<const char*> (data), (int) SizeofResource (module, info));
}

// Only the one string table named in the query path is read. A key missing there, or any failing
// call, gives an empty string.
juce::String versionString (const juce::File& exe, const char* key)
{
    auto path = exe.getFullPathName();
    DWORD ignored = 0;
    auto size = GetFileVersionInfoSizeW (path.toWideCharPointer(), &ignored);
    juce::HeapBlock<char> block (size);
    if (size == 0 || ! GetFileVersionInfoW (path.toWideCharPointer(), 0, size, block))
        return {};

    wchar_t* value = nullptr;
    UINT length = 0;
    auto query = juce::String ("\\StringFileInfo\\040904E4\\") + key;
    if (! VerQueryValueW (block, query.toWideCharPointer(), (void**) &value, &length))
        return {};
    // value points into block, so it is copied into a juce::String before block is freed.
    return juce::String (value);
}
} // namespace

TEST (ExecutableResources, ManifestStartsWithoutElevationAndDeclaresWindows10DpiAwarenessAndLongPaths)
{
    LoadedAsData exe (TestSupport::demoInstaller());
    ASSERT_NE (exe.module, nullptr);

    auto manifest = resourceText (exe.module, MAKEINTRESOURCEW (24), MAKEINTRESOURCEW (1));
    EXPECT_TRUE (manifest.contains ("level=\"asInvoker\""));
    EXPECT_TRUE (manifest.contains ("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"));
    EXPECT_TRUE (manifest.contains ("PerMonitorV2"));
    EXPECT_TRUE (manifest.contains ("WindowsSettings\">true</longPathAware>"));
}

// The root query "\\" returns the fixed-size version record. The length check refuses a record
// shorter than the struct, and any failure leaves it zeroed, which then fails the signature
// expectation.
static VS_FIXEDFILEINFO fixedVersionInfo (const juce::File& exe)
{
    VS_FIXEDFILEINFO result{};
    auto path = exe.getFullPathName();
    DWORD ignored = 0;
    auto size = GetFileVersionInfoSizeW (path.toWideCharPointer(), &ignored);
    juce::HeapBlock<char> block (size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;

    if (size != 0 && GetFileVersionInfoW (path.toWideCharPointer(), 0, size, block)
        && VerQueryValueW (block, L"\\", (void**) &info, &length) && length >= sizeof (result))
        result = *info;

    return result;
}

TEST (ExecutableResources, VersionResourceComesFromTheManifestAndThePackagingCall)
{
    auto exe = TestSupport::demoInstaller();
    EXPECT_EQ (versionString (exe, "CompanyName"), "Valdrune");
    EXPECT_EQ (versionString (exe, "ProductName"), "Plexor Installer");
    EXPECT_EQ (versionString (exe, "ProductVersion"), "1.0.0");
    EXPECT_EQ (versionString (exe, "FileVersion"), "1.0.0");
    EXPECT_EQ (versionString (exe, "FileDescription"), "Plexor 1.0.0 Installer");
    EXPECT_EQ (versionString (exe, "LegalCopyright"), "Copyright (C) Valdrune");
    EXPECT_EQ (versionString (exe, "OriginalFilename"), "Plexor Installer.exe");

    const auto fixed = fixedVersionInfo (exe);
    EXPECT_EQ (fixed.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ (fixed.dwFileVersionMS, 0x00010000u);
    EXPECT_EQ (fixed.dwFileVersionLS, 0u);
    EXPECT_EQ (fixed.dwProductVersionMS, 0x00010000u);
    EXPECT_EQ (fixed.dwFileOS, (DWORD) VOS_NT_WINDOWS32);
    EXPECT_EQ (fixed.dwFileType, (DWORD) VFT_APP);
}

TEST (ExecutableResources, CarriesAnIcon)
{
    LoadedAsData exe (TestSupport::demoInstaller());
    ASSERT_NE (exe.module, nullptr);

    bool found = false;
    // The callback sets the flag through the lParam pointer and returns FALSE, which stops the
    // enumeration at the first name found.
    EnumResourceNamesW (
        exe.module, MAKEINTRESOURCEW (14), [] (HMODULE, LPCWSTR, LPWSTR, LONG_PTR found) -> BOOL
        {
            *reinterpret_cast<bool*> (found) = true;
            return FALSE;
        },
        reinterpret_cast<LONG_PTR> (&found));
    EXPECT_TRUE (found);
}
#endif
