#include "platform/Platform.h"

#if JUCE_WINDOWS

#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <windows.h>
#include <dxgi.h>

// JUCE's windows time their repaints by each monitor's vertical blank: the first window asks
// DXGI for the graphics adapters and starts a waiting thread per monitor. Opening DXGI starts
// the Direct3D stack (under Wine wined3d on a software OpenGL: more than half a second before
// the first window appears, and a thread that then polls every millisecond, since Wine reports
// no vertical blank). The installer's pages need none of it: its windows hand their repaints
// over at the display rate themselves (shell/KivMainWindow.cpp). This factory, linked in place
// of the system's, lists no adapters, so DXGI is never loaded and no such thread is made.
namespace
{
struct NoAdapterFactory final : IDXGIFactory
{
    HRESULT STDMETHODCALLTYPE QueryInterface (REFIID riid, void** object) override
    {
        const auto known = riid == __uuidof (IUnknown) || riid == __uuidof (IDXGIObject) || riid == __uuidof (IDXGIFactory);
        *object = known ? this : nullptr;
        return known ? S_OK : E_NOINTERFACE;
    }

    // One static object for the whole process: counting its references would free nothing.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE SetPrivateData (REFGUID, UINT, const void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface (REFGUID, const IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPrivateData (REFGUID, UINT*, void*) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE GetParent (REFIID, void** parent) override
    {
        *parent = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE EnumAdapters (UINT, IDXGIAdapter** adapter) override
    {
        *adapter = nullptr;
        return DXGI_ERROR_NOT_FOUND;
    }

    HRESULT STDMETHODCALLTYPE MakeWindowAssociation (HWND, UINT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetWindowAssociation (HWND*) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE CreateSwapChain (IUnknown*, DXGI_SWAP_CHAIN_DESC*, IDXGISwapChain** swapChain) override
    {
        *swapChain = nullptr;
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE CreateSoftwareAdapter (HMODULE, IDXGIAdapter** adapter) override
    {
        *adapter = nullptr;
        return E_NOTIMPL;
    }
};

NoAdapterFactory noAdapterFactory;
} // namespace

extern "C" HRESULT WINAPI CreateDXGIFactory (REFIID riid, void** factory)
{
    if (factory == nullptr)
        return E_POINTER;

    return noAdapterFactory.QueryInterface (riid, factory);
}

#endif
