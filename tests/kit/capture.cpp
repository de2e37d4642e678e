#include "capture.h"

#include "common/unique_handles.h"

#include <wincodec.h>

#include <vector>

namespace {

struct DcTraits { // CreateCompatibleDC
  using Type = HDC;
  static Type invalid() noexcept { return nullptr; }
  static void close(Type dc) noexcept { (void)DeleteDC(dc); }
};
struct BitmapTraits {
  using Type = HBITMAP;
  static Type invalid() noexcept { return nullptr; }
  static void close(Type bitmap) noexcept { (void)DeleteObject(bitmap); }
};

struct WindowTraits {
  using Type = HWND;
  static Type invalid() noexcept { return nullptr; }
  static void close(Type window) noexcept { (void)DestroyWindow(window); }
};

std::wstring hresultText(const wchar_t* step, HRESULT hr) {
  wchar_t text[64];
  swprintf(text, 64, L"%ls failed (0x%08lX)", step, static_cast<unsigned long>(hr));
  return text;
}

// Whether every pixel is black: what a window that could not draw itself
// into another device context leaves.
bool allBlack(const std::vector<std::uint32_t>& pixels) {
  for (const std::uint32_t pixel : pixels)
    if ((pixel & 0x00FFFFFF) != 0)
      return false;
  return true;
}

// The window's pixels, 32-bit BGRA top-down. The window draws itself when it
// can (nothing lying on top of it shows); otherwise the screen is read where
// it lies, brought to the top first.
bool grab(HWND window, int width, int height, std::vector<std::uint32_t>& pixels) {
  HDC screen = GetDC(nullptr);
  UniqueResource<DcTraits> memory(CreateCompatibleDC(screen));
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  UniqueResource<BitmapTraits> bitmap(
      CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  bool ok = memory.valid() && bitmap.valid();
  if (ok) {
    const HGDIOBJ old = SelectObject(memory.get(), bitmap.get());
    const auto copy = [&] {
      pixels.assign(static_cast<const std::uint32_t*>(bits),
                    static_cast<const std::uint32_t*>(bits) + std::size_t(width) * height);
    };
    ok = PrintWindow(window, memory.get(), PW_RENDERFULLCONTENT) != 0;
    if (ok)
      copy();
    if (!ok || allBlack(pixels)) {
      RECT rect{};
      (void)GetWindowRect(window, &rect);
      (void)SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      (void)RedrawWindow(window, nullptr, nullptr,
                         RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
      Sleep(500);
      ok = BitBlt(memory.get(), 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY) != 0;
      if (ok)
        copy();
    }
    SelectObject(memory.get(), old);
  }
  ReleaseDC(nullptr, screen);
  return ok;
}

bool writePng(const std::wstring& path, int width, int height, std::vector<std::uint32_t>& pixels,
              std::wstring& why) {
  ComPtr<IWICImagingFactory> factory;
  ComPtr<IWICStream> stream;
  ComPtr<IWICBitmapEncoder> encoder;
  ComPtr<IWICBitmapFrameEncode> frame;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(factory.put()));
  if (FAILED(hr))
    return why = hresultText(L"making the imaging factory", hr), false;
  for (std::uint32_t& pixel : pixels)
    pixel |= 0xFF000000; // a window has no transparent parts
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  const UINT stride = static_cast<UINT>(width) * 4;
  if (FAILED(hr = factory.get()->CreateStream(stream.put())) ||
      FAILED(hr = stream.get()->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) ||
      FAILED(hr = factory.get()->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put())) ||
      FAILED(hr = encoder.get()->Initialize(stream.get(), WICBitmapEncoderNoCache)) ||
      FAILED(hr = encoder.get()->CreateNewFrame(frame.put(), nullptr)) ||
      FAILED(hr = frame.get()->Initialize(nullptr)) ||
      FAILED(hr = frame.get()->SetSize(static_cast<UINT>(width), static_cast<UINT>(height))) ||
      FAILED(hr = frame.get()->SetPixelFormat(&format)) ||
      FAILED(hr = frame.get()->WritePixels(static_cast<UINT>(height), stride,
                                           stride * static_cast<UINT>(height),
                                           reinterpret_cast<BYTE*>(pixels.data()))) ||
      FAILED(hr = frame.get()->Commit()) || FAILED(hr = encoder.get()->Commit()))
    return why = hresultText(L"writing the PNG file", hr), false;
  return true;
}

} // namespace

bool captureWindow(HWND window, const std::wstring& path, std::wstring& why) {
  RECT rect{};
  if (!GetWindowRect(window, &rect) || rect.right <= rect.left || rect.bottom <= rect.top) {
    why = L"the window has no size on the screen";
    return false;
  }
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  std::vector<std::uint32_t> pixels;
  if (!grab(window, width, height, pixels)) {
    why = L"neither the window nor the screen could be copied";
    return false;
  }
  if (allBlack(pixels)) {
    why = L"the copy of the window is black";
    return false;
  }
  return writePng(path, width, height, pixels, why);
}

std::wstring whyNoDesktop() {
  USEROBJECTFLAGS flags{};
  if (GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags,
                                nullptr) &&
      (flags.dwFlags & WSF_VISIBLE) == 0)
    return L"this session's window station has no visible desktop, as in a service or an SSH "
           L"session";
  UniqueResource<WindowTraits> probe(
      CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr));
  if (!probe.valid())
    return L"no window can be made here (no display: Wine without X, for one)";
  return {};
}
