#include "app/image.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "app/check.h"
#include "app/d3d12_desc.h"
#include "app/png_image.h"

namespace {

constexpr ResetSites kImageResetSites = {Site::ImageAllocatorReset, Site::ImageListReset};
constexpr SubmitSites kImageSubmitSites = {Site::ImageClose, Site::ImageSignal};
constexpr DWORD kImageWaitMs = 2000;

bool FormatTakesImage(DXGI_FORMAT format) {
  return format == DXGI_FORMAT_B8G8R8A8_UNORM || format == DXGI_FORMAT_B8G8R8X8_UNORM ||
         format == DXGI_FORMAT_R8G8B8A8_UNORM;
}

// A headerless file: its first width * height * 4 bytes.
Step ReadRawImage(const char* path, std::uint32_t width, std::uint32_t height,
                  std::vector<std::uint8_t>& pixels) {
  const std::uint64_t imageBytes = static_cast<std::uint64_t>(height) * width * 4;
  pixels.assign(static_cast<std::size_t>(imageBytes), 0);
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    PrintFailure(stderr, "FATAL: cannot open %s\n", path);
    return EndWith(kExitFatal);
  }
  const std::size_t got = std::fread(pixels.data(), 1, pixels.size(), file);
  std::fclose(file);
  if (got != imageBytes) {
    PrintFailure(stderr, "FATAL: %s is %zu bytes, mode wants %zu (%ux%u*4)\n", path, got,
                 static_cast<std::size_t>(imageBytes), width, height);
    return EndWith(kExitFatal);
  }
  return kGoOn;
}

Step ReadPngImage(const char* path, std::uint32_t width, std::uint32_t height,
                  std::vector<std::uint8_t>& pixels) {
  const PngDecode decode = DecodePng(path, width, height, pixels);
  if (decode.problem == PngDecode::Problem::None) return kGoOn;
  PrintPngFailure(path, decode, width, height);
  return EndWith(kExitFatal);
}

}  // namespace

std::uint64_t UploadPitch(std::uint32_t width) {
  const std::uint64_t rowBytes = static_cast<std::uint64_t>(width) * 4;
  return (rowBytes + 255) & ~static_cast<std::uint64_t>(255);
}

void RecordImageCopy(ID3D12GraphicsCommandList* list, ID3D12Resource* dst, ID3D12Resource* upload,
                     DXGI_FORMAT format, std::uint32_t width, std::uint32_t height,
                     std::uint32_t pitch) {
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

Step LoadStaticImage(const char* path, GraphicsContext& g, SurfacePair& s,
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
  const std::uint64_t rowBytes = static_cast<std::uint64_t>(width) * 4;
  const std::uint64_t uploadPitch = UploadPitch(width);

  std::vector<std::uint8_t> pixels;
  const bool png = HasPngSignature(path);
  const Step read =
      png ? ReadPngImage(path, width, height, pixels) : ReadRawImage(path, width, height, pixels);
  if (!read.goesOn) return read;
  if (s.rtvFormat == DXGI_FORMAT_R8G8B8A8_UNORM) {
    // The file, or the decoded PNG, is always blue-green-red-X.
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
      const std::uint8_t blue = pixels[i];
      pixels[i] = pixels[i + 2];
      pixels[i + 2] = blue;
    }
    std::printf("image swizzled BGRX -> RGBA for surface format\n");
  }

  const D3D12_HEAP_PROPERTIES hp = HeapProperties(D3D12_HEAP_TYPE_UPLOAD);
  const D3D12_RESOURCE_DESC bd = BufferDesc(static_cast<UINT64>(height) * uploadPitch);
  if (!CallOk(Site::CreateUpload,
              g.dev->CreateCommittedResource(&hp, D3D12_HEAP_FLAG_NONE, &bd,
                                             D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
                                             IID_PPV_ARGS(upload.Put())))) {
    return EndWith(kExitFatal);
  }
  std::uint8_t* dst = nullptr;
  const D3D12_RANGE noRead = {0, 0};
  if (!CallOk(Site::MapUpload, upload->Map(0, &noRead, reinterpret_cast<void**>(&dst)))) {
    return EndWith(kExitFatal);
  }
  for (std::uint32_t r = 0; r < height; ++r) {
    std::memcpy(dst + r * uploadPitch, pixels.data() + r * rowBytes,
                static_cast<std::size_t>(rowBytes));
  }
  upload->Unmap(0, nullptr);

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
