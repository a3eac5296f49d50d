#ifdef _WIN32

// This layer's declarations come before the system's headers: windows.h
// defines the result codes (S_OK, E_FAIL...) as macros, which would rewrite
// the constants of UrlMon.h. From here on those names are the system's macros
// (with the same values), and the system's interfaces are the global ones
// (::IUnknown, ::IClassFactory...); this layer's are always written with
// protocol::.
#include "protocol/UrlMonWin32.h"
#include "util/Ascii.h"
#include "util/WinText.h"

// clang-format off
#include <windows.h>
#include <ole2.h>
#include <urlmon.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// COM interfaces have no virtual destructor by design: an object ends through
// its last Release, never through a pointer to an interface.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace velmora {

namespace {

using protocol::TComPtr;

// The one place where a failure inside a COM method becomes its result code:
// nothing raised in our code may unwind into the system's caller.
template <typename TBody> HRESULT ComBoundary(TBody &&body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

GUID ToSystemGuid(const protocol::TGUID &guid) noexcept {
  GUID out{};
  out.Data1 = guid.D1;
  out.Data2 = guid.D2;
  out.Data3 = guid.D3;
  std::copy(guid.D4.begin(), guid.D4.end(), std::begin(out.Data4));
  return out;
}

// ---------------------------------------------------------------------------
// Cache files of blocking binds

struct TCacheFiles {
  std::mutex Lock;
  std::vector<std::wstring> Pending;
};

TCacheFiles &CacheFiles() {
  static TCacheFiles files;
  return files;
}

// Under the lock: deletes what can be deleted. A file a reader still holds
// open stays in the list for the next try.
void DeletePendingCacheFiles(TCacheFiles &files) noexcept {
  std::erase_if(files.Pending, [](const std::wstring &path) {
    return DeleteFileW(path.c_str()) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
  });
}

void DeleteCacheFile(std::wstring path) noexcept {
  TCacheFiles &files = CacheFiles();
  const std::lock_guard lock(files.Lock);
  try {
    files.Pending.push_back(std::move(path));
  } catch (...) {
    static_cast<void>(DeleteFileW(path.c_str()));
    return;
  }
  DeletePendingCacheFiles(files);
}

class TFileHandle {
public:
  explicit TFileHandle(HANDLE handle) noexcept : FHandle(handle) {}
  TFileHandle(const TFileHandle &) = delete;
  TFileHandle &operator=(const TFileHandle &) = delete;
  ~TFileHandle() {
    if (FHandle != INVALID_HANDLE_VALUE) {
      CloseHandle(FHandle);
    }
  }
  [[nodiscard]] HANDLE Get() const noexcept { return FHandle; }

private:
  HANDLE FHandle;
};

// A whole answer written to a file of the temporary folder, deleted with the
// object (or as soon as its last reader lets go).
class TCacheFile {
  struct TToken {};

public:
  // Made by Write only.
  TCacheFile(TToken /*token*/, std::wstring path) noexcept : FPath(std::move(path)) {}
  TCacheFile(const TCacheFile &) = delete;
  TCacheFile &operator=(const TCacheFile &) = delete;
  ~TCacheFile() { DeleteCacheFile(std::move(FPath)); }

  // Empty when the file cannot be made or written.
  [[nodiscard]] static std::unique_ptr<TCacheFile> Write(std::span<const std::byte> data) {
    std::wstring folder(MAX_PATH + 1, L'\0');
    const DWORD length = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    if (length == 0 || length > folder.size()) {
      return nullptr;
    }
    std::wstring name(MAX_PATH + 1, L'\0');
    // Creates the empty file under a name of its own.
    if (GetTempFileNameW(folder.c_str(), L"vel", 0, name.data()) == 0) {
      return nullptr;
    }
    name.resize(std::wcslen(name.c_str()));
    auto file = std::make_unique<TCacheFile>(TToken{}, std::move(name));
    const TFileHandle handle(CreateFileW(file->FPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                         TRUNCATE_EXISTING, FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (handle.Get() == INVALID_HANDLE_VALUE) {
      return nullptr;
    }
    while (!data.empty()) {
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 20));
      DWORD written = 0;
      if (WriteFile(handle.Get(), data.data(), chunk, &written, nullptr) == 0 || written == 0) {
        return nullptr;
      }
      data = data.subspan(written);
    }
    return file;
  }

  [[nodiscard]] const std::wstring &Path() const noexcept { return FPath; }

private:
  std::wstring FPath;
};

// ---------------------------------------------------------------------------
// Our protocol object's sink over the system's

// What our protocol object reports goes on to the system's sink. Reports made
// while Start runs are held back and handed on by Flush, after the media type
// (and for a blocking bind the cache file) have been announced: the system
// wants both before the first data.
class TSinkBridge final : public protocol::TComObject<protocol::IInternetProtocolSink> {
public:
  explicit TSinkBridge(::IInternetProtocolSink *system) noexcept : FSystem(system) {}

  protocol::HRESULT Switch(protocol::TProtocolData * /*protocolData*/) noexcept override {
    // Our protocol objects answer on the apartment thread: nothing to switch.
    return E_NOTIMPL;
  }
  protocol::HRESULT ReportProgress(protocol::ULONG statusCode, const char *statusText) noexcept override {
    return Report(TReport{TReport::TKind::Progress, statusCode, 0, 0, statusText});
  }
  protocol::HRESULT ReportData(protocol::DWORD grfBSCF, protocol::ULONG progress,
                               protocol::ULONG progressMax) noexcept override {
    return Report(TReport{TReport::TKind::Data, grfBSCF, progress, progressMax, nullptr});
  }
  protocol::HRESULT ReportResult(protocol::HRESULT result, protocol::DWORD error, const char *text) noexcept override {
    return Report(TReport{TReport::TKind::Result, static_cast<std::uint32_t>(result), error, 0, text});
  }

  // Hands on the reports held back, in order; later ones go on at once.
  void Flush() noexcept {
    FHolding = false;
    std::vector<TStoredReport> held = std::move(FHeld);
    FHeld.clear();
    for (const TStoredReport &report : held) {
      static_cast<void>(Send(report));
    }
  }
  // The system's sink is let go when the request ends (it holds the system's
  // protocol object, and so us).
  void Disconnect() noexcept {
    FHeld.clear();
    FSystem.Reset();
  }

private:
  struct TReport {
    enum class TKind { Progress, Data, Result };
    TKind Kind;
    std::uint32_t A;
    std::uint32_t B;
    std::uint32_t C;
    const char *Text;
  };
  struct TStoredReport {
    TReport::TKind Kind;
    std::uint32_t A;
    std::uint32_t B;
    std::uint32_t C;
    std::optional<std::wstring> Text;
  };

  HRESULT Report(const TReport &report) noexcept {
    return ComBoundary([&]() -> HRESULT {
      TStoredReport stored{report.Kind, report.A, report.B, report.C, std::nullopt};
      if (report.Text != nullptr) {
        stored.Text = Utf8ToWide(report.Text);
      }
      if (FHolding) {
        FHeld.push_back(std::move(stored));
        return S_OK;
      }
      return Send(stored);
    });
  }

  HRESULT Send(const TStoredReport &report) noexcept {
    // Our own reference: the system may end the request from inside a report.
    const TComPtr<::IInternetProtocolSink> sink = FSystem;
    if (!sink) {
      return E_UNEXPECTED;
    }
    const wchar_t *text = report.Text ? report.Text->c_str() : nullptr;
    switch (report.Kind) {
    case TReport::TKind::Progress:
      return sink->ReportProgress(report.A, text);
    case TReport::TKind::Data:
      return sink->ReportData(report.A, report.B, report.C);
    case TReport::TKind::Result:
      return sink->ReportResult(static_cast<HRESULT>(report.A), report.B, text);
    }
    return E_UNEXPECTED;
  }

  TComPtr<::IInternetProtocolSink> FSystem;
  bool FHolding = true;
  std::vector<TStoredReport> FHeld;
};

// ---------------------------------------------------------------------------
// The system's protocol object around ours

// The media type of an answer's Content-Type field ("text/html" of
// "text/html; charset=utf-8"), empty when it has none.
std::string MediaTypeOf(std::string_view headers) {
  while (!headers.empty()) {
    const std::size_t end = headers.find("\r\n");
    const std::string_view line = headers.substr(0, end);
    headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && SameText(Trim(line.substr(0, colon)), "Content-Type")) {
      const std::string_view value = line.substr(colon + 1);
      return std::string(Trim(value.substr(0, value.find(';'))));
    }
  }
  return {};
}

// A bind that waits for its answer before it returns reads it from a cache
// file; one that runs asynchronously reads it through Read.
bool IsBlockingBind(IInternetBindInfo *bindInfo) noexcept {
  if (bindInfo == nullptr) {
    return false;
  }
  DWORD flags = 0;
  BINDINFO info{};
  info.cbSize = sizeof(info);
  if (FAILED(bindInfo->GetBindInfo(&flags, &info))) {
    return false;
  }
  ReleaseBindInfo(&info);
  return (flags & BINDF_ASYNCHRONOUS) == 0;
}

// One request. urlmon creates it aggregated: its own object (the outer one)
// controls the lifetime and answers QueryInterface, and reaches this object
// through the inner, non-delegating IUnknown that CreateInstance hands out.
class TSystemProtocol final : public IInternetProtocol {
public:
  TSystemProtocol(IUnknown *outer, TComPtr<protocol::IInternetProtocol> ours) noexcept
      : FInner(*this), FOuter(outer != nullptr ? outer : &FInner), FOurs(std::move(ours)) {}
  TSystemProtocol(const TSystemProtocol &) = delete;
  TSystemProtocol &operator=(const TSystemProtocol &) = delete;
  virtual ~TSystemProtocol() = default;

  [[nodiscard]] IUnknown *Inner() noexcept { return &FInner; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override {
    return FOuter->QueryInterface(iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return FOuter->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return FOuter->Release(); }

  HRESULT STDMETHODCALLTYPE Start(LPCWSTR url, IInternetProtocolSink *sink, IInternetBindInfo *bindInfo, DWORD grfPI,
                                  HANDLE_PTR reserved) override {
    if (url == nullptr || sink == nullptr) {
      return E_INVALIDARG;
    }
    return ComBoundary([&]() -> HRESULT {
      const std::string utf8 = WideToUtf8(url);
      const bool blocking = IsBlockingBind(bindInfo);
      FSink = protocol::MakeComObject<TSinkBridge>(sink);
      const HRESULT hr = FOurs->Start(utf8.c_str(), FSink.Get(), nullptr, grfPI, reserved);
      if (FAILED(hr)) {
        // INET_E_USE_DEFAULT_PROTOCOLHANDLER among them: no answer of ours.
        EndReports();
        return hr;
      }
      ReportMediaType(*sink);
      if (blocking) {
        ReadWholeAnswer(*sink);
      }
      if (const TComPtr<TSinkBridge> bridge = FSink) {
        bridge->Flush();
      }
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE Continue(PROTOCOLDATA * /*data*/) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Abort(HRESULT reason, DWORD options) override {
    const HRESULT hr = FOurs->Abort(reason, options);
    EndReports();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Terminate(DWORD options) override {
    const HRESULT hr = FOurs->Terminate(options);
    EndReports();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Suspend() override { return FOurs->Suspend(); }
  HRESULT STDMETHODCALLTYPE Resume() override { return FOurs->Resume(); }

  HRESULT STDMETHODCALLTYPE Read(void *pv, ULONG cb, ULONG *cbRead) override {
    if (FWhole) {
      const std::size_t count = std::min<std::size_t>(cb, FWhole->size() - FWholePosition);
      if (count > 0) {
        if (pv == nullptr) {
          return E_POINTER;
        }
        std::memcpy(pv, FWhole->data() + FWholePosition, count);
      }
      FWholePosition += count;
      if (cbRead != nullptr) {
        *cbRead = static_cast<ULONG>(count);
      }
      return FWholePosition == FWhole->size() ? S_FALSE : S_OK;
    }
    protocol::ULONG count = 0;
    const HRESULT hr = FOurs->Read(pv, cb, &count);
    if (cbRead != nullptr) {
      *cbRead = count;
    }
    // Our objects say E_PENDING while more is to come, also after delivering
    // bytes; to the system E_PENDING means "nothing now, wait for the next
    // ReportData", so bytes with more to come are S_OK.
    return hr == E_PENDING && count > 0 ? S_OK : hr;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER *newPosition) override {
    std::uint64_t position = 0;
    const HRESULT hr = FOurs->Seek(move.QuadPart, origin, &position);
    if (SUCCEEDED(hr) && newPosition != nullptr) {
      newPosition->QuadPart = position;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockRequest(DWORD options) override { return FOurs->LockRequest(options); }
  HRESULT STDMETHODCALLTYPE UnlockRequest() override { return FOurs->UnlockRequest(); }

private:
  // The non-delegating IUnknown: it counts the references and hands out the
  // object's interfaces; those delegate their own IUnknown to the outer one.
  class TInner final : public IUnknown {
  public:
    explicit TInner(TSystemProtocol &owner) noexcept : FOwner(owner) {}
    TInner(const TInner &) = delete;
    TInner &operator=(const TInner &) = delete;
    virtual ~TInner() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override {
      if (object == nullptr) {
        return E_POINTER;
      }
      *object = nullptr;
      if (IsEqualIID(iid, IID_IUnknown)) {
        *object = static_cast<IUnknown *>(this);
      } else if (IsEqualIID(iid, IID_IInternetProtocol) || IsEqualIID(iid, IID_IInternetProtocolRoot)) {
        *object = static_cast<IInternetProtocol *>(&FOwner);
      } else {
        return E_NOINTERFACE;
      }
      static_cast<IUnknown *>(*object)->AddRef();
      return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return FOwner.FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG STDMETHODCALLTYPE Release() override {
      const ULONG count = FOwner.FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
      if (count == 0) {
        // The count owned the object; it ends with the last reference.
        const std::unique_ptr<TSystemProtocol> last(&FOwner);
      }
      return count;
    }

  private:
    TSystemProtocol &FOwner;
  };

  void EndReports() noexcept {
    if (const TComPtr<TSinkBridge> bridge = std::exchange(FSink, nullptr)) {
      bridge->Disconnect();
    }
  }

  void ReportMediaType(IInternetProtocolSink &sink) {
    const TComPtr<protocol::IHttpAnswerInfo> info = FOurs.As<protocol::IHttpAnswerInfo>();
    protocol::ULONG status = 0;
    const char *headers = nullptr;
    if (!info || FAILED(info->QueryAnswer(&status, &headers)) || headers == nullptr) {
      return;
    }
    const std::string type = MediaTypeOf(headers);
    if (!type.empty()) {
      static_cast<void>(sink.ReportProgress(BINDSTATUS_MIMETYPEAVAILABLE, Utf8ToWide(type).c_str()));
    }
  }

  // For a blocking bind: the whole answer read from our object, kept for
  // Read, and written to a cache file that the bind reads it from.
  void ReadWholeAnswer(IInternetProtocolSink &sink) {
    std::vector<std::byte> whole;
    std::vector<std::byte> chunk(64 * 1024);
    for (;;) {
      protocol::ULONG count = 0;
      const HRESULT hr = FOurs->Read(chunk.data(), static_cast<protocol::ULONG>(chunk.size()), &count);
      whole.insert(whole.end(), chunk.begin(), chunk.begin() + count);
      // An answer that stops giving bytes has ended, whatever it says.
      if (hr != E_PENDING || count == 0) {
        break;
      }
    }
    FCacheFile = TCacheFile::Write(whole);
    FWhole = std::move(whole);
    FWholePosition = 0;
    if (FCacheFile) {
      static_cast<void>(sink.ReportProgress(BINDSTATUS_CACHEFILENAMEAVAILABLE, FCacheFile->Path().c_str()));
    }
  }

  TInner FInner;
  IUnknown *FOuter;
  std::atomic<ULONG> FRefCount{0};
  TComPtr<protocol::IInternetProtocol> FOurs;
  TComPtr<TSinkBridge> FSink;
  std::optional<std::vector<std::byte>> FWhole;
  std::size_t FWholePosition = 0;
  std::unique_ptr<TCacheFile> FCacheFile;
};

// The class factory the system holds for one registration: a system protocol
// object around one of ours for each request.
class TSystemFactory final : public IClassFactory {
public:
  explicit TSystemFactory(TComPtr<protocol::IClassFactory> ours) noexcept : FOurs(std::move(ours)) {}
  TSystemFactory(const TSystemFactory &) = delete;
  TSystemFactory &operator=(const TSystemFactory &) = delete;
  virtual ~TSystemFactory() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override {
    if (object == nullptr) {
      return E_POINTER;
    }
    *object = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) {
      return E_NOINTERFACE;
    }
    *object = static_cast<IClassFactory *>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG count = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
      const std::unique_ptr<TSystemFactory> last(this);
    }
    return count;
  }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID iid, void **object) override {
    if (object == nullptr) {
      return E_POINTER;
    }
    *object = nullptr;
    // An aggregated object hands its outer object the inner IUnknown only.
    if (outer != nullptr && !IsEqualIID(iid, IID_IUnknown)) {
      return CLASS_E_NOAGGREGATION;
    }
    return ComBoundary([&]() -> HRESULT {
      protocol::HRESULT hr = 0;
      TComPtr<protocol::IInternetProtocol> ours =
          protocol::CreateComInstance<protocol::IInternetProtocol>(*FOurs, nullptr, &hr);
      if (!ours) {
        return hr;
      }
      auto created = std::make_unique<TSystemProtocol>(outer, std::move(ours));
      // From here the reference count owns the object.
      const TComPtr<IUnknown> inner(created.release()->Inner());
      return inner->QueryInterface(iid, object);
    });
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock != FALSE) {
      AddRef();
    } else {
      Release();
    }
    return S_OK;
  }

private:
  std::atomic<ULONG> FRefCount{0};
  TComPtr<protocol::IClassFactory> FOurs;
};

// ---------------------------------------------------------------------------
// The session

class TSystemSession final : public protocol::TComObject<protocol::IInternetSession> {
public:
  explicit TSystemSession(TComPtr<::IInternetSession> system) noexcept : FSystem(std::move(system)) {}
  TSystemSession(const TSystemSession &) = delete;
  TSystemSession &operator=(const TSystemSession &) = delete;
  ~TSystemSession() override {
    const std::lock_guard lock(FLock);
    while (!FRegistrations.empty()) {
      UnregisterLocked(FRegistrations.size() - 1);
    }
  }

  protocol::HRESULT RegisterNameSpace(protocol::IClassFactory *classFactory, const protocol::TGUID &clsid,
                                      const char *name, protocol::ULONG patternCount, const char *const *patterns,
                                      protocol::DWORD /*reserved*/) noexcept override {
    if (classFactory == nullptr || name == nullptr || (patternCount > 0 && patterns == nullptr)) {
      return E_INVALIDARG;
    }
    return ComBoundary([&]() -> HRESULT {
      const std::wstring wideName = Utf8ToWide(name);
      std::vector<std::wstring> widePatterns;
      std::vector<LPCWSTR> patternTexts;
      for (protocol::ULONG i = 0; i < patternCount; ++i) {
        widePatterns.push_back(Utf8ToWide(patterns[i] != nullptr ? patterns[i] : ""));
      }
      for (const std::wstring &pattern : widePatterns) {
        patternTexts.push_back(pattern.c_str());
      }
      auto created = std::make_unique<TSystemFactory>(TComPtr<protocol::IClassFactory>(classFactory));
      const TComPtr<TSystemFactory> systemFactory(created.release());
      const GUID guid = ToSystemGuid(clsid);
      const std::lock_guard lock(FLock);
      FRegistrations.reserve(FRegistrations.size() + 1);
      const HRESULT hr = FSystem->RegisterNameSpace(systemFactory.Get(), guid, wideName.c_str(), patternCount,
                                                    patternTexts.empty() ? nullptr : patternTexts.data(), 0);
      if (SUCCEEDED(hr)) {
        FRegistrations.push_back(
            TRegistration{name, TComPtr<protocol::IClassFactory>(classFactory), systemFactory, wideName});
      }
      return hr;
    });
  }

  protocol::HRESULT UnregisterNameSpace(protocol::IClassFactory *classFactory, const char *name) noexcept override {
    if (classFactory == nullptr || name == nullptr) {
      return E_INVALIDARG;
    }
    const std::lock_guard lock(FLock);
    for (std::size_t i = FRegistrations.size(); i-- > 0;) {
      const TRegistration &registration = FRegistrations[i];
      if (registration.Ours.Get() == classFactory && protocol::SameProtocolName(registration.Name, name)) {
        return UnregisterLocked(i);
      }
    }
    return E_INVALIDARG;
  }

private:
  struct TRegistration {
    std::string Name;
    TComPtr<protocol::IClassFactory> Ours;
    TComPtr<TSystemFactory> System;
    std::wstring WideName;
  };

  HRESULT UnregisterLocked(std::size_t index) noexcept {
    const TRegistration registration = std::move(FRegistrations[index]);
    FRegistrations.erase(FRegistrations.begin() + static_cast<std::ptrdiff_t>(index));
    const HRESULT hr = FSystem->UnregisterNameSpace(registration.System.Get(), registration.WideName.c_str());
    if (FRegistrations.empty()) {
      TCacheFiles &files = CacheFiles();
      const std::lock_guard filesLock(files.Lock);
      DeletePendingCacheFiles(files);
    }
    return hr;
  }

  TComPtr<::IInternetSession> FSystem;
  std::mutex FLock;
  std::vector<TRegistration> FRegistrations;
};

} // namespace

namespace protocol {

TComPtr<IInternetSession> MakeSystemInternetSession(HRESULT *hr) noexcept {
  TComPtr<::IInternetSession> system;
  ::HRESULT result = ::CoInternetGetSession(0, system.Put(), 0);
  TComPtr<IInternetSession> session;
  if (SUCCEEDED(result)) {
    try {
      session = MakeComObject<TSystemSession>(std::move(system));
    } catch (...) {
      result = E_OUTOFMEMORY;
    }
  }
  if (hr != nullptr) {
    *hr = result;
  }
  return session;
}

std::size_t PendingSystemCacheFiles() noexcept {
  TCacheFiles &files = CacheFiles();
  const std::lock_guard lock(files.Lock);
  DeletePendingCacheFiles(files);
  return files.Pending.size();
}

} // namespace protocol

} // namespace velmora

#endif
