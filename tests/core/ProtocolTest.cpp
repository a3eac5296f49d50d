#include "protocol/AsyncPlugProto.h"
#include "protocol/ProtocolAnswer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/MessageBox.h"

namespace velmora::protocol {
namespace {

// What a sink was told, in order.
struct TSinkCall {
  std::string Method;
  DWORD Flags = 0;
  ULONG Progress = 0;
  ULONG ProgressMax = 0;
  HRESULT Result = S_OK;
  bool operator==(const TSinkCall &) const = default;
};

// A sink that records its calls and can act inside ReportData the way a
// browser may: read the whole answer, or even end the request there.
class TRecordingSink final : public TComObject<IInternetProtocolSink> {
public:
  enum class TInside { Nothing, ReadAll, ReadAllAndTerminate };
  TInside Inside = TInside::Nothing;
  IInternetProtocol *Protocol = nullptr; // not owned; set for the Inside actions
  std::vector<TSinkCall> Calls;
  std::string ReadInside;

  HRESULT Switch(TProtocolData * /*protocolData*/) noexcept override {
    Calls.push_back({"Switch"});
    return S_OK;
  }
  HRESULT ReportProgress(ULONG ulStatusCode, const char * /*szStatusText*/) noexcept override {
    Calls.push_back({"ReportProgress", ulStatusCode});
    return S_OK;
  }
  HRESULT ReportData(DWORD grfBSCF, ULONG ulProgress, ULONG ulProgressMax) noexcept override {
    Calls.push_back({"ReportData", grfBSCF, ulProgress, ulProgressMax});
    if (Inside != TInside::Nothing) {
      char buffer[3];
      ULONG got = 0;
      HRESULT hr = E_PENDING;
      for (int guard = 0; hr == E_PENDING && guard < 1000; ++guard) {
        hr = Protocol->Read(buffer, sizeof buffer, &got);
        ReadInside.append(buffer, got);
      }
      if (Inside == TInside::ReadAllAndTerminate) {
        Protocol->Terminate(0);
      }
    }
    return S_OK;
  }
  HRESULT ReportResult(HRESULT hrResult, DWORD /*dwError*/, const char * /*szResult*/) noexcept override {
    Calls.push_back({"ReportResult", 0, 0, 0, hrResult});
    return S_OK;
  }
};

const TSinkCall DataCall(ULONG size) {
  return {"ReportData", BSCF_FIRSTDATANOTIFICATION | BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE, size, size};
}
const TSinkCall ResultCall{"ReportResult", 0, 0, 0, S_OK};

// A stream that tells when it is freed.
class TWatchedStream final : public TStream {
public:
  TWatchedStream(std::string_view content, bool &freed) : FFreed(freed) { FData.WriteBuffer(AsBytes(content)); }
  ~TWatchedStream() override { FFreed = true; }
  std::size_t Read(std::span<std::byte> buffer) override { return FData.Read(buffer); }
  std::size_t Write(std::span<const std::byte> buffer) override { return FData.Write(buffer); }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return FData.Seek(offset, origin); }

private:
  TMemoryStream FData;
  bool &FFreed;
};

class TRecordingBoxes final : public IMessageBoxes {
public:
  std::vector<std::string> Texts;
  TModalResult Show(const TMessageBoxRequest &request) override {
    Texts.push_back(request.Text);
    return TModalResult::mrOk;
  }
};

// The reference count of an object, read without changing it.
ULONG RefCount(IUnknown *object) {
  object->AddRef();
  return object->Release();
}

// Each test has a fresh registry, an in-memory session it can look into in
// place of the browser, and message boxes that are recorded.
class ProtocolTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitializeSchemeRegistry();
    SetInternetSession(Session.Get());
    FPreviousBoxes = SetMessageBoxes(&Boxes);
  }
  void TearDown() override {
    FinalizeSchemeRegistry();
    SetInternetSession(nullptr);
    SetMessageBoxes(FPreviousBoxes);
  }

  // An active component for scheme that answers every request with content
  // (or with nothing when content is absent) and records the requests.
  std::unique_ptr<TInternetProtocol> Serve(std::string_view scheme, const std::optional<std::string> &content) {
    auto component = std::make_unique<TInternetProtocol>();
    component->SetProtocol(scheme);
    component->SetOnRequestStream(
        [this, content](TInternetProtocol *, const std::string &request, std::unique_ptr<TStream> &stream) {
          Requests.push_back(request);
          if (content) {
            auto answer = std::make_unique<TMemoryStream>();
            answer->WriteBuffer(AsBytes(*content)); // leaves the position at the end
            stream = std::move(answer);
          }
        });
    component->SetActive(true);
    return component;
  }

  // A protocol object made the way the browser makes one: through the factory
  // registered for the URL's scheme in the session.
  TComPtr<IInternetProtocol> ProtocolFor(std::string_view scheme) {
    const TComPtr<IClassFactory> factory = Session->NameSpaces().Find(scheme);
    return factory ? CreateComInstance<IInternetProtocol>(*factory) : MakeComObject<TInternetProtocolHandler>();
  }

  // Reads until the object says the data is exhausted.
  static std::string ReadAll(IInternetProtocol &protocol) {
    std::string out;
    char buffer[7];
    ULONG got = 0;
    HRESULT hr = E_PENDING;
    for (int guard = 0; hr == E_PENDING && guard < 1000; ++guard) {
      hr = protocol.Read(buffer, sizeof buffer, &got);
      out.append(buffer, got);
    }
    EXPECT_EQ(hr, S_FALSE);
    return out;
  }

  TComPtr<TInMemoryInternetSession> Session = MakeComObject<TInMemoryInternetSession>();
  TComPtr<TRecordingSink> Sink = MakeComObject<TRecordingSink>();
  TRecordingBoxes Boxes;
  std::vector<std::string> Requests;

private:
  IMessageBoxes *FPreviousBoxes = nullptr;
};

TEST(ProtocolGuid, PublishedIdentifiersReadBackInRegistryForm) {
  const struct {
    TGUID Guid;
    std::string_view Text;
  } cases[] = {
      {IUnknown::IID, "{00000000-0000-0000-C000-000000000046}"},
      {IClassFactory::IID, "{00000001-0000-0000-C000-000000000046}"},
      {IInternetProtocolRoot::IID, "{79EAC9E3-BAF9-11CE-8C82-00AA004BA90B}"},
      {IInternetProtocol::IID, "{79EAC9E4-BAF9-11CE-8C82-00AA004BA90B}"},
      {IInternetProtocolSink::IID, "{79EAC9E5-BAF9-11CE-8C82-00AA004BA90B}"},
      {IInternetSession::IID, "{79EAC9E7-BAF9-11CE-8C82-00AA004BA90B}"},
      {MakeGuid("{c7a98e66-1010-492c-a1c8-c809e1f75905}"), "{C7A98E66-1010-492C-A1C8-C809E1F75905}"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(GuidToString(c.Guid), c.Text);
  }
  EXPECT_EQ(IInternetProtocol::IID.D1, 0x79EAC9E4u);
  EXPECT_EQ(IInternetProtocol::IID.D4[7], 0x0Bu);
}

TEST_F(ProtocolTest, NewComponentIsPrivateAndInactive) {
  TInternetProtocol component;
  EXPECT_EQ(component.Protocol(), "private");
  EXPECT_FALSE(component.Active());
  EXPECT_FALSE(component.OnRequestStream());
  EXPECT_TRUE(RegisteredProtocols().empty());
  EXPECT_EQ(Session->NameSpaces().Count(), 0u);
}

struct TNameCase {
  std::string_view Name;
  bool Valid;
};

constexpr TNameCase NameCases[] = {
    {"vel", true},
    {"_", true},
    {"_9", true},
    {"sch\xC3\xA8me2", true}, // "schème2": letters beyond ASCII
    {"\xC7\x85x", true},      // a title-case letter first
    {"a\xD9\xA3", true},      // an Arabic-Indic digit after a letter
    {"my-scheme", false},
    {"", false},
    {"a.b", false},
    {"x+y", false},
    {"1abc", false},
    {"\xD9\xA3"
     "a",
     false}, // a digit first, even a non-ASCII one
    {"a b", false},
    {"vel:", false},
    {std::string_view("a\0b", 3), false},
    {"\xFF", false},         // not UTF-8
    {"\xE2\x82\xAC", false}, // a currency sign is no letter
};

class ProtocolNameTest : public ProtocolTest, public ::testing::WithParamInterface<TNameCase> {};

// A valid name moves the registration of an active component; an invalid one
// raises with the fixed text and changes nothing.
TEST_P(ProtocolNameTest, RenamesOrRaisesAndKeepsEverything) {
  const TNameCase &c = GetParam();
  const auto component = Serve("alpha", "x");
  if (c.Valid) {
    component->SetProtocol(c.Name);
    EXPECT_EQ(component->Protocol(), c.Name);
    EXPECT_EQ(RegisteredProtocols(), std::vector<std::string>{std::string(c.Name)});
    EXPECT_FALSE(Session->NameSpaces().Contains("alpha"));
    EXPECT_TRUE(Session->NameSpaces().Contains(c.Name));
  } else {
    try {
      component->SetProtocol(c.Name);
      ADD_FAILURE() << "accepted an invalid name";
    } catch (const EInternetException &e) {
      EXPECT_STREQ(e.what(), "The Internet Protocol selected is not a valid protocol identifier");
    }
    EXPECT_EQ(component->Protocol(), "alpha");
    EXPECT_TRUE(component->Active());
    EXPECT_EQ(RegisteredProtocols(), std::vector<std::string>{"alpha"});
    EXPECT_EQ(Session->NameSpaces().Count(), 1u);
  }
  EXPECT_TRUE(component->Active());
}

INSTANTIATE_TEST_SUITE_P(Names, ProtocolNameTest, ::testing::ValuesIn(NameCases));

TEST_F(ProtocolTest, RenamingAnInactiveComponentRegistersNothing) {
  TInternetProtocol component;
  component.SetProtocol("alpha");
  component.SetProtocol("beta");
  EXPECT_FALSE(component.Active());
  EXPECT_TRUE(RegisteredProtocols().empty());
  EXPECT_EQ(Session->NameSpaces().Count(), 0u);
}

TEST_F(ProtocolTest, NewestComponentTakesTheNameOver) {
  auto first = Serve("vel", "first");
  const auto other = Serve("other", "other");
  const auto second = Serve("VEL", "second");
  EXPECT_FALSE(first->Active());
  EXPECT_TRUE(second->Active());
  EXPECT_EQ(RegisteredProtocols(), (std::vector<std::string>{"other", "VEL"}));
  EXPECT_EQ(Session->NameSpaces().Count(), 2u);
  const auto protocol = ProtocolFor("vel");
  ASSERT_EQ(protocol->Start("vel://x", Sink.Get(), nullptr, 0, 0), S_OK);
  EXPECT_EQ(ReadAll(*protocol), "second");
  // Freeing the deactivated one leaves the new holder registered.
  first.reset();
  EXPECT_EQ(RegisteredProtocols(), (std::vector<std::string>{"other", "VEL"}));
}

// The session and the factory exist exactly while some scheme is registered.
TEST_F(ProtocolTest, LastDeactivationReleasesSessionAndFactory) {
  const ULONG idle = RefCount(Session.Get());
  auto component = Serve("vel", "x");
  EXPECT_EQ(RefCount(Session.Get()), idle + 1);
  const TComPtr<IClassFactory> firstFactory = Session->NameSpaces().Find("vel");
  ASSERT_TRUE(firstFactory);

  component->SetActive(false);
  EXPECT_EQ(RefCount(Session.Get()), idle);
  EXPECT_EQ(RefCount(firstFactory.Get()), 1u); // only ours is left
  EXPECT_EQ(Session->NameSpaces().Count(), 0u);

  component->SetActive(true);
  EXPECT_EQ(RefCount(Session.Get()), idle + 1);
  const TComPtr<IClassFactory> secondFactory = Session->NameSpaces().Find("vel");
  ASSERT_TRUE(secondFactory);
  EXPECT_NE(secondFactory.Get(), firstFactory.Get());
}

TEST_F(ProtocolTest, FactoryAnswersOnlyItsOwnInterfaces) {
  const auto component = Serve("vel", "x");
  const TComPtr<IClassFactory> factory = Session->NameSpaces().Find("vel");
  EXPECT_TRUE(factory.As<IUnknown>());
  EXPECT_FALSE(factory.As<IInternetProtocol>());
  const ULONG before = RefCount(factory.Get());
  EXPECT_EQ(factory->LockServer(true), S_OK);
  EXPECT_EQ(RefCount(factory.Get()), before + 1);
  EXPECT_EQ(factory->LockServer(false), S_OK);
  EXPECT_EQ(RefCount(factory.Get()), before);
}

struct TCreateCase {
  const char *Name;
  TGUID Iid;
  bool Outer;
  HRESULT Expected;
};

const TCreateCase CreateCases[] = {
    {"IInternetProtocol", IInternetProtocol::IID, false, S_OK},
    {"IInternetProtocol with outer", IInternetProtocol::IID, true, S_OK},
    {"IUnknown", IUnknown::IID, false, S_OK},
    {"IUnknown with outer", IUnknown::IID, true, S_OK},
    {"IInternetProtocolRoot", IInternetProtocolRoot::IID, false, E_NOINTERFACE},
    {"IInternetProtocolEx", IID_IInternetProtocolEx, false, E_NOINTERFACE},
    {"IClassFactory with outer", IClassFactory::IID, true, E_NOINTERFACE},
    {"IInternetProtocolSink", IInternetProtocolSink::IID, false, E_NOINTERFACE},
};

// The outer object is neither refused nor used; a protocol object answers
// IUnknown and IInternetProtocol, not its base or any extension.
TEST(ProtocolFactory, CreateInstance) {
  const auto factory = MakeComObject<TInternetProtocolHandlerFactory>();
  const auto outer = MakeComObject<TRecordingSink>();
  for (const TCreateCase &c : CreateCases) {
    SCOPED_TRACE(c.Name);
    const ULONG outerRefs = RefCount(outer.Get());
    void *object = reinterpret_cast<void *>(&object); // must be overwritten
    EXPECT_EQ(factory->CreateInstance(c.Outer ? outer.Get() : nullptr, c.Iid, &object), c.Expected);
    EXPECT_EQ(RefCount(outer.Get()), outerRefs);
    if (c.Expected != S_OK) {
      EXPECT_EQ(object, nullptr);
      continue;
    }
    ASSERT_NE(object, nullptr);
    // One reference, handed to us.
    const auto created = TComPtr<IUnknown>::Adopt(static_cast<IUnknown *>(object));
    EXPECT_EQ(RefCount(created.Get()), 1u);
    EXPECT_TRUE(created.As<IInternetProtocol>());
    EXPECT_TRUE(created.As<IUnknown>());
    void *refused = reinterpret_cast<void *>(&refused);
    EXPECT_EQ(created->QueryInterface(IInternetProtocolRoot::IID, &refused), E_NOINTERFACE);
    EXPECT_EQ(refused, nullptr);
    EXPECT_FALSE(created.As<IInternetProtocolSink>());
  }
}

struct TStartCase {
  const char *Url;
  HRESULT Expected;
  const char *Request; // what the component received; nullptr for no call
};

constexpr TStartCase StartCases[] = {
    {"vel://site/index.html", S_OK, "//site/index.html"},
    {"VEL://site/index.html", S_OK, "//site/index.html"}, // scheme letters in any case
    {"Vel:a:b", S_OK, "a:b"},                             // split at the first colon
    {"vel:", S_OK, ""},
    {"other://site/index.html", INET_E_USE_DEFAULT_PROTOCOLHANDLER, nullptr},
    {"vel//site/index.html", INET_E_USE_DEFAULT_PROTOCOLHANDLER, nullptr}, // no colon: empty scheme
    {":vel", INET_E_USE_DEFAULT_PROTOCOLHANDLER, nullptr},
    {"", INET_E_USE_DEFAULT_PROTOCOLHANDLER, nullptr},
    {"ve:l://x", INET_E_USE_DEFAULT_PROTOCOLHANDLER, nullptr},
};

// The scheme is looked up without regard to case, the rest goes to the
// component; without an answer the sink is not called.
TEST_F(ProtocolTest, StartSplitsTheUrlAndFindsTheComponent) {
  const auto component = Serve("vel", "answer");
  for (const TStartCase &c : StartCases) {
    SCOPED_TRACE(c.Url);
    Requests.clear();
    const auto sink = MakeComObject<TRecordingSink>();
    const auto protocol = MakeComObject<TInternetProtocolHandler>();
    EXPECT_EQ(protocol->Start(c.Url, sink.Get(), nullptr, 0, 0), c.Expected);
    if (c.Request == nullptr) {
      EXPECT_TRUE(Requests.empty());
      EXPECT_TRUE(sink->Calls.empty());
      EXPECT_EQ(RefCount(sink.Get()), 1u); // not kept
    } else {
      EXPECT_EQ(Requests, std::vector<std::string>{c.Request});
      EXPECT_EQ(sink->Calls, (std::vector<TSinkCall>{DataCall(6), ResultCall}));
      EXPECT_EQ(ReadAll(*protocol), "answer");
    }
  }
}

// No handler attached, or a handler that gives nothing: no stream, no data.
TEST_F(ProtocolTest, NoAnswerMeansDefaultHandler) {
  const auto silent = Serve("vel", std::nullopt);
  TInternetProtocol unattached;
  unattached.SetProtocol("bare");
  unattached.SetActive(true);
  for (const std::string scheme : {"vel", "bare"}) {
    SCOPED_TRACE(scheme);
    const auto protocol = ProtocolFor(scheme);
    EXPECT_EQ(protocol->Start((scheme + "://x").c_str(), Sink.Get(), nullptr, 0, 0),
              INET_E_USE_DEFAULT_PROTOCOLHANDLER);
    EXPECT_TRUE(Sink->Calls.empty());
    // Ending a request that holds nothing does nothing.
    EXPECT_EQ(protocol->Terminate(0), S_OK);
    EXPECT_EQ(protocol->UnlockRequest(), S_OK);
    ULONG got = 99;
    char byte = 0;
    EXPECT_EQ(protocol->Read(&byte, 1, &got), S_FALSE);
    EXPECT_EQ(got, 0u);
  }
  EXPECT_EQ(Requests.size(), 1u);
}

struct TReadCase {
  std::string_view Content;
  ULONG Chunk;
  std::vector<std::pair<ULONG, HRESULT>> Steps;
};

// Reads deliver the answer front to back; the read that delivers the last
// bytes already says S_FALSE, the ones before E_PENDING even with bytes.
TEST_F(ProtocolTest, ReadDeliversTheAnswerInChunks) {
  const TReadCase cases[] = {
      {"0123456789", 4, {{4, E_PENDING}, {4, E_PENDING}, {2, S_FALSE}, {0, S_FALSE}}},
      {"0123456789", 10, {{10, S_FALSE}, {0, S_FALSE}}},
      {"0123456789", 64, {{10, S_FALSE}}},
      {"0123456789", 0, {{0, E_PENDING}, {0, E_PENDING}}},
      {"", 4, {{0, S_FALSE}, {0, S_FALSE}}},
  };
  for (const TReadCase &c : cases) {
    SCOPED_TRACE(::testing::Message() << "'" << c.Content << "' by " << c.Chunk);
    const auto component = Serve("vel", std::string(c.Content));
    const auto sink = MakeComObject<TRecordingSink>();
    const auto protocol = ProtocolFor("vel");
    ASSERT_EQ(protocol->Start("vel://site/a.bin", sink.Get(), nullptr, 0, 0), S_OK);
    EXPECT_EQ(sink->Calls, (std::vector<TSinkCall>{DataCall(static_cast<ULONG>(c.Content.size())), ResultCall}));
    std::string delivered;
    for (const auto &[count, result] : c.Steps) {
      std::vector<char> buffer(c.Chunk + 1, '#');
      ULONG got = 12345;
      EXPECT_EQ(protocol->Read(buffer.data(), c.Chunk, &got), result);
      EXPECT_EQ(got, count);
      EXPECT_EQ(buffer[c.Chunk], '#'); // nothing beyond the count is written
      delivered.append(buffer.data(), got);
    }
    EXPECT_EQ(delivered, c.Content.substr(0, delivered.size()));
  }
}

// The sink may read (and even end the request) from inside ReportData.
TEST_F(ProtocolTest, SinkMayReadInsideReportData) {
  const auto component = Serve("vel", "0123456789");
  for (const auto inside : {TRecordingSink::TInside::ReadAll, TRecordingSink::TInside::ReadAllAndTerminate}) {
    const auto protocol = ProtocolFor("vel");
    const auto sink = MakeComObject<TRecordingSink>();
    sink->Inside = inside;
    sink->Protocol = protocol.Get();
    EXPECT_EQ(protocol->Start("vel://x", sink.Get(), nullptr, 0, 0), S_OK);
    EXPECT_EQ(sink->ReadInside, "0123456789");
    EXPECT_EQ(sink->Calls, (std::vector<TSinkCall>{DataCall(10), ResultCall}));
  }
}

// The answer is held while Terminate and UnlockRequest calls have not brought
// the count back to zero; then the stream is freed and the sink let go.
TEST_F(ProtocolTest, LockRequestKeepsTheAnswerPastTerminate) {
  bool freed = false;
  TInternetProtocol component;
  component.SetProtocol("vel");
  component.SetOnRequestStream([&](TInternetProtocol *, const std::string &, std::unique_ptr<TStream> &stream) {
    stream = std::make_unique<TWatchedStream>("0123456789", freed);
  });
  component.SetActive(true);

  const auto protocol = ProtocolFor("vel");
  ASSERT_EQ(protocol->Start("vel://x", Sink.Get(), nullptr, 0, 0), S_OK);
  EXPECT_EQ(RefCount(Sink.Get()), 2u); // kept by the protocol object
  char buffer[4];
  ULONG got = 0;
  EXPECT_EQ(protocol->Read(buffer, 4, &got), E_PENDING);
  EXPECT_EQ(protocol->LockRequest(0), S_OK);
  EXPECT_EQ(protocol->Terminate(0), S_OK);
  EXPECT_FALSE(freed);
  EXPECT_EQ(protocol->Read(buffer, 4, &got), E_PENDING);
  EXPECT_EQ(std::string(buffer, got), "4567");
  EXPECT_EQ(protocol->UnlockRequest(), S_OK);
  EXPECT_TRUE(freed);
  EXPECT_EQ(RefCount(Sink.Get()), 1u);
  // After release nothing more is delivered.
  EXPECT_EQ(protocol->Read(buffer, 4, &got), E_PENDING);
  EXPECT_EQ(got, 0u);

  // Without LockRequest, Terminate alone releases.
  freed = false;
  const auto second = ProtocolFor("vel");
  ASSERT_EQ(second->Start("vel://x", Sink.Get(), nullptr, 0, 0), S_OK);
  EXPECT_EQ(second->Terminate(0), S_OK);
  EXPECT_TRUE(freed);
}

TEST_F(ProtocolTest, UnsupportedOperations) {
  const auto protocol = MakeComObject<TInternetProtocolHandler>();
  std::uint64_t position = 7;
  EXPECT_EQ(protocol->Seek(0, STREAM_SEEK_SET, &position), E_NOTIMPL);
  EXPECT_EQ(protocol->Abort(E_ABORT, 0), E_NOTIMPL);
  EXPECT_EQ(protocol->Suspend(), E_NOTIMPL);
  EXPECT_EQ(protocol->Resume(), E_NOTIMPL);
  TProtocolData data;
  EXPECT_EQ(protocol->Continue(&data), S_OK);
}

// A failure raised by the handler is shown like any failure escaping an event
// handler, and what it left in the stream is served.
TEST_F(ProtocolTest, HandlerFailureIsShownAndThePartialAnswerServed) {
  TInternetProtocol component;
  component.SetProtocol("vel");
  component.SetOnRequestStream([](TInternetProtocol *, const std::string &, std::unique_ptr<TStream> &stream) {
    auto answer = std::make_unique<TMemoryStream>();
    answer->WriteBuffer(AsBytes("part"));
    stream = std::move(answer);
    throw Exception("handler broke");
  });
  component.SetActive(true);
  const auto protocol = ProtocolFor("vel");
  EXPECT_EQ(protocol->Start("vel://x", Sink.Get(), nullptr, 0, 0), S_OK);
  EXPECT_EQ(Boxes.Texts, std::vector<std::string>{"handler broke"});
  EXPECT_EQ(ReadAll(*protocol), "part");
}

// While being loaded, Active is only recorded; Loaded registers.
TEST_F(ProtocolTest, LoadingDefersRegistration) {
  const auto holder = Serve("vel", "holder");
  {
    TInternetProtocol loading;
    loading.BeginLoading();
    loading.SetProtocol("vel");
    loading.SetActive(true);
    EXPECT_TRUE(loading.Active());
    EXPECT_EQ(RegisteredProtocols(), std::vector<std::string>{"vel"});
    // Freed before Loaded: it held no registration and removes none.
  }
  EXPECT_TRUE(holder->Active());
  EXPECT_EQ(RegisteredProtocols(), std::vector<std::string>{"vel"});

  TInternetProtocol loaded;
  loaded.BeginLoading();
  loaded.SetProtocol("late");
  loaded.SetActive(true);
  EXPECT_EQ(RegisteredProtocols(), std::vector<std::string>{"vel"});
  loaded.Loaded();
  EXPECT_FALSE(loaded.Loading());
  EXPECT_EQ(RegisteredProtocols(), (std::vector<std::string>{"vel", "late"}));
}

// Finalization deactivates what is still registered; without a registry a
// component cannot be activated.
TEST_F(ProtocolTest, FinalizationDeactivatesRemainingComponents) {
  const ULONG idle = RefCount(Session.Get());
  const auto a = Serve("alpha", "a");
  const auto b = Serve("beta", "b");
  FinalizeSchemeRegistry();
  EXPECT_FALSE(a->Active());
  EXPECT_FALSE(b->Active());
  EXPECT_TRUE(RegisteredProtocols().empty());
  EXPECT_EQ(Session->NameSpaces().Count(), 0u);
  EXPECT_EQ(RefCount(Session.Get()), idle);
  EXPECT_THROW(a->SetActive(true), Exception);
  EXPECT_FALSE(a->Active());
  const auto protocol = MakeComObject<TInternetProtocolHandler>();
  EXPECT_EQ(protocol->Start("alpha://x", Sink.Get(), nullptr, 0, 0), INET_E_USE_DEFAULT_PROTOCOLHANDLER);
}

TEST(ProtocolNames, CompareWithoutRegardToCase) {
  const struct {
    std::string_view A, B;
    bool Same;
  } cases[] = {
      {"vel", "VEL", true},
      {"Vel", "vEl", true},
      {"\xC3\x89"
       "cole",
       "\xC3\xA9"
       "COLE",
       true}, // É / é
      {"vel", "vel2", false},
      {"vel", "ve", false},
      {"", "", true},
      {"a", "", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(SameProtocolName(c.A, c.B), c.Same) << c.A << " / " << c.B;
  }
}

// The status and header fields of an answer that has them, and one byte
// range of an answer read alone.
TEST_F(ProtocolTest, AnswerInfoAndByteRange) {
  auto component = std::make_unique<TInternetProtocol>();
  component->SetProtocol("vel");
  component->SetOnRequestStream([](TInternetProtocol *, const std::string &request, std::unique_ptr<TStream> &stream) {
    auto body = std::make_unique<TMemoryStream>();
    body->WriteBuffer(AsBytes("0123456789"));
    if (request == "//plain") {
      stream = std::move(body);
      return;
    }
    auto answer = std::make_unique<TProtocolAnswer>(std::move(body), HttpNotFound);
    answer->AddHeader("Content-Type", "text/html");
    stream = std::move(answer);
  });
  component->SetActive(true);
  const struct {
    const char *Url;
    ULONG Status;
    std::string_view Headers;
  } answers[] = {{"vel://plain", 200, ""}, {"vel://page", 404, "Content-Type: text/html\r\n"}};
  for (const auto &a : answers) {
    const auto protocol = ProtocolFor("vel");
    const auto info = protocol.As<IHttpAnswerInfo>();
    ASSERT_TRUE(info) << a.Url;
    ASSERT_EQ(protocol->Start(a.Url, Sink.Get(), nullptr, 0, 0), S_OK);
    ULONG status = 0;
    const char *headers = nullptr;
    ASSERT_EQ(info->QueryAnswer(&status, &headers), S_OK);
    EXPECT_EQ(status, a.Status) << a.Url;
    EXPECT_EQ(std::string_view(headers), a.Headers) << a.Url;
    EXPECT_EQ(info->QueryAnswer(nullptr, &headers), E_POINTER);
  }

  const struct {
    std::uint64_t First;
    std::uint64_t Count;
    HRESULT Result;
    std::string_view Delivered;
  } ranges[] = {
      {0, 10, S_OK, "0123456789"},
      {3, 4, S_OK, "3456"},
      {9, 1, S_OK, "9"},
      {10, 0, S_OK, ""},
      {0, 11, E_INVALIDARG, ""},
      {11, 0, E_INVALIDARG, ""},
      {5, ~std::uint64_t{0}, E_INVALIDARG, ""},
  };
  for (const auto &r : ranges) {
    const auto protocol = ProtocolFor("vel");
    ASSERT_EQ(protocol->Start("vel://plain", Sink.Get(), nullptr, 0, 0), S_OK);
    const auto info = protocol.As<IHttpAnswerInfo>();
    EXPECT_EQ(info->SelectRange(r.First, r.Count), r.Result) << r.First << "+" << r.Count;
    if (r.Result == S_OK) {
      EXPECT_EQ(ReadAll(*protocol), r.Delivered) << r.First << "+" << r.Count;
      if (!r.Delivered.empty()) {
        EXPECT_EQ(info->SelectRange(0, 1), E_UNEXPECTED) << "after reading";
      }
    }
  }
  const auto unstarted = ProtocolFor("vel").As<IHttpAnswerInfo>();
  EXPECT_EQ(unstarted->SelectRange(0, 0), E_UNEXPECTED);
}

} // namespace
} // namespace velmora::protocol
