/*
 * Fills both surfaces with one still image. LoadStaticImage checks the surface format, then takes
 * the pixels the earlier check decoded from a PNG or reads a raw file now. It writes the rows into
 * an upload buffer at a 256-byte pitch, exchanging blue and red for an RGBA surface. For each
 * surface it then resets, records a copy between barriers, and submits and waits. Any failure
 * prints a FATAL line and ends the run; staticImage is set only after both submissions.
 */
#include "app/image.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "app/check.h"
#include "app/d3d12_desc.h"

namespace {

constexpr ResetSites kImageResetSites = {Site::ImageAllocatorReset, Site::ImageListReset};
constexpr SubmitSites kImageSubmitSites = {Site::ImageClose, Site::ImageSignal};
// Each image submission waits at most two seconds, and the wait's outcome is not looked at.
constexpr DWORD kImageWaitMs = 2000;

bool FormatTakesImage(DXGI_FORMAT format) {
  return format == DXGI_FORMAT_B8G8R8A8_UNORM || format == DXGI_FORMAT_B8G8R8X8_UNORM ||
         format == DXGI_FORMAT_R8G8B8A8_UNORM;
}

// A headerless file: its first width * height * 4 bytes, read at the upload.
ImageFit ReadRawImage(const char* path, std::uint32_t width, std::uint32_t height,
                      std::vector<std::uint8_t>& pixels) {
  ImageFit fit;
  fit.mode = {width, height};
  fit.wanted = static_cast<std::uint64_t>(height) * width * 4;
  // Sized and zero-filled first, so the buffer holds wanted bytes whatever the read returns.
  pixels.assign(static_cast<std::size_t>(fit.wanted), 0);
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    fit.problem = ImageFit::Problem::CannotOpen;
    return fit;
  }
  // fread returns the bytes read: a file shorter than width * height * 4 shows as TooShort, and a
  // longer one is read only up to that size.
  fit.bytes = std::fread(pixels.data(), 1, pixels.size(), file);
  std::fclose(file);
  if (fit.bytes != fit.wanted) fit.problem = ImageFit::Problem::TooShort;
  return fit;
}

// The rows into the upload buffer at its pitch; an RGBA surface takes blue
// and red exchanged. The source is the run's one copy: never changed here.
void CopyRows(std::uint8_t* dst, std::uint64_t pitch, const std::uint8_t* src, std::uint32_t width,
              std::uint32_t height, bool swizzle) {
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  for (std::uint32_t r = 0; r < height; ++r) {
    // The destination advances by the padded pitch, the source by the tight width * 4.
    std::uint8_t* to = dst + r * pitch;
    const std::uint8_t* from = src + r * rowBytes;
    std::memcpy(to, from, rowBytes);
    if (!swizzle) continue;
    for (std::size_t i = 0; i < rowBytes; i += 4) {
      // Bytes 0 and 2 are taken from the source, not from the copied row, so neither is read back
      // after being overwritten; bytes 1 and 3 stay as copied.
      to[i] = from[i + 2];
      to[i + 2] = from[i];
    }
  }
}

}  // namespace

std::uint64_t UploadPitch(std::uint32_t width) {
  const std::uint64_t rowBytes = static_cast<std::uint64_t>(width) * 4;
  // Rounds up to a multiple of 256: width 1920 gives 7680, already one; width 1000 gives 4000,
  // raised to 4096.
  return (rowBytes + 255) & ~static_cast<std::uint64_t>(255);
}

void RecordImageCopy(ID3D12GraphicsCommandList* list, ID3D12Resource* dst, ID3D12Resource* upload,
                     DXGI_FORMAT format, std::uint32_t width, std::uint32_t height,
                     std::uint32_t pitch) {
  // The copy needs COPY_DEST; the barrier back leaves the surface in the common state it was taken
  // from.
  const D3D12_RESOURCE_BARRIER toCopy =
      TransitionBarrier(dst, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_COPY_DEST);
  list->ResourceBarrier(1, &toCopy);

  const D3D12_TEXTURE_COPY_LOCATION to = TextureLocation(dst);
  const D3D12_TEXTURE_COPY_LOCATION from = BufferLocation(upload, format, width, height, pitch);
  list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);

  const D3D12_RESOURCE_BARRIER back =
      TransitionBarrier(dst, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COMMON);
  list->ResourceBarrier(1, &back);
}

Step LoadStaticImage(ImageCheck& image, GraphicsContext& g, SurfacePair& s,
                     Owned<ID3D12Resource>& upload, bool& staticImage) {
  staticImage = false;
  if (!FormatTakesImage(s.rtvFormat)) {
    PrintFailure(stderr,
                 "FATAL: --image only supports 8-bit BGRX/BGRA/RGBA surfaces, got rtv format %d\n",
                 static_cast<int>(s.rtvFormat));
    return EndWith(kExitFatal);
  }
  const auto width = static_cast<std::uint32_t>(s.surfaceDesc.Width);
  const std::uint32_t height = s.surfaceDesc.Height;
  const std::uint64_t uploadPitch = UploadPitch(width);

  // A PNG was decoded when the run checked it; a raw file is read now.
  image.Check();
  const char* path = image.Path();
  const bool png = image.Png();
  std::vector<std::uint8_t> raw;
  // Both paths yield an ImageFit. For a PNG, Fit compares the decoded size with this surface's and
  // may decode again.
  const ImageFit fit = png ? image.Fit(width, height) : ReadRawImage(path, width, height, raw);
  if (fit.problem != ImageFit::Problem::None) {
    PrintFailure(stderr, "%s\n", fit.FatalLine(path).c_str());
    return EndWith(kExitFatal);
  }
  // The file, or the decoded PNG, is always blue-green-red-X.
  const bool swizzle = s.rtvFormat == DXGI_FORMAT_R8G8B8A8_UNORM;
  if (swizzle) std::printf("image swizzled BGRX -> RGBA for surface format\n");

  const D3D12_HEAP_PROPERTIES hp = HeapProperties(D3D12_HEAP_TYPE_UPLOAD);
  const D3D12_RESOURCE_DESC bd = BufferDesc(static_cast<UINT64>(height) * uploadPitch);
  if (!CallOk(Site::CreateUpload,
              g.dev->CreateCommittedResource(&hp, D3D12_HEAP_FLAG_NONE, &bd,
                                             D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
                                             IID_PPV_ARGS(upload.Put())))) {
    return EndWith(kExitFatal);
  }
  std::uint8_t* dst = nullptr;
  // An empty read range: the CPU only writes this mapped memory.
  const D3D12_RANGE noRead = {0, 0};
  if (!CallOk(Site::MapUpload, upload->Map(0, &noRead, reinterpret_cast<void**>(&dst)))) {
    return EndWith(kExitFatal);
  }
  CopyRows(dst, uploadPitch, png ? image.Pixels().data() : raw.data(), width, height, swizzle);
  // The buffer stays alive in the caller's slot while the GPU copies from it.
  upload->Unmap(0, nullptr);

  // One submission per surface, each waited on before the allocator and list are reset for the
  // next.
  for (int i = 0; i < 2; ++i) {
    const Step reset = ResetCommands(g, kImageResetSites);
    if (!reset.goesOn) return reset;
    RecordImageCopy(g.list.Get(), s.res[i].Get(), upload.Get(), s.rtvFormat, width, height,
                    static_cast<std::uint32_t>(uploadPitch));
    const Step submitted = SubmitAndWait(g, kImageSubmitSites, kImageWaitMs);
    if (!submitted.goesOn) return submitted;
  }
  staticImage = true;
  if (png) {
    std::printf("static image %s (PNG %ux%u) loaded into %d surfaces\n", path, width, height, 2);
  } else {
    std::printf("static image %s loaded into %d surfaces\n", path, 2);
  }
  return kGoOn;
}
