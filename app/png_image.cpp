#include "app/png_image.h"

#include <cstdio>
#include <cstring>

#include "app/owned.h"
#include "platform/imaging.h"
#include "sysload/system_library.h"

namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

HRESULT FromWin32(DWORD error) {
  if (error == 0) return E_FAIL;
  return static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
}

template <class Fn>
Fn ResolveExport(HMODULE module, const char* name) {
  // GetProcAddress hands out a generic function pointer; the export's real
  // type is known by name.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The two libraries and the COM entries, loaded once for the process: COM
// may keep windowscodecs' objects alive past CoUninitialize, so neither is
// ever freed.
struct ImagingLibraries {
  HMODULE ole32 = nullptr;
  HMODULE codecs = nullptr;
  CoInitializeExFn coInitializeEx = nullptr;
  CoUninitializeFn coUninitialize = nullptr;
  CoCreateInstanceFn coCreateInstance = nullptr;
};
ImagingLibraries libraries;

// A failure after the size was known keeps it: the picture may still be
// of another size than a mode's, which is what that mode is told.
PngDecode Failed(const char* call, HRESULT result, PngDecode decode = {}) {
  decode.problem = PngDecode::Problem::CannotDecode;
  decode.call = call;
  decode.result = result;
  return decode;
}

// A library from the system directory, once; a failure names the load.
bool LoadOnce(HMODULE& module, LPCWSTR name, const char* call, PngDecode& failure) {
  if (module == nullptr) module = LoadSystemLibraryW(name, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module != nullptr) return true;
  failure = Failed(call, FromWin32(GetLastError()));
  return false;
}

// An export of ole32, once; a failure names the look-up.
template <class Fn>
bool ResolveOnce(Fn& fn, const char* name, const char* call, PngDecode& failure) {
  if (fn == nullptr) fn = ResolveExport<Fn>(libraries.ole32, name);
  if (fn != nullptr) return true;
  failure = Failed(call, FromWin32(GetLastError()));
  return false;
}

// Loads what the decode needs. COM would load the decoder's library on its
// own, by the registry's path; loading it first from the system directory
// fixes which copy that is.
PngDecode LoadImagingLibraries() {
  ImagingLibraries& l = libraries;
  PngDecode failure;
  (void)(LoadOnce(l.ole32, DM_WIDE("ole32.dll"), "LoadLibraryExW(ole32.dll)", failure) &&
         LoadOnce(l.codecs, DM_WIDE("windowscodecs.dll"), "LoadLibraryExW(windowscodecs.dll)",
                  failure) &&
         ResolveOnce(l.coInitializeEx, "CoInitializeEx", "GetProcAddress(CoInitializeEx)",
                     failure) &&
         ResolveOnce(l.coUninitialize, "CoUninitialize", "GetProcAddress(CoUninitialize)",
                     failure) &&
         ResolveOnce(l.coCreateInstance, "CoCreateInstance", "GetProcAddress(CoCreateInstance)",
                     failure));
  return failure;
}

// The decode proper, between CoInitializeEx and CoUninitialize: every object
// it makes is released before it returns.
PngDecode DecodeWithCom(const char* path, const std::vector<PictureSize>& sizes,
                        std::vector<std::uint8_t>& pixels) {
  Owned<IWICImagingFactory> factory;
  HRESULT hr =
      libraries.coCreateInstance(kClsidWicImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                 kIidWicImagingFactory, reinterpret_cast<LPVOID*>(factory.Put()));
  if (FAILED(hr)) return Failed("CoCreateInstance", hr);

  const std::basic_string<WCHAR> widePath = CommandLineToWide(path);
  Owned<IWICBitmapDecoder> decoder;
  hr = factory->CreateDecoderFromFilename(widePath.c_str(), nullptr, GENERIC_READ,
                                          WICDecodeMetadataCacheOnDemand, decoder.Put());
  if (FAILED(hr)) return Failed("IWICImagingFactory::CreateDecoderFromFilename", hr);

  Owned<IWICBitmapFrameDecode> frame;
  hr = decoder->GetFrame(0, frame.Put());
  if (FAILED(hr)) return Failed("IWICBitmapDecoder::GetFrame", hr);

  PngDecode decode;
  hr = frame->GetSize(&decode.picture.width, &decode.picture.height);
  if (FAILED(hr)) return Failed("IWICBitmapFrameDecode::GetSize", hr);
  decode.sized = true;
  bool wanted = false;
  for (const PictureSize& size : sizes) wanted = wanted || size == decode.picture;
  if (!wanted) {
    decode.problem = PngDecode::Problem::WrongSize;
    return decode;
  }

  Owned<IWICFormatConverter> converter;
  hr = factory->CreateFormatConverter(converter.Put());
  if (FAILED(hr)) return Failed("IWICImagingFactory::CreateFormatConverter", hr, decode);
  hr = converter->Initialize(frame.Get(), kWicPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                             nullptr, 0.0, WICBitmapPaletteTypeCustom);
  if (FAILED(hr)) return Failed("IWICFormatConverter::Initialize", hr, decode);

  // CopyPixels takes 32-bit sizes: a mode too large for them cannot be
  // copied in one call.
  const std::uint64_t stride = static_cast<std::uint64_t>(decode.picture.width) * 4;
  const std::uint64_t bytes = stride * decode.picture.height;
  if (bytes > 0xFFFFFFFFu) {
    return Failed("IWICFormatConverter::CopyPixels", E_OUTOFMEMORY, decode);
  }
  pixels.assign(static_cast<std::size_t>(bytes), 0);
  hr = converter->CopyPixels(nullptr, static_cast<UINT>(stride), static_cast<UINT>(bytes),
                             pixels.data());
  if (FAILED(hr)) {
    pixels.clear();
    return Failed("IWICFormatConverter::CopyPixels", hr, decode);
  }
  return decode;
}

}  // namespace

void ForgetImagingLibraries() { libraries = {}; }

bool HasPngSignature(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  unsigned char head[sizeof kPngSignature] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  return got == sizeof head && std::memcmp(head, kPngSignature, sizeof head) == 0;
}

PngDecode DecodePng(const char* path, const std::vector<PictureSize>& sizes,
                    std::vector<std::uint8_t>& pixels) {
  pixels.clear();
  const PngDecode loaded = LoadImagingLibraries();
  if (loaded.problem != PngDecode::Problem::None) return loaded;
  // S_FALSE (already initialised on this thread) counts too and is undone
  // like S_OK; a failure (another threading model) is not undone.
  const HRESULT init = libraries.coInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(init)) return Failed("CoInitializeEx", init);
  const PngDecode decode = DecodeWithCom(path, sizes, pixels);
  libraries.coUninitialize();
  return decode;
}
