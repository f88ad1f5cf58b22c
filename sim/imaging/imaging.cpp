/*
 * Implements the simulated imaging objects and the COM calls that create them. CoCreateInstance
 * gives a Factory. The factory reads and decodes a PNG file whole into a shared DecodedPicture and
 * returns a Decoder, whose GetFrame makes a Frame sharing that picture. A Converter, initialised
 * from a Frame or another Converter, takes the same picture and copies pixels out of it. Every
 * object goes to Imaging::Adopt, which keeps it for the machine's life, and most methods first
 * call Enter, which counts the call and returns any scenario-forced failure before arguments are
 * checked.
 */
#include "sim/imaging/imaging.h"

#include <fstream>
#include <iterator>

#include "scenario/wide_text.h"
#include "sim/imaging/png_decode.h"

namespace sim::imaging {
namespace {

constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002u);
constexpr HRESULT kFrameMissing = static_cast<HRESULT>(0x88982F61u);
constexpr HRESULT kUnknownImageFormat = static_cast<HRESULT>(0x88982F07u);

using Picture = std::shared_ptr<const DecodedPicture>;

// The one COM object shape: interface I, WicObject's references, and
// QueryInterface for I and what it derives from.
template <class I>
class Object : public I, public WicObject {
 public:
  // iface names the interface both in call counts ("iface::Method") and in the object's name; the
  // callers here pass string literals.
  Object(Imaging& imaging, const char* iface) : WicObject(imaging, iface) {}
  // QueryInterface does not go through Enter, so it is neither counted nor subject to forced
  // failures.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!Answers(riid)) return E_NOINTERFACE;
    // Each pointer handed out carries its own program reference, which the program must Release.
    AddProgramRef();
    *ppv = static_cast<I*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddProgramRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseProgramRef(); }

 protected:
  // Frame and Converter widen this to answer IWICBitmapSource as well.
  virtual bool Answers(REFIID riid) const { return riid == IUnknown::kIid || riid == I::kIid; }
};

// Pixels as the converter to 32-bit BGRA gives them, for a rectangle (null:
// the whole picture), rows stride bytes apart.
HRESULT CopyRect(const DecodedPicture& picture, const WICRect* prc, UINT stride, UINT size,
                 BYTE* buffer) {
  WICRect whole = {0, 0, static_cast<INT>(picture.width), static_cast<INT>(picture.height)};
  const WICRect rect = prc != nullptr ? *prc : whole;
  // The sums are taken in 64 bits so X + Width cannot overflow INT; on a 100-wide picture, X = 90
  // with Width = 20 reaches 110 and is refused.
  if (rect.X < 0 || rect.Y < 0 || rect.Width < 0 || rect.Height < 0 ||
      static_cast<std::uint64_t>(rect.X) + static_cast<std::uint64_t>(rect.Width) > picture.width ||
      static_cast<std::uint64_t>(rect.Y) + static_cast<std::uint64_t>(rect.Height) >
          picture.height) {
    return E_INVALIDARG;
  }
  // An empty rectangle succeeds before the buffer is looked at, so a null buffer is accepted for
  // it.
  if (rect.Width == 0 || rect.Height == 0) return S_OK;
  const std::uint64_t rowBytes = static_cast<std::uint64_t>(rect.Width) * 4;
  // The last row needs only its own bytes, not a whole stride: 10 pixels wide, 3 rows, stride 64
  // needs 64 * 2 + 40 = 168 bytes.
  const std::uint64_t needed = static_cast<std::uint64_t>(stride) * (rect.Height - 1) + rowBytes;
  if (buffer == nullptr || stride < rowBytes || size < needed) return E_INVALIDARG;
  for (INT y = 0; y < rect.Height; ++y) {
    // Source rows are exactly width * 4 bytes, so pixel (X, Y + y) starts at this offset.
    const std::size_t from =
        (static_cast<std::size_t>(rect.Y + y) * picture.width + static_cast<std::size_t>(rect.X)) *
        4;
    std::copy_n(picture.bgra.data() + from, rowBytes,
                buffer + static_cast<std::size_t>(y) * stride);
  }
  return S_OK;
}

class Frame : public Object<IWICBitmapFrameDecode> {
 public:
  Frame(Imaging& imaging, Picture picture)
      : Object(imaging, "IWICBitmapFrameDecode"), picture_(std::move(picture)) {}
  HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override {
    const HRESULT hr = Enter("GetSize");
    if (FAILED(hr)) return hr;
    if (width == nullptr || height == nullptr) return E_INVALIDARG;
    *width = picture_->width;
    *height = picture_->height;
    return S_OK;
  }
  // The frame's own pixels are in the file's layout; this machine gives
  // pixels only through a converter to 32-bit BGRA.
  HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect*, UINT, UINT, BYTE*) override {
    const HRESULT hr = Enter("CopyPixels");
    // Every call that is not forced to fail returns E_NOTIMPL.
    return FAILED(hr) ? hr : E_NOTIMPL;
  }
  const Picture& picture() const { return picture_; }

 protected:
  bool Answers(REFIID riid) const override {
    return riid == IWICBitmapSource::kIid || Object::Answers(riid);
  }

 private:
  Picture picture_;
};

class Converter : public Object<IWICFormatConverter> {
 public:
  explicit Converter(Imaging& imaging) : Object(imaging, "IWICFormatConverter") {}
  HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override {
    const HRESULT hr = Enter("GetSize");
    if (FAILED(hr)) return hr;
    // A converter has no picture until Initialize succeeds.
    if (picture_ == nullptr) return WINCODEC_ERR_NOTINITIALIZED;
    if (width == nullptr || height == nullptr) return E_INVALIDARG;
    *width = picture_->width;
    *height = picture_->height;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* prc, UINT stride, UINT size,
                                       BYTE* buffer) override {
    const HRESULT hr = Enter("CopyPixels");
    if (FAILED(hr)) return hr;
    if (picture_ == nullptr) return WINCODEC_ERR_NOTINITIALIZED;
    return CopyRect(*picture_, prc, stride, size, buffer);
  }
  HRESULT STDMETHODCALLTYPE Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID format,
                                       WICBitmapDitherType, IWICPalette*, double,
                                       WICBitmapPaletteType) override {
    const HRESULT hr = Enter("Initialize");
    if (FAILED(hr)) return hr;
    // A converter takes a source once; a second Initialize fails even with the same arguments.
    if (picture_ != nullptr) return WINCODEC_ERR_WRONGSTATE;
    // The sources this machine makes: a frame (or another converter).
    auto* frame = dynamic_cast<Frame*>(source);
    // Only objects made in this file are recognised; any other IWICBitmapSource gets E_INVALIDARG,
    // which is checked before the pixel format. The dither, palette and alpha-threshold arguments
    // are ignored.
    auto* converter = dynamic_cast<Converter*>(source);
    if (frame == nullptr && converter == nullptr) return E_INVALIDARG;
    if (!(format == kWicPixelFormat32bppBGRA)) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    // The shared_ptr keeps the picture alive for this converter whatever becomes of its source.
    // Chaining from an uninitialised converter copies a null picture, so the call fails and
    // Initialize may be tried again.
    picture_ = frame != nullptr ? frame->picture() : converter->picture_;
    return picture_ != nullptr ? S_OK : WINCODEC_ERR_NOTINITIALIZED;
  }

 protected:
  bool Answers(REFIID riid) const override {
    return riid == IWICBitmapSource::kIid || Object::Answers(riid);
  }

 private:
  Picture picture_;
};

class Decoder : public Object<IWICBitmapDecoder> {
 public:
  Decoder(Imaging& imaging, Picture picture)
      : Object(imaging, "IWICBitmapDecoder"), picture_(std::move(picture)) {}
  HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override {
    // The out-slot is cleared before anything can return, so it is non-null only on success.
    if (frame != nullptr) *frame = nullptr;
    const HRESULT hr = Enter("GetFrame");
    if (FAILED(hr)) return hr;
    if (frame == nullptr) return E_INVALIDARG;
    // The decoder holds one picture, so only index 0 exists.
    if (index != 0) return kFrameMissing;
    *frame = imaging().Adopt(std::make_unique<Frame>(imaging(), picture_));
    return S_OK;
  }

 private:
  Picture picture_;
};

class Factory : public Object<IWICImagingFactory> {
 public:
  explicit Factory(Imaging& imaging) : Object(imaging, "IWICImagingFactory") {}
  HRESULT STDMETHODCALLTYPE CreateDecoderFromFilename(LPCWSTR name, const GUID*, DWORD access,
                                                      WICDecodeOptions,
                                                      IWICBitmapDecoder** decoder) override {
    if (decoder != nullptr) *decoder = nullptr;
    const HRESULT hr = Enter("CreateDecoderFromFilename");
    if (FAILED(hr)) return hr;
    if (name == nullptr || decoder == nullptr) return E_INVALIDARG;
    // The access mask must include GENERIC_READ; a request without it is E_INVALIDARG.
    if ((access & GENERIC_READ) == 0) return E_INVALIDARG;
    // The program's files are the host's, relative to where dmsim started.
    std::ifstream in(windows::Utf16ToUtf8(windows::WideView(name)), std::ios::binary);
    if (!in) return kFileNotFound;
    // The whole file is read into memory before its signature is checked.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    // No decoder of this machine takes anything else.
    if (!IsPng(bytes)) return WINCODEC_ERR_COMPONENTNOTFOUND;
    auto picture = std::make_shared<DecodedPicture>();
    std::string error;
    // Wine's decoder reads the whole file here and refuses one libpng cannot
    // read as an unknown format.
    if (!sim::imaging::DecodePng(bytes, *picture, error)) return kUnknownImageFormat;
    *decoder = imaging().Adopt(std::make_unique<Decoder>(imaging(), std::move(picture)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateFormatConverter(IWICFormatConverter** converter) override {
    if (converter != nullptr) *converter = nullptr;
    const HRESULT hr = Enter("CreateFormatConverter");
    if (FAILED(hr)) return hr;
    if (converter == nullptr) return E_INVALIDARG;
    *converter = imaging().Adopt(std::make_unique<Converter>(imaging()));
    return S_OK;
  }
};

}  // namespace

// refs_ starts at 1, the reference returned to the program. A Release at zero is recorded as a
// validation error and returns 0, so the count never wraps.
ULONG WicObject::ReleaseProgramRef() {
  if (refs_ == 0) {
    imaging_.Validation(name_ + ": Release of a released object");
    return 0;
  }
  return --refs_;
}

HRESULT WicObject::Enter(const char* method) {
  if (refs_ == 0) {
    imaging_.Validation(name_ + ": " + method + " called after its last Release");
    // A call on a released object fails with E_POINTER before Imaging::Enter, so it is not counted
    // under its method.
    return E_POINTER;
  }
  // Counts under names such as "IWICFormatConverter::CopyPixels"; the temporary string lives until
  // Imaging::Enter returns.
  return imaging_.Enter((std::string(iface_) + "::" + method).c_str());
}

Imaging::Imaging(ImagingParts parts) : parts_(parts) {}

Imaging::~Imaging() = default;

HRESULT Imaging::Enter(const char* method) {
  // The count is raised before the failures are looked at, so it is 1-based: a window covering
  // call 2 fails the second call. Only negative HRESULTs are forced, and the first matching
  // failure in scenario order is returned.
  const std::uint64_t number = ++calls_[method];
  for (const ImagingFailure& failure : parts_.scenario.failures) {
    if (failure.hresult < 0 && failure.window.Covers(number) && failure.method == method) {
      return failure.hresult;
    }
  }
  return S_OK;
}

WicObject* Imaging::Keep(std::unique_ptr<WicObject> object) {
  // Names are numbered per interface, so the second converter is "IWICFormatConverter#2".
  object->SetName(std::string(object->iface()) + "#" + std::to_string(++named_[object->iface()]));
  objects_.push_back(std::move(object));
  // Objects are never removed, so every pointer Adopt returns stays valid for Imaging's life.
  return objects_.back().get();
}

HRESULT Imaging::InitializeCom(LPVOID reserved, DWORD coInit) {
  const HRESULT hr = Enter("CoInitializeEx");
  if (FAILED(hr)) return hr;
  if (reserved != nullptr) return E_INVALIDARG;
  // Only the apartment-threaded bit is compared; a different model while initialised gives
  // RPC_E_CHANGED_MODE and leaves the count unchanged.
  const DWORD model = coInit & COINIT_APARTMENTTHREADED;
  if (comCount_ > 0 && model != comModel_) return RPC_E_CHANGED_MODE;
  comModel_ = model;
  // The first initialisation gives S_OK and nested ones S_FALSE; each needs its own
  // CoUninitialize.
  return ++comCount_ == 1 ? S_OK : S_FALSE;
}

void Imaging::UninitializeCom() {
  if (comCount_ == 0) {
    Validation("CoUninitialize without a CoInitializeEx to undo");
    return;
  }
  // Objects are checked only when the last initialisation is undone, with one validation error for
  // each object still held.
  if (--comCount_ > 0) return;
  for (const auto& object : objects_) {
    if (object->refs() > 0) Validation("CoUninitialize while " + object->name() + " is held");
  }
}

HRESULT Imaging::CreateInstance(REFCLSID rclsid, LPUNKNOWN outer, DWORD context, REFIID riid,
                                LPVOID* ppv) {
  if (ppv != nullptr) *ppv = nullptr;
  const HRESULT hr = Enter("CoCreateInstance");
  if (FAILED(hr)) return hr;
  if (ppv == nullptr) return E_POINTER;
  // Enter has already counted the call, so a call made before CoInitializeEx still counts.
  if (comCount_ == 0) return CO_E_NOTINITIALIZED;
  if (!(rclsid == kClsidWicImagingFactory) || (context & CLSCTX_INPROC_SERVER) == 0) {
    return REGDB_E_CLASSNOTREG;
  }
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  // Both IIDs receive the same factory pointer, whose one starting reference is the one returned.
  if (!(riid == kIidWicImagingFactory) && !(riid == IUnknown::kIid)) return E_NOINTERFACE;
  IWICImagingFactory* factory = Adopt(std::make_unique<Factory>(*this));
  *ppv = factory;
  return S_OK;
}

void Imaging::ReportHeld() {
  // Nothing is emitted unless tracing is on.
  if (!parts_.trace.Enabled()) return;
  for (const auto& object : objects_) {
    if (object->refs() > 0) {
      parts_.trace.Emit("held", {{"kind", "interface"}, {"what", object->name()}});
    }
  }
  if (comCount_ > 0) {
    parts_.trace.Emit("held", {{"kind", "com"}, {"what", "CoInitializeEx not undone"}});
  }
}

}  // namespace sim::imaging
