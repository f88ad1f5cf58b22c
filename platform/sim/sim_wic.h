// The COM and Windows Imaging Component names the program uses, declared for
// the simulated machine: only the methods the program calls, with the real
// arguments, so that its calls compile unchanged on both targets.
#pragma once

#include "platform/sim/sim_d3d12.h"

using CLSID = GUID;
using REFCLSID = const CLSID&;
using WICPixelFormatGUID = GUID;
using REFWICPixelFormatGUID = const WICPixelFormatGUID&;
using LPUNKNOWN = IUnknown*;

// COINIT_MULTITHREADED is 0, so it means only that the apartment-threaded bit is clear, not a bit
// of its own. The flag values are the same as the Windows SDK's.
#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u
#define CLSCTX_INPROC_SERVER 0x1u
#define GENERIC_READ 0x80000000u

// Each code is cast to HRESULT, a signed 32-bit integer, so its set high bit makes it negative, as
// every failure HRESULT is. It also compares with a returned HRESULT without a signed/unsigned
// mismatch.
#define RPC_E_CHANGED_MODE static_cast<HRESULT>(0x80010106u)
#define CO_E_NOTINITIALIZED static_cast<HRESULT>(0x800401F0u)
#define REGDB_E_CLASSNOTREG static_cast<HRESULT>(0x80040154u)
#define CLASS_E_NOAGGREGATION static_cast<HRESULT>(0x80040110u)
#define WINCODEC_ERR_WRONGSTATE static_cast<HRESULT>(0x88982F04u)
#define WINCODEC_ERR_NOTINITIALIZED static_cast<HRESULT>(0x88982F0Cu)
#define WINCODEC_ERR_COMPONENTNOTFOUND static_cast<HRESULT>(0x88982F50u)
#define WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT static_cast<HRESULT>(0x88982F80u)

// The fields are signed, as in WIC: X 0, Y 0, Width 640, Height 480 names the whole of a 640×480
// frame.
struct WICRect {
  INT X;
  INT Y;
  INT Width;
  INT Height;
};

// Only the enumerators the program passes are declared, and their values match WIC's.
enum WICDecodeOptions { WICDecodeMetadataCacheOnDemand = 0, WICDecodeMetadataCacheOnLoad = 1 };
enum WICBitmapDitherType { WICBitmapDitherTypeNone = 0 };
enum WICBitmapPaletteType { WICBitmapPaletteTypeCustom = 0 };

// Left incomplete, because Initialize takes only a pointer to it.
struct IWICPalette;

struct IWICBitmapSource : IUnknown {
  // Each interface in this header takes its own number, from 0x40 to 0x44.
  SIM_INTERFACE_ID(0x40);
  virtual HRESULT STDMETHODCALLTYPE GetSize(UINT* puiWidth, UINT* puiHeight) = 0;
  // In WIC a null prc means the whole image and cbStride is the bytes per row. For 640 pixels of 4
  // bytes the stride is 2560, so 480 rows need a cbBufferSize of at least 1,228,800.
  virtual HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* prc, UINT cbStride, UINT cbBufferSize,
                                               BYTE* pbBuffer) = 0;

 protected:
  // The destructor is protected and non-virtual, so code holding an interface pointer cannot
  // delete the object through it.
  ~IWICBitmapSource() = default;
};

// Adds nothing to IWICBitmapSource: a decoded frame is used only through the inherited GetSize and
// CopyPixels.
struct IWICBitmapFrameDecode : IWICBitmapSource {
  SIM_INTERFACE_ID(0x41);

 protected:
  ~IWICBitmapFrameDecode() = default;
};

struct IWICFormatConverter : IWICBitmapSource {
  SIM_INTERFACE_ID(0x42);
  // In WIC this binds pISource, so that the converter's own CopyPixels yields that source's pixels
  // in dstFormat.
  virtual HRESULT STDMETHODCALLTYPE Initialize(IWICBitmapSource* pISource,
                                               REFWICPixelFormatGUID dstFormat,
                                               WICBitmapDitherType dither, IWICPalette* pIPalette,
                                               double alphaThresholdPercent,
                                               WICBitmapPaletteType paletteTranslate) = 0;

 protected:
  ~IWICFormatConverter() = default;
};

struct IWICBitmapDecoder : IUnknown {
  SIM_INTERFACE_ID(0x43);
  virtual HRESULT STDMETHODCALLTYPE GetFrame(UINT index,
                                             IWICBitmapFrameDecode** ppIBitmapFrame) = 0;

 protected:
  ~IWICBitmapDecoder() = default;
};

struct IWICImagingFactory : IUnknown {
  SIM_INTERFACE_ID(0x44);
  // In WIC, a null pguidVendor leaves the choice of decoder to any vendor, and GENERIC_READ is the
  // access it takes for reading a file.
  virtual HRESULT STDMETHODCALLTYPE CreateDecoderFromFilename(LPCWSTR wzFilename,
                                                              const GUID* pguidVendor,
                                                              DWORD dwDesiredAccess,
                                                              WICDecodeOptions metadataOptions,
                                                              IWICBitmapDecoder** ppIDecoder) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  CreateFormatConverter(IWICFormatConverter** ppIFormatConverter) = 0;

 protected:
  ~IWICImagingFactory() = default;
};

// ole32: the program never calls these directly; it resolves them by name
// from the loaded module. Declared here so that the module can export them.
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void CoUninitialize();
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv);
