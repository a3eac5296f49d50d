/*
 * Implements the in-memory side of the moniker layer: registry-form GUID text, case-blind scheme
 * comparison, a mutex-guarded table of registrations searched newest first, and one process-wide
 * session. CoInternetGetSession creates an in-memory session on first use and hands out references
 * to whatever session is installed; SetInternetSession swaps another in under the same lock.
 */
#include "protocol/UrlMon.h"

#include <algorithm>

#include "util/CaseMapping.h"
#include "util/Unicode.h"

namespace velmora::protocol {

// Each field is written most significant digit first; D4's first two bytes form the fourth group
// and its other six the fifth, giving 38 characters with braces and dashes.
std::string GuidToString(const TGUID &guid) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(38);
  const auto hex = [&](std::uint32_t value, int digits) {
    // For 4 digits the shifts are 12, 8, 4, 0, one nibble each.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
      out += Digits[(value >> shift) & 0xF];
    }
  };
  out += '{';
  hex(guid.D1, 8);
  out += '-';
  hex(guid.D2, 4);
  out += '-';
  hex(guid.D3, 4);
  out += '-';
  hex(guid.D4[0], 2);
  hex(guid.D4[1], 2);
  out += '-';
  for (std::size_t i = 2; i < guid.D4.size(); ++i) {
    hex(guid.D4[i], 2);
  }
  out += '}';
  return out;
}

bool SameProtocolName(std::string_view a, std::string_view b) noexcept {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    // Each side keeps its own index, since matching characters may differ in UTF-8 length.
    if (SimpleLower(NextUtf8Char(a, i)) != SimpleLower(NextUtf8Char(b, j))) {
      return false;
    }
  }
  // Both must be used up: "ab" against "abc" leaves j short and answers false.
  return i == a.size() && j == b.size();
}

void TNameSpaceTable::Register(IClassFactory *classFactory, const TGUID &clsid, std::string_view protocol) {
  const std::lock_guard lock(FLock);
  FNameSpaces.push_back(TNameSpace{std::string(protocol), TComPtr<IClassFactory>(classFactory), clsid});
}

bool TNameSpaceTable::Unregister(IClassFactory *classFactory, std::string_view protocol) {
  // Declared before the lock, so it is destroyed after the mutex is unlocked.
  TComPtr<IClassFactory> released; // released after the lock
  const std::lock_guard lock(FLock);
  // Searching from the back makes the newest matching registration win.
  const auto found = std::find_if(FNameSpaces.rbegin(), FNameSpaces.rend(), [&](const TNameSpace &ns) {
    return ns.ClassFactory.Get() == classFactory && SameProtocolName(ns.Protocol, protocol);
  });
  if (found == FNameSpaces.rend()) {
    return false;
  }
  released = std::move(found->ClassFactory);
  // next(found).base() is the forward iterator of the element found.
  FNameSpaces.erase(std::next(found).base());
  return true;
}

TComPtr<IClassFactory> TNameSpaceTable::Find(std::string_view protocol) const {
  const std::lock_guard lock(FLock);
  const auto found = std::find_if(FNameSpaces.rbegin(), FNameSpaces.rend(),
                                  [&](const TNameSpace &ns) { return SameProtocolName(ns.Protocol, protocol); });
  // The copy adds the caller's reference.
  return found == FNameSpaces.rend() ? TComPtr<IClassFactory>() : found->ClassFactory;
}

std::size_t TNameSpaceTable::Count() const {
  const std::lock_guard lock(FLock);
  return FNameSpaces.size();
}

HRESULT TInMemoryInternetSession::RegisterNameSpace(IClassFactory *classFactory, const TGUID &clsid,
                                                    const char *protocol, ULONG /*patternCount*/,
                                                    const char *const * /*patterns*/, DWORD /*reserved*/) noexcept {
  if (classFactory == nullptr || protocol == nullptr) {
    return E_INVALIDARG;
  }
  try {
    FNameSpaces.Register(classFactory, clsid, protocol);
    return S_OK;
  } catch (...) {
    // Register throws only when allocation of the name or entry fails.
    return E_OUTOFMEMORY;
  }
}

HRESULT TInMemoryInternetSession::UnregisterNameSpace(IClassFactory *classFactory, const char *protocol) noexcept {
  if (classFactory == nullptr || protocol == nullptr) {
    return E_INVALIDARG;
  }
  // No matching registration is reported as E_INVALIDARG too.
  return FNameSpaces.Unregister(classFactory, protocol) ? S_OK : E_INVALIDARG;
}

namespace {

std::mutex GSessionLock;
TComPtr<IInternetSession> GSession;

} // namespace

HRESULT CoInternetGetSession(DWORD dwSessionMode, IInternetSession **session, DWORD dwReserved) noexcept {
  if (session == nullptr) {
    return E_POINTER;
  }
  *session = nullptr;
  // The out parameter is already cleared, so every failure leaves nullptr.
  if (dwSessionMode != 0 || dwReserved != 0) {
    return E_INVALIDARG;
  }
  try {
    const std::lock_guard lock(GSessionLock);
    // Also rebuilt after SetInternetSession(nullptr) has emptied it.
    if (!GSession) {
      GSession = MakeComObject<TInMemoryInternetSession>();
    }
    TComPtr<IInternetSession> handed = GSession;
    *session = handed.Detach();
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

void SetInternetSession(IInternetSession *session) noexcept {
  // Takes a reference of its own; the caller keeps theirs.
  TComPtr<IInternetSession> previous(session);
  {
    const std::lock_guard lock(GSessionLock);
    std::swap(previous, GSession);
  }
  // The previous session is released here, outside the lock.
}

} // namespace velmora::protocol
