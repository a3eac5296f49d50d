#pragma once

// A small URL-moniker layer of our own, shaped like the COM contract that
// browser protocol handlers speak: result codes with their published values,
// interface identifiers, reference-counted interfaces, the protocol object and
// its sink, the class factory, and a session in which URL schemes are
// registered. The protocol component and its handler are written against it;
// the platform supplies the session that really serves a browser.
//
// Differences from the binary contract, all of them at the edges: methods are
// C++ virtual functions (no calling convention, no vtable layout promised),
// strings are null-terminated UTF-8 instead of UTF-16, and no method lets a C++
// exception out.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora::protocol {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;

[[nodiscard]] constexpr HRESULT MakeHResult(std::uint32_t value) noexcept {
  return static_cast<HRESULT>(value);
}
[[nodiscard]] constexpr bool Succeeded(HRESULT hr) noexcept {
  return hr >= 0;
}
[[nodiscard]] constexpr bool Failed(HRESULT hr) noexcept {
  return hr < 0;
}

// Published result codes: the severity bit makes a failure, the facility
// (bits 16-26) names its origin: 0 general, 4 interfaces, 7 Win32, 0xC URL monikers.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHResult(0x80004003);
inline constexpr HRESULT E_ABORT = MakeHResult(0x80004004);
inline constexpr HRESULT E_FAIL = MakeHResult(0x80004005);
inline constexpr HRESULT E_PENDING = MakeHResult(0x8000000A);
inline constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110);
inline constexpr HRESULT INET_E_RESOURCE_NOT_FOUND = MakeHResult(0x800C0005);
// "Let the default handler of the scheme answer": a protocol object's way of
// saying it has nothing for the URL.
inline constexpr HRESULT INET_E_USE_DEFAULT_PROTOCOLHANDLER = MakeHResult(0x800C0011);
inline constexpr HRESULT INET_E_DEFAULT_ACTION = INET_E_USE_DEFAULT_PROTOCOLHANDLER;

// Flags of IInternetProtocolSink::ReportData.
inline constexpr DWORD BSCF_FIRSTDATANOTIFICATION = 0x01;
inline constexpr DWORD BSCF_INTERMEDIATEDATANOTIFICATION = 0x02;
inline constexpr DWORD BSCF_LASTDATANOTIFICATION = 0x04;
inline constexpr DWORD BSCF_DATAFULLYAVAILABLE = 0x08;
inline constexpr DWORD BSCF_AVAILABLEDATASIZEUNKNOWN = 0x10;

// Origins of IInternetProtocol::Seek.
inline constexpr DWORD STREAM_SEEK_SET = 0;
inline constexpr DWORD STREAM_SEEK_CUR = 1;
inline constexpr DWORD STREAM_SEEK_END = 2;

// A globally unique identifier in its registry form
// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: a 32-bit, two 16-bit and eight 8-bit
// fields, the first three written most significant digit first.
struct TGUID {
  std::uint32_t D1 = 0;
  std::uint16_t D2 = 0;
  std::uint16_t D3 = 0;
  std::array<std::uint8_t, 8> D4{};

  friend constexpr bool operator==(const TGUID &, const TGUID &) = default;
};

namespace detail {
consteval std::uint32_t HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return static_cast<std::uint32_t>(c - '0');
  }
  if (c >= 'A' && c <= 'F') {
    return static_cast<std::uint32_t>(c - 'A' + 10);
  }
  if (c >= 'a' && c <= 'f') {
    return static_cast<std::uint32_t>(c - 'a' + 10);
  }
  throw "not a hexadecimal digit"; // a compile-time error in a constant expression
}
consteval std::uint32_t HexField(std::string_view text, std::size_t pos, std::size_t digits) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    value = value * 16 + HexDigit(text[pos + i]);
  }
  return value;
}
} // namespace detail

// The identifier written in registry form, checked at compile time.
consteval TGUID MakeGuid(std::string_view text) {
  if (text.size() != 38 || text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-' ||
      text[37] != '}') {
    throw "not a GUID in registry form";
  }
  TGUID guid;
  guid.D1 = detail::HexField(text, 1, 8);
  guid.D2 = static_cast<std::uint16_t>(detail::HexField(text, 10, 4));
  guid.D3 = static_cast<std::uint16_t>(detail::HexField(text, 15, 4));
  guid.D4[0] = static_cast<std::uint8_t>(detail::HexField(text, 20, 2));
  guid.D4[1] = static_cast<std::uint8_t>(detail::HexField(text, 22, 2));
  for (std::size_t i = 0; i < 6; ++i) {
    guid.D4[2 + i] = static_cast<std::uint8_t>(detail::HexField(text, 25 + 2 * i, 2));
  }
  return guid;
}

// The registry form, upper-case.
[[nodiscard]] std::string GuidToString(const TGUID &guid);

// Identifiers of interfaces that are named here but not declared (a protocol
// object may be asked for them and must be able to refuse).
inline constexpr TGUID IID_IInternetProtocolEx = MakeGuid("{C7A98E66-1010-492C-A1C8-C809E1F75905}");
inline constexpr TGUID IID_IInternetPriority = MakeGuid("{79EAC9EB-BAF9-11CE-8C82-00AA004BA90B}");
inline constexpr TGUID IID_IInternetProtocolInfo = MakeGuid("{79EAC9EC-BAF9-11CE-8C82-00AA004BA90B}");

// Every interface starts with the three methods of IUnknown. An object counts
// the references handed out; the last Release frees it. QueryInterface hands
// out the object as another of its interfaces (one reference) or answers
// E_NOINTERFACE and stores nullptr.
class IUnknown {
public:
  static constexpr TGUID IID = MakeGuid("{00000000-0000-0000-C000-000000000046}");
  virtual HRESULT QueryInterface(const TGUID &iid, void **object) noexcept = 0;
  virtual ULONG AddRef() noexcept = 0;
  virtual ULONG Release() noexcept = 0;

protected:
  IUnknown() = default;
  IUnknown(const IUnknown &) = default;
  IUnknown &operator=(const IUnknown &) = default;
  // Objects are freed by their last Release, never through an interface.
  ~IUnknown() = default;
};

class IInternetProtocolSink;

// Bind information of a request. The protocol objects here never consult it,
// so its methods are not declared.
class IInternetBindInfo : public IUnknown {
public:
  static constexpr TGUID IID = MakeGuid("{79EAC9E1-BAF9-11CE-8C82-00AA004BA90B}");

protected:
  ~IInternetBindInfo() = default;
};

// What Switch hands from a protocol object's worker thread to the apartment
// thread and back through Continue.
struct TProtocolData {
  DWORD grfFlags = 0;
  DWORD dwState = 0;
  void *pData = nullptr;
  ULONG cbData = 0;
};

// The life of one request: Start, then Continue for switched work, Abort,
// Terminate once the data has been read, Suspend and Resume.
class IInternetProtocolRoot : public IUnknown {
public:
  static constexpr TGUID IID = MakeGuid("{79EAC9E3-BAF9-11CE-8C82-00AA004BA90B}");
  // szUrl: the whole URL. The protocol object reports to sink; bindInfo,
  // grfPI and dwReserved describe how the caller wants the request run.
  virtual HRESULT Start(const char *szUrl, IInternetProtocolSink *sink, IInternetBindInfo *bindInfo, DWORD grfPI,
                        std::uintptr_t dwReserved) noexcept = 0;
  virtual HRESULT Continue(TProtocolData *protocolData) noexcept = 0;
  virtual HRESULT Abort(HRESULT hrReason, DWORD dwOptions) noexcept = 0;
  virtual HRESULT Terminate(DWORD dwOptions) noexcept = 0;
  virtual HRESULT Suspend() noexcept = 0;
  virtual HRESULT Resume() noexcept = 0;

protected:
  ~IInternetProtocolRoot() = default;
};

// The data side of a request: the caller reads the answer after the sink was
// told it is there. Read answers S_FALSE when the data is exhausted, E_PENDING
// while more is to come. LockRequest keeps the answer past Terminate until the
// matching UnlockRequest.
class IInternetProtocol : public IInternetProtocolRoot {
public:
  static constexpr TGUID IID = MakeGuid("{79EAC9E4-BAF9-11CE-8C82-00AA004BA90B}");
  virtual HRESULT Read(void *pv, ULONG cb, ULONG *pcbRead) noexcept = 0;
  virtual HRESULT Seek(std::int64_t dlibMove, DWORD dwOrigin, std::uint64_t *plibNewPosition) noexcept = 0;
  virtual HRESULT LockRequest(DWORD dwOptions) noexcept = 0;
  virtual HRESULT UnlockRequest() noexcept = 0;

protected:
  ~IInternetProtocol() = default;
};

// What a protocol object reports to the one that started it.
class IInternetProtocolSink : public IUnknown {
public:
  static constexpr TGUID IID = MakeGuid("{79EAC9E5-BAF9-11CE-8C82-00AA004BA90B}");
  virtual HRESULT Switch(TProtocolData *protocolData) noexcept = 0;
  // ulStatusCode: a binding status (content type, cache file name, redirection...).
  virtual HRESULT ReportProgress(ULONG ulStatusCode, const char *szStatusText) noexcept = 0;
  // grfBSCF: BSCF_ flags; ulProgress of ulProgressMax bytes are available.
  virtual HRESULT ReportData(DWORD grfBSCF, ULONG ulProgress, ULONG ulProgressMax) noexcept = 0;
  virtual HRESULT ReportResult(HRESULT hrResult, DWORD dwError, const char *szResult) noexcept = 0;

protected:
  ~IInternetProtocolSink() = default;
};

// Makes objects of one class. unkOuter is the controlling object of an
// aggregate (or nullptr); LockServer keeps the factory alive between uses.
class IClassFactory : public IUnknown {
public:
  static constexpr TGUID IID = MakeGuid("{00000001-0000-0000-C000-000000000046}");
  virtual HRESULT CreateInstance(IUnknown *unkOuter, const TGUID &iid, void **object) noexcept = 0;
  virtual HRESULT LockServer(bool fLock) noexcept = 0;

protected:
  ~IClassFactory() = default;
};

// The HTTP side of an answer, asked of a protocol object after a successful
// Start and before its first Read. An interface of this layer's own: the
// browser adapter reads a status and header fields where a web server's
// answer has them, and serves one byte range of the answer.
class IHttpAnswerInfo : public IUnknown {
public:
  static constexpr TGUID IID = MakeGuid("{5B0E6A41-2C7D-4F8E-9A13-7D64C2E0B9F5}");
  // status: the answer's status code, 200 for an answer that names none.
  // headers: its own header fields as "Name: value" lines ended by CR LF
  // (possibly empty), valid until the answer is released.
  virtual HRESULT QueryAnswer(ULONG *status, const char **headers) noexcept = 0;
  // Makes Read deliver count bytes from offset first of the answer, and
  // nothing else. E_INVALIDARG for a range outside the answer, E_UNEXPECTED
  // after the first Read or without an answer.
  virtual HRESULT SelectRange(std::uint64_t first, std::uint64_t count) noexcept = 0;

protected:
  ~IHttpAnswerInfo() = default;
};

// The session of URL schemes: a namespace handler registered here answers
// every URL of its scheme inside this process, through protocol objects made
// by its class factory. A later registration of a name hides an earlier one;
// UnregisterNameSpace removes the registration of that factory and name.
class IInternetSession : public IUnknown {
public:
  static constexpr TGUID IID = MakeGuid("{79EAC9E7-BAF9-11CE-8C82-00AA004BA90B}");
  virtual HRESULT RegisterNameSpace(IClassFactory *classFactory, const TGUID &clsid, const char *protocol,
                                    ULONG patternCount, const char *const *patterns, DWORD reserved) noexcept = 0;
  virtual HRESULT UnregisterNameSpace(IClassFactory *classFactory, const char *protocol) noexcept = 0;

protected:
  ~IInternetSession() = default;
};

// A pointer to U converts to a pointer to T (an interface to one it derives from).
template <typename U, typename T>
concept PointerConvertibleTo = std::is_convertible_v<U *, T *>;

// One reference to an interface, released with the handle.
template <typename T> class TComPtr {
public:
  TComPtr() noexcept = default;
  TComPtr(std::nullptr_t) noexcept {} // NOLINT(google-explicit-constructor)
  // Adds a reference of its own.
  explicit TComPtr(T *object) noexcept : FObject(object) {
    if (FObject != nullptr) {
      FObject->AddRef();
    }
  }
  // Takes over a reference the caller owns (an out parameter, a new object).
  [[nodiscard]] static TComPtr Adopt(T *object) noexcept {
    TComPtr result;
    result.FObject = object;
    return result;
  }
  TComPtr(const TComPtr &other) noexcept : TComPtr(other.FObject) {}
  TComPtr(TComPtr &&other) noexcept : FObject(std::exchange(other.FObject, nullptr)) {}
  template <PointerConvertibleTo<T> U>
  TComPtr(const TComPtr<U> &other) noexcept : TComPtr(static_cast<T *>(other.Get())) {} // NOLINT
  TComPtr &operator=(TComPtr other) noexcept {
    std::swap(FObject, other.FObject);
    return *this;
  }
  ~TComPtr() { Reset(); }

  [[nodiscard]] T *Get() const noexcept { return FObject; }
  T *operator->() const noexcept { return FObject; }
  T &operator*() const noexcept { return *FObject; }
  [[nodiscard]] explicit operator bool() const noexcept { return FObject != nullptr; }
  void Reset() noexcept {
    if (T *object = std::exchange(FObject, nullptr)) {
      object->Release();
    }
  }
  // Gives up the reference without releasing it.
  [[nodiscard]] T *Detach() noexcept { return std::exchange(FObject, nullptr); }
  // For an out parameter of type T**: the old reference is released first.
  [[nodiscard]] T **Put() noexcept {
    Reset();
    return &FObject;
  }
  // The object as another of its interfaces, or empty when it has not that one.
  template <typename U> [[nodiscard]] TComPtr<U> As() const noexcept {
    void *other = nullptr;
    if (FObject == nullptr || Failed(FObject->QueryInterface(U::IID, &other))) {
      return {};
    }
    return TComPtr<U>::Adopt(static_cast<U *>(other));
  }

  friend bool operator==(const TComPtr &a, const TComPtr &b) noexcept { return a.FObject == b.FObject; }

private:
  T *FObject = nullptr;
};

// The reference counting and QueryInterface of an object implementing
// Interfaces: it answers IUnknown (as its first interface) and exactly the
// listed interfaces, not their bases. The count starts at 0; MakeComObject
// hands out the first reference, and the last Release frees the object, so
// code never frees one itself.
template <typename... Interfaces> class TComObject : public Interfaces... {
  using TFirst = std::tuple_element_t<0, std::tuple<Interfaces...>>;

public:
  TComObject(const TComObject &) = delete;
  TComObject &operator=(const TComObject &) = delete;
  virtual ~TComObject() = default;

  HRESULT QueryInterface(const TGUID &iid, void **object) noexcept override {
    if (object == nullptr) {
      return E_POINTER;
    }
    void *found = nullptr;
    if (iid == IUnknown::IID) {
      found = static_cast<IUnknown *>(static_cast<TFirst *>(this));
    } else {
      static_cast<void>(((iid == Interfaces::IID ? (found = static_cast<Interfaces *>(this), true) : false) || ...));
    }
    *object = found;
    if (found == nullptr) {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() noexcept override { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() noexcept override {
    const ULONG count = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
      // The count owned the object; it ends with the last reference.
      const std::unique_ptr<TComObject> last(this);
    }
    return count;
  }

protected:
  TComObject() = default;

private:
  std::atomic<ULONG> FRefCount{0};
};

// A new reference-counted object with its first reference.
template <typename T, typename... Args> [[nodiscard]] TComPtr<T> MakeComObject(Args &&...args) {
  auto object = std::make_unique<T>(std::forward<Args>(args)...);
  return TComPtr<T>(object.release());
}

// Creates an object through a factory as interface U; empty on failure, with
// the result code in hr when asked.
template <typename U>
[[nodiscard]] TComPtr<U> CreateComInstance(IClassFactory &factory, IUnknown *unkOuter = nullptr,
                                           HRESULT *hr = nullptr) noexcept {
  void *object = nullptr;
  const HRESULT result = factory.CreateInstance(unkOuter, U::IID, &object);
  if (hr != nullptr) {
    *hr = result;
  }
  return Succeeded(result) ? TComPtr<U>::Adopt(static_cast<U *>(object)) : TComPtr<U>();
}

// Scheme names are compared without regard to letter case: each character
// through its Unicode lower-case mapping, the same in every locale.
[[nodiscard]] bool SameProtocolName(std::string_view a, std::string_view b) noexcept;

// The registrations of a session: (name, factory, class) in registration
// order, each holding a reference to its factory. Thread-safe.
class TNameSpaceTable {
public:
  void Register(IClassFactory *classFactory, const TGUID &clsid, std::string_view protocol);
  // Removes the newest registration of that factory under that name; false
  // when there is none.
  bool Unregister(IClassFactory *classFactory, std::string_view protocol);
  // The factory of the newest registration of the name, or empty.
  [[nodiscard]] TComPtr<IClassFactory> Find(std::string_view protocol) const;
  [[nodiscard]] bool Contains(std::string_view protocol) const { return static_cast<bool>(Find(protocol)); }
  [[nodiscard]] std::size_t Count() const;

private:
  struct TNameSpace {
    std::string Protocol;
    TComPtr<IClassFactory> ClassFactory;
    TGUID Clsid;
  };
  mutable std::mutex FLock;
  std::vector<TNameSpace> FNameSpaces;
};

// A session that only records its registrations. It is the session in force
// until the platform installs one over a real browser, and lets tests play the
// browser's part: find the factory of a scheme and drive a protocol object.
class TInMemoryInternetSession final : public TComObject<IInternetSession> {
public:
  HRESULT RegisterNameSpace(IClassFactory *classFactory, const TGUID &clsid, const char *protocol, ULONG patternCount,
                            const char *const *patterns, DWORD reserved) noexcept override;
  HRESULT UnregisterNameSpace(IClassFactory *classFactory, const char *protocol) noexcept override;
  [[nodiscard]] const TNameSpaceTable &NameSpaces() const noexcept { return FNameSpaces; }

private:
  TNameSpaceTable FNameSpaces;
};

// The session in force, with one reference for the caller. dwSessionMode and
// dwReserved must be 0.
HRESULT CoInternetGetSession(DWORD dwSessionMode, IInternetSession **session, DWORD dwReserved) noexcept;
// Installs the session that CoInternetGetSession hands out from now on (the
// platform's, over its browser); nullptr goes back to an in-memory one.
// Registrations already made stay with the session they were made in.
void SetInternetSession(IInternetSession *session) noexcept;

} // namespace velmora::protocol
