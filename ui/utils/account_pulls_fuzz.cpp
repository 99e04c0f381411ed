// libFuzzer target: the App's account requests run to their end against a
// stand-in account server on 127.0.0.1 whose answers come from the input.
//
// The input is a list of parts, each a header line starting with '@' and the
// lines after it (up to the next line starting with '@') as its body:
//
//   @/api/some/path STATUS [ENCODING]   the server's answer to that path (any
//                                       query, every time): STATUS (default
//                                       200), the body, "Content-Encoding"
//                                       ENCODING when given
//   @records LIST [GUID]                the records of a built-in list, one
//                                       JSON text a line: device-groups,
//                                       users, peers, shared-profiles,
//                                       login-options, ab-peers GUID,
//                                       ab-tags GUID
//   @legacy [LICENSED]                  no personal book: the legacy book's
//                                       document is the body, its quota
//                                       LICENSED when given
//   @user-info                          the stored user record
//   @auth                               the core's account-auth results of a
//                                       provider login, one a line (the last
//                                       stays)
//   @direct                             the requests go straight to the
//                                       server, not through the core
//   @offline [STEP]                     the server stops before STEP
//                                       (pulls, books, logins; default:
//                                       before everything)
//   @fail OPERATION                     the core fails every call of
//                                       OPERATION (e.g. main_get_api_server)
//   @add-peers                          the peer maps added to each book (a
//                                       JSON list; default: a new peer and
//                                       one of the book's)
//
// Text before the first part is ignored. Paths without a part are answered
// by the server's own handlers over the demo users and books (password
// "pw"). Each input gets a fresh server and a fresh global hub on the same
// main window; then, each to its end: the current-user refresh with the
// pulls it starts (address-book list, settings, shared profiles, the
// current book's peers and tags, device groups, users, devices), the group
// cache that pull left read back by a group model that starts, a pull of
// every book, the change requests of the first two books (peers added,
// edited, tagged and deleted, tags added, renamed, coloured and deleted, the
// sync from recent sessions), the password login with the verification it asks
// for, the provider list and a provider login polled to its end, and the
// logout. A request that never ends traps. Links are recorded, never
// opened. The log is dropped.
#include "account_server.h"
#include "bridge/core_http.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/named_parts.h"
#include "bridge/testing/test_window.h"
#include "common/shared_objects.h"
#include "common/web_link.h"
#include "common/widgets/login/login_flow.h"
#include "models/ab_model.h"
#include "models/address_book.h"
#include "models/group_model.h"
#include "models/model.h"
#include "models/testing/hub_testing.h"
#include "models/user_model.h"
#include "platform/url_opener.h"
#include "standin_core.h"
#include "utils/http_service.h"

#include "json/reader.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace tellmora;

namespace {

using Override = standin::StandInAccountServer::Override;
using zel::json::Member;
using zel::json::Value;

struct Part {
  std::vector<std::string> header;  // the words of the header line, '@' dropped
  std::string body;
};

std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find(' ', start), line.size());
    out.emplace_back(line.substr(start, end - start));
    at = end;
  }
  return out;
}

std::vector<Part> splitParts(std::string_view input) {
  std::vector<Part> parts;
  for (const bridge::testing::NamedPart& part : bridge::testing::namedParts(input))
    parts.push_back(Part{words(part.header), std::string(part.body)});
  return parts;
}

std::vector<std::string> lines(const std::string& body) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= body.size()) {
    const std::size_t end = std::min(body.find('\n', at), body.size());
    if (end > at) out.push_back(body.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::optional<int> number(const std::vector<std::string>& header, std::size_t index) {
  if (header.size() <= index) return std::nullopt;
  try {
    return std::stoi(header[index]);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

struct MainWindow {
  std::shared_ptr<bridge::testing::ManualClock> clock =
      std::make_shared<bridge::testing::ManualClock>();
  std::unique_ptr<bridge::WindowContext> window;
  platform::RecordingUrlOpener* links = nullptr;

  MainWindow() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    models::testing::guiApp();
    standin::reset();
    window = bridge::testing::startWindow(bridge::DesktopType::main, {.clock = clock});
    auto opener = std::make_unique<platform::RecordingUrlOpener>();
    links = opener.get();
    common::setUrlOpener(*window, std::move(opener));
    bridge::testing::pumpPending();
  }
};

MainWindow& mainWindow() {
  static auto* w = new MainWindow();
  return *w;
}

// Runs the loop, the clock moving on by the core's poll interval each turn,
// until `done()` holds; a request that never ends is a finding.
template <typename Pred>
void pumpUntil(MainWindow& w, Pred done) {
  QDeadlineTimer deadline(5000);
  QTimer tick;
  tick.start(1);
  while (!done()) {
    if (deadline.hasExpired()) __builtin_trap();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    w.clock->advance(bridge::CoreHttp::kPollIntervalMs);
  }
}

template <typename T>
void finish(MainWindow& w, bridge::Task<T> task) {
  pumpUntil(w, [&] { return task.isReady(); });
  try {
    (void)task.result();
  } catch (const std::exception&) {
    // A failure the caller reports is an answer too.
  }
}

void setLocal(const char* key, const std::string& value) {
  standin::setOption(standin::OptionStore::Local, key, value);
}

// One input's server, hub and answers.
class Run {
 public:
  Run(MainWindow& w, const std::vector<Part>& parts) : w_(w), ctx_(*w.window) {
    standin::seedDemo(server_, "pw");
    standin::seedDemoBooks(server_, "demo");
    standin::setOption(standin::OptionStore::Machine, "api-server", server_.url());
    setLocal(utils::kHttpOnCoreOption, "");
    setLocal("user_info", R"({"name":"demo","status":1})");
    standin::setOption(standin::OptionStore::Local, "current-ab-name", "");
    for (const Part& part : parts) take(part);
    // The caches of the last input are not this one's.
    finish(w_, ctx_.bind().mainClearAb());
    finish(w_, ctx_.bind().mainClearGroup());
    token_ = server_.issueToken("demo");
    for (const std::string& operation : toFail_) {
      try {
        standin::fail(operation, "failed", "the core failed");
        failing_.push_back(operation);
      } catch (const std::invalid_argument&) {
        // No such operation.
      }
    }
    hub_ = std::make_shared<models::FFI>(ctx_);
    sharedObjects(ctx_).registerObject<models::FFI>(QString(), hub_);
    logIn();
  }

  ~Run() {
    bridge::testing::pumpPending();
    standin::setHandler("main_account_auth_result", nullptr);
    for (const std::string& operation : failing_) standin::setHandler(operation, nullptr);
    sharedObjects(ctx_).remove<models::FFI>(QString());
    hub_.reset();
    bridge::testing::pumpPending();
    w_.links->opened.clear();
  }

  void all() {
    offlineBefore("");
    finish(w_, hub_->userModel->refreshCurrentUser());
    offlineBefore("pulls");
    if (!asked("/api/ab/personal") || !asked("/api/device-group/accessible")) {
      logIn();
      if (!asked("/api/ab/personal"))
        finish(w_, hub_->abModel->pullAb(models::ForcePullAb::listAndCurrent));
      logIn();
      if (!asked("/api/device-group/accessible")) finish(w_, hub_->groupModel->pull());
    }
    // The group cache the pull left, read by a model that starts.
    {
      models::GroupModel started(ctx_);
      finish(w_, started.loadCache());
    }
    offlineBefore("books");
    logIn();
    books();
    offlineBefore("logins");
    logIn();
    logins();
    logIn();
    finish(w_, hub_->userModel->reset(true));
  }

 private:
  void take(const Part& part) {
    const std::vector<std::string>& header = part.header;
    if (header.empty()) return;
    const std::string& kind = header[0];
    if (kind.starts_with('/')) {
      Override answer{.status = number(header, 1).value_or(200), .body = part.body};
      if (header.size() > 2) answer.contentEncoding = header[2];
      server_.setOverride(kind, std::move(answer));
    } else if (kind == "records" && header.size() > 1) {
      const std::string& list = header[1];
      const std::string guid = header.size() > 2 ? header[2] : std::string();
      std::vector<std::string> records = lines(part.body);
      if (list == "device-groups") server_.setDeviceGroups(std::move(records));
      if (list == "users") server_.setUsers(std::move(records));
      if (list == "peers") server_.setPeers(std::move(records));
      if (list == "shared-profiles") server_.setSharedProfiles(std::move(records));
      if (list == "login-options") server_.setLoginOptions(std::move(records));
      if (list == "ab-peers") server_.setAbPeers(guid, std::move(records));
      if (list == "ab-tags") server_.setAbTags(guid, std::move(records));
    } else if (kind == "legacy") {
      server_.setLegacyAddressBook(true);
      server_.setLegacyDocument(part.body);
      server_.setLicensedDevices(number(header, 1));
    } else if (kind == "user-info") {
      setLocal("user_info", part.body);
    } else if (kind == "auth") {
      auto answers = std::make_shared<std::vector<std::string>>(lines(part.body));
      auto next = std::make_shared<std::size_t>(0);
      standin::setHandler("main_account_auth_result", [answers, next](const standin::Call&) {
        std::string text;
        if (!answers->empty()) text = (*answers)[std::min(*next, answers->size() - 1)];
        ++*next;
        return standin::Reply::of(standin::Value(text));
      });
      authScripted_ = true;
    } else if (kind == "direct") {
      setLocal(utils::kHttpOnCoreOption, "N");
    } else if (kind == "offline") {
      offline_ = header.size() > 1 ? header[1] : std::string();
    } else if (kind == "fail" && header.size() > 1) {
      toFail_.push_back(header[1]);
    } else if (kind == "add-peers") {
      if (auto list = zel::json::parse(part.body); list && list->is_array()) addPeers_ = *list;
    }
  }

  void offlineBefore(const std::string& step) {
    if (offline_ && *offline_ == step) server_.stop();
  }

  bool asked(const std::string& path) const { return !server_.requestsTo(path).empty(); }

  // A valid token stored and the hub's user named, as after a login.
  void logIn() {
    setLocal("access_token", token_);
    hub_->userModel->userName.set(QStringLiteral("demo"));
    hub_->userModel->networkError.set(QString());
  }

  // Every book pulled, then changed through each of its requests.
  void books() {
    const models::AbModel::Books list = hub_->abModel->addressBooks.value();
    std::size_t changed = 0;
    for (const auto& book : list) {
      finish(w_, book->pullAb());
      if (changed++ >= 2) continue;
      change(*book);
      logIn();
      finish(w_, book->pullAfterChange());
    }
  }

  void change(models::BaseAb& book) {
    QString first = QStringLiteral("555000111");
    if (!book.peers->value().empty()) first = book.peers->value().front()->id;
    QString tag = QStringLiteral("work");
    if (!book.tags.value().isEmpty()) tag = book.tags.value().front();
    std::vector<Value> maps;
    maps.push_back(Value::object(
        {Member{"id", Value::string("100200300")}, Member{"alias", Value::string("new")},
         Member{"password", Value::string("p")}, Member{"hash", Value::string("h")},
         Member{"tags", Value::array({Value::string(tag.toStdString())})}}));
    maps.push_back(Value::object({Member{"id", Value::string(first.toStdString())},
                                  Member{"hostname", Value::string("again")}}));
    if (addPeers_) maps = addPeers_->as_array();
    // As the model adds them: tags the book lacks dropped first.
    for (Value& map : maps) book.removeNonExistentTags(map);
    finish(w_, book.addPeers(std::move(maps)));
    finish(w_, book.changeAlias(QStringLiteral("alias"), first));
    finish(w_, book.changeNote(first, QStringLiteral("note")));
    finish(w_, book.changeTagForPeers({first, QStringLiteral("100200300")}, {tag}));
    finish(w_, book.changeSharedPassword(first, QStringLiteral("secret")));
    finish(w_, book.changePersonalHashPassword(first, QStringLiteral("hash2")));
    finish(w_, book.addTags({QStringLiteral("fresh"), tag}, {{QStringLiteral("fresh"), 255}}));
    finish(w_, book.renameTag(QStringLiteral("fresh"), QStringLiteral("renamed")));
    finish(w_, book.renameTag(tag, tag));
    finish(w_, book.setTagColor(tag, QColor(10, 20, 30)));
    finish(w_, book.deleteTag(QStringLiteral("renamed")));
    auto recent = std::make_shared<models::Peer>();
    recent->id = first;
    recent->username = QStringLiteral("recent-user");
    recent->hostname = QStringLiteral("recent-host");
    recent->platform = QStringLiteral("Linux");
    recent->hash = QStringLiteral("recent-hash");
    auto unknown = std::make_shared<models::Peer>();
    unknown->id = QStringLiteral("900800700");
    finish(w_, book.syncFromRecent({recent, unknown, nullptr}));
    finish(w_, book.deletePeers({QStringLiteral("100200300")}));
  }

  // The password login (with the verification it may ask for), the
  // provider list and one provider login.
  void logins() {
    models::UserModel& user = *hub_->userModel;
    common::LoginFlow flow(ctx_, user);
    flow.close = [](bool) {};
    flow.showVerification = [this, &user](std::optional<common::UserPayload> payload,
                                          std::optional<QString> secret, bool isEmail) {
      return verifyCode(user, std::move(payload), std::move(secret), isEmail);
    };
    flow.setUsername(QStringLiteral("demo"));
    flow.setPassword(QStringLiteral("pw"));
    finish(w_, flow.onLogin());
    pumpUntil(w_, [&] { return !flow.isInProgress.value(); });

    finish(w_, flow.loadOptions());
    for (const common::ConfigOP& option : flow.oidcOptions.value()) {
      (void)common::providerLabel(option.name);
      (void)common::providerIconPath(option.name);
    }
    common::ConfigOP op{QStringLiteral("oidc/demo"), std::nullopt};
    if (!flow.oidcOptions.value().isEmpty()) op = flow.oidcOptions.value().front();
    flow.curOP.set(QString());
    common::ProviderEntry entry(ctx_, flow, op);
    if (authScripted_) {
      finish(w_, entry.press());
      // Each turn moves the clock by a tenth of the poll: at most a few
      // dozen polls before the entry stops or gives up here.
      int turns = 0;
      pumpUntil(w_, [&] { return !entry.running() || ++turns > 300; });
      if (entry.running()) entry.cancel();
    }
    bridge::testing::pumpPending();
  }

  // The verification dialog's part of a login: a code of the right form
  // sent; true when the dialog closed. (No coroutine in this file: clang 14
  // with the sanitizers fails to compile some here.)
  bridge::Task<std::optional<bool>> verifyCode(models::UserModel& user,
                                               std::optional<common::UserPayload> payload,
                                               std::optional<QString> secret, bool isEmail) {
    auto verification = std::make_shared<common::VerificationFlow>(ctx_, user, std::move(payload),
                                                                   std::move(secret), isEmail);
    verifications_.push_back(verification);
    const bridge::Promise<std::optional<bool>> result;
    verification->close = [result](bool done) {
      if (!result.isDone()) result.complete(done);
    };
    QObject::connect(&verification->inProgress, &ObservableNotifier::changed, verification.get(),
                     [flow = verification.get(), result] {
                       if (!flow->inProgress.value() && !result.isDone()) result.complete(false);
                     });
    const QString code = QString::fromLatin1(isEmail ? "ABC234" : "123456");
    (void)verification->complete(code);
    bridge::spawn(verification->verify(code), "verification");
    return result.task();
  }

  MainWindow& w_;
  bridge::WindowContext& ctx_;
  standin::StandInAccountServer server_;
  std::shared_ptr<models::FFI> hub_;
  bool authScripted_ = false;
  std::string token_;
  std::optional<Value> addPeers_;
  std::optional<std::string> offline_;
  std::vector<std::string> toFail_, failing_;
  std::vector<std::shared_ptr<common::VerificationFlow>> verifications_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MainWindow& w = mainWindow();
  const std::vector<Part> parts =
      splitParts(std::string_view(reinterpret_cast<const char*>(data), size));
  Run run(w, parts);
  run.all();
  return 0;
}
