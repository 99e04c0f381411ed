/*
 * Joins a terminal engine to the hub's session calls for one remote shell. The constructor hooks
 * the engine's two callbacks, so typed text goes to handleInput and size changes go to
 * handleResize, while the peer's events enter through handleTerminalResponse and end as writes
 * into the engine. The shared state is opened_: a successful "opened" event sets it, not the
 * return of openTerminal, and it decides whether input is sent or buffered and whether sizes are
 * sent. Buffered input is flushed once the shell opens, with flushing_ holding back newer input.
 * Failed calls are logged here and leave the model usable.
 */
#include "models/terminal_model.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/host_channel.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "models/model.h"

#include "json/value.h"
#include "json/writer.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tellmora::models {

using bridge::EventMap;
using bridge::Task;

namespace {

void log(const QString& line) {
  qCInfo(bridge::lcBridge).noquote() << QStringLiteral("[TerminalModel] ") + line;
}

const QString kCrLf = QStringLiteral("\r\n");

// The names are used in log lines only; the tests compare those lines word for word, so a changed
// name here changes what they expect.
QString typeName(const zel::json::Value& value) {
  using zel::json::Kind;
  switch (value.kind()) {
    case Kind::Null:
      return QStringLiteral("Null");
    case Kind::Bool:
      return QStringLiteral("bool");
    case Kind::Integer:
      return QStringLiteral("int");
    case Kind::Real:
      return QStringLiteral("double");
    case Kind::String:
      return QStringLiteral("String");
    case Kind::Array:
      return QStringLiteral("List");
    case Kind::Object:
      return QStringLiteral("Map");
  }
  // The switch has no default label, so a compiler that warns about switches can point out a kind
  // added later; such a kind would end up here.
  return QStringLiteral("?");
}

// Each character's six bits in the standard base64 alphabet; -1 for others.
constexpr std::array<std::int8_t, 256> kBase64Digits = [] {
  std::array<std::int8_t, 256> digits{};
  // Every byte outside the alphabet keeps -1, '=' included, so padding in a wrong place is refused
  // by the same sign test as any stray character.
  digits.fill(-1);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i)
    digits[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return digits;
}();

// The bytes of `text` when it is plain base64: the standard alphabet, a
// multiple of four long, at most two '=' of padding at its very end (the
// form output comes in); nothing for any other text. Read in one pass from
// the event's own text.
std::optional<QByteArray> plainBase64(std::string_view text) {
  // An empty text passes this test and gives an empty byte array, not "nothing".
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // A non-empty text has at least four characters by now, so looking at the last but one is within
  // range. For "aGVsbG8=" the padding is 1 and the output 8 / 4 * 3 - 1 = 5 bytes, "hello".
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  QByteArray out(static_cast<qsizetype>(text.size() / 4 * 3 - padding), Qt::Uninitialized);
  char* to = out.data();
  // Read as unsigned, bytes from 0x80 up index the table's upper half; as plain char they could
  // become negative indexes.
  const auto* from = reinterpret_cast<const unsigned char*>(text.data());
  // A padded last group is left out of the main loop, which takes four real digits at a time.
  const std::size_t whole = text.size() - (padding ? 4 : 0);
  const auto digit = [&](std::size_t i) { return static_cast<int>(kBase64Digits[from[i]]); };
  for (std::size_t i = 0; i < whole; i += 4) {
    const int a = digit(i), b = digit(i + 1), c = digit(i + 2), d = digit(i + 3);
    // One test covers all four digits: the OR is negative as soon as one of them is -1.
    if ((a | b | c | d) < 0) return std::nullopt;
    // Four times six bits make three bytes. "+/+/" has the digits 62, 63, 62, 63, which join to
    // 0xFBFFBF and are written as FB, FF, BF.
    const auto bits = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
    *to++ = static_cast<char>(bits >> 16);
    *to++ = static_cast<char>(bits >> 8);
    *to++ = static_cast<char>(bits);
  }
  if (padding) {
    // The last group: two or three digits, their spare low bits unread.
    const int a = digit(whole), b = digit(whole + 1), c = padding == 1 ? digit(whole + 2) : 0;
    if ((a | b | c) < 0) return std::nullopt;
    // "QUJ=" has the digits 16, 20, 9: the top sixteen bits are 'A' and 'B', and the two bits left
    // over from the 9 are dropped.
    const auto bits = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6);
    *to++ = static_cast<char>(bits >> 16);
    if (padding == 1) *to++ = static_cast<char>(bits >> 8);
  }
  return out;
}

// The smallest laid-out view a shell is opened with.
constexpr int kMinOpenColumns = 20;
constexpr int kMinOpenRows = 5;

// The call, or a TimeoutError with `text` when it has not answered after ms.
Task<void> withTimeout(Task<void> call, bridge::Clock& clock, int ms, QString text) {
  // Whichever comes first, the answer or the timer, settles this promise; the isDone checks on
  // both sides keep the other from settling it again.
  const bridge::Promise<void> out;
  // Only the timer holds `out` beside the caller's task; the call's
  // continuation holds it weakly, so neither keeps the other alive.
  const bridge::WeakPromise<void> weakOut = out.weak();
  bridge::whenDone<void>(
      std::move(call),
      [weakOut](Task<void> done) {
        const auto target = weakOut.lock();
        // The call is not cancelled by a timeout. An answer that comes later finds the promise
        // settled or gone and is dropped.
        if (!target || target->isDone()) return;
        try {
          done.result();
          target->complete();
        } catch (...) {
          // The call's own failure passes through unchanged, so the caller can tell it from a
          // TimeoutError.
          target->fail(std::current_exception());
        }
      },
      "bounded call");
  auto timer = clock.delay(ms);
  timer.onReady([out, text = std::move(text)] {
    if (out.isDone()) return;
    out.fail(std::make_exception_ptr(TimeoutError(text.toStdString())));
  });
  return out.task();
}

// The texts are taken by value because the caller spawns this and returns: they have to live in
// the coroutine while it waits. The answer's value is not used, only its completion or failure.
Task<void> callWindow(bridge::WindowCalls* calls, int windowId, QString method, QString args) {
  auto answer = calls->call(windowId, method, args);
  (void)co_await std::move(answer);
}

}  // namespace

TerminalModel::TerminalModel(FFI& parent, int terminalId,
                             std::unique_ptr<terminal::TerminalEngine> engine)
    : parent_(&parent), terminalId_(terminalId), terminal_(std::move(engine)) {
  // The size given here is also what openTerminal sees until the engine is resized, and it counts
  // as laid out.
  if (!terminal_) terminal_ = std::make_unique<terminal::TerminalEmulator>(80, 24);
  // The engine's output is the text meant for the shell, which makes it input on this side. The
  // callbacks hold a plain this because the model owns the engine.
  terminal_->onOutput = [this](const QString& data) { handleInput(data); };
  terminal_->onResize = [this](int columns, int rows, int cellWidth, int cellHeight) {
    handleResize(columns, rows, cellWidth, cellHeight);
  };
}

TerminalModel::~TerminalModel() = default;

// An unreadable id becomes 0, which handleTerminalResponse compares like any other: model 7 drops
// such an event as not its own.
int TerminalModel::getTerminalIdFromEvt(const EventMap& evt) {
  const auto* value = evt.value(QStringLiteral("terminal_id"));
  if (!value) {
    log(QStringLiteral("Event does not contain terminal_id"));
    return 0;
  }
  if (value->is_integer()) {
    // An integer for which integer_as gives no int falls through to the last log line and also
    // ends as 0.
    if (const auto id = value->integer_as<int>()) return *id;
  }
  if (value->is_string()) {
    bool ok = false;
    const QString text = QString::fromStdString(value->as_string());
    const int id = text.toInt(&ok);
    if (ok) return id;
    log(QStringLiteral("Failed to parse terminal_id as integer: %1. Expected a numeric string.")
            .arg(text));
    return 0;
  }
  log(QStringLiteral("Unexpected terminal_id type: %1, value: %2. Expected int or String.")
          .arg(typeName(*value), evt.text(QStringLiteral("terminal_id"))));
  return 0;
}

bool TerminalModel::getSuccessFromEvt(const EventMap& evt) {
  const auto* value = evt.value(QStringLiteral("success"));
  if (!value) {
    log(QStringLiteral("Event does not contain success"));
    return false;
  }
  if (value->is_bool()) return value->as_bool();
  // Any other text, such as "yes", is false without a log line; numbers are not taken as truth
  // values, so 1 is logged and false.
  if (value->is_string())
    return QString::fromStdString(value->as_string()).toLower() == QLatin1String("true");
  log(QStringLiteral("Unexpected success type: %1, value: %2. Expected bool or String.")
          .arg(typeName(*value), evt.text(QStringLiteral("success"))));
  return false;
}

void TerminalModel::handleTerminalResponse(const EventMap& evt) {
  // Events may still arrive after dispose; they are dropped before anything is written or logged.
  if (disposed_) return;
  const int id = getTerminalIdFromEvt(evt);
  if (id != terminalId_) {
    log(QStringLiteral("Ignoring event for terminal %1 (not mine)").arg(id));
    return;
  }
  const QString type = evt.text(QStringLiteral("type"));
  // A type that matches none of these is ignored without a log line.
  if (type == QLatin1String("opened")) {
    handleOpened(evt);
  } else if (type == QLatin1String("data")) {
    handleData(evt);
  } else if (type == QLatin1String("closed")) {
    handleClosed(evt);
  } else if (type == QLatin1String("error")) {
    handleError(evt);
  }
}

void TerminalModel::handleOpened(const EventMap& evt) {
  const bool success = getSuccessFromEvt(evt);
  const QString message = evt.text(QStringLiteral("message"));
  log(QStringLiteral("Terminal opened response: success=%1, message=%2, service_id=%3")
          .arg(success ? QStringLiteral("true") : QStringLiteral("false"), message,
               evt.text(QStringLiteral("service_id"))));
  // A refusal is shown to the user and changes no state: input typed so far stays buffered for a
  // later successful open, and changed() is not emitted.
  if (!success) {
    terminal_->write(QStringLiteral("Failed to open terminal: ") + message + kCrLf);
    return;
  }
  // From here on size changes are sent directly. The flush below starts in the same turn, so text
  // typed next finds flushing_ set and queues behind the older text.
  opened_ = true;
  // Laid out since the open was asked for: the shell takes the view's size.
  const QSize now(terminal_->columns(), terminal_->rows());
  // Opened at 80x24 and now 100x30, the shell is sent 30 rows and 100 columns. An unchanged size,
  // or one still under 20x5, sends nothing. QSize holds columns as width, while resizeRemote takes
  // rows first.
  if (now.width() >= kMinOpenColumns && now.height() >= kMinOpenRows && now != openedSize_) {
    openedSize_ = now;
    bridge::spawn(resizeRemote(now.height(), now.width()), "resize after open");
  }
  // Listeners hear changed() only when the flush has ended, even if it failed, although isOpened()
  // is already true while it runs.
  auto flush = processBufferedInput();
  bridge::then<void>(
      std::move(flush), this,
      [this](Task<void> done) {
        try {
          done.result();
        } catch (...) {
          log(QStringLiteral("Error processing buffered input: ") +
              bridge::describe_error(std::current_exception()));
        }
        notify();
      },
      "buffered input");

  const auto* kept = evt.value(QStringLiteral("persistent_sessions"));
  FFI* hub = parent_.data();
  // A missing, non-array or empty list asks for nothing to be restored.
  if (!hub || !kept || !kept->is_array() || kept->as_array().empty()) return;
  const auto windowId = hub->window().windowId();
  auto* calls = hub->window().windowCalls();
  if (!windowId || !calls) return;
  // The list goes on unchanged inside an object, for example {"persistent_sessions":[3,2]}.
  std::string args;
  zel::json::Writer out(args);
  out.begin_object();
  out.key("persistent_sessions");
  out.value(*kept);
  out.end_object();
  bridge::spawn(callWindow(calls, *windowId, QStringLiteral("restore_terminal_sessions"),
                           QString::fromStdString(args)),
                "restore_terminal_sessions");
}

void TerminalModel::handleData(const EventMap& evt) {
  const auto* data = evt.value(QStringLiteral("data"));
  if (!data) return;
  // The engine is written to once, after all bytes are gathered, so a bad item drops its whole
  // event: [1,300] writes nothing, not even the 1.
  try {
    QByteArray bytes;
    if (data->is_string()) {
      const std::string& text = data->as_string();
      if (auto decoded = plainBase64(text)) {
        bytes = std::move(*decoded);
      } else {
        // Read in place; Qt's strict decoding judges every other form.
        const auto raw = QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size()));
        // The length test decides for text that lacks its padding: "aGVsbG8" has seven characters
        // and is written as it stands, whatever the decoder makes of it. The fallback copies the
        // text because raw only borrows the event's string.
        auto strict = QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors);
        // Not base64 (padding included): the text is the output.
        bytes = strict && raw.size() % 4 == 0 ? *strict : QByteArray(text.data(), raw.size());
      }
    } else if (data->is_array()) {
      for (const auto& item : data->as_array()) {
        const auto byte = item.integer_as<int>();
        if (!byte || *byte < 0 || *byte > 255) throw std::invalid_argument("not a byte value");
        bytes.append(static_cast<char>(*byte));
      }
    } else {
      log(QStringLiteral("Unknown data type: ") + typeName(*data));
      return;
    }
    // The engine decodes UTF-8 across events: a character split between
    // two of them is shown whole.
    terminal_->write(bytes);
  } catch (...) {
    log(QStringLiteral("Failed to process terminal data: ") +
        bridge::describe_error(std::current_exception()));
  }
}

void TerminalModel::handleClosed(const EventMap& evt) {
  const auto* code = evt.value(QStringLiteral("exit_code"));
  // A missing exit code, or one that is not an integer, is shown as 0.
  const qint64 exitCode = code ? code->integer_as<qint64>().value_or(0) : 0;
  terminal_->write(kCrLf + QStringLiteral("Terminal closed with exit code: %1").arg(exitCode) +
                   kCrLf);
  // Text typed after this is buffered again and goes out if another "opened" event succeeds.
  opened_ = false;
  notify();
}

void TerminalModel::handleError(const EventMap& evt) {
  QString message = evt.text(QStringLiteral("message"));
  // Only an absent message gets the substitute; an empty one is shown empty. An error event does
  // not close the shell.
  if (!evt.contains(QStringLiteral("message"))) message = QStringLiteral("Unknown error");
  terminal_->write(kCrLf + QStringLiteral("Terminal error: ") + message + kCrLf);
}

void TerminalModel::handleInput(const QString& data) {
  if (disposed_) return;
  // While a flush runs, a direct send could overtake text still waiting in the buffer, so new text
  // is queued even though the shell is open.
  if (!opened_ || flushing_) {
    if (!opened_) log(QStringLiteral("Terminal not opened yet, buffering input"));
    inputBuffer_.push_back(data);
    return;
  }
  bridge::spawn(sendInput(data), "sessionSendTerminalInput");
}

// Takes the text by value, since it is spawned and outlives the caller's reference. A failed send
// is logged and not repeated. After the wait it uses no members, so it needs no alive guard,
// unlike the flush.
Task<void> TerminalModel::sendInput(QString data) {
  FFI* hub = parent_.data();
  if (!hub) co_return;
  try {
    auto call = hub->bind().sessionSendTerminalInput(hub->sessionId(), terminalId_, data);
    co_await std::move(call);
  } catch (...) {
    log(QStringLiteral("Error sending terminal input: ") +
        bridge::describe_error(std::current_exception()));
  }
}

Task<void> TerminalModel::processBufferedInput() {
  flushing_ = true;
  // Resets the flag on an exception as well as on a normal end; left set, it would keep all later
  // input in the buffer.
  const bridge::AtExit idle(this, [this] { flushing_ = false; });
  // Input typed meanwhile joins the buffer and is sent by this loop.
  while (!inputBuffer_.isEmpty()) {
    // Takes the whole batch out, so text added during a wait cannot disturb the loop over it. If
    // "b" is typed while "a" is being sent, the batch is "a" and the next round sends "b".
    const QStringList texts = std::exchange(inputBuffer_, {});
    for (const QString& text : texts) {
      // Looked up again for each text, because the hub may have gone during the last wait.
      FFI* hub = parent_.data();
      if (!hub) break;
      try {
        auto call = bridge::alive(
            this, hub->bind().sessionSendTerminalInput(hub->sessionId(), terminalId_, text));
        co_await std::move(call);
      } catch (...) {
        // One failed text does not stop the ones after it.
        log(QStringLiteral("Error sending buffered input: ") +
            bridge::describe_error(std::current_exception()));
      }
    }
    // The break above leaves only the inner loop. Ending here keeps text typed since the batch was
    // taken in the buffer.
    if (!parent_) break;
  }
}

void TerminalModel::handleResize(int columns, int rows, int cellWidth, int cellHeight) {
  const QString size =
      QStringLiteral("%1x%2 (pixel: %3x%4)").arg(columns).arg(rows).arg(cellWidth).arg(cellHeight);
  // One value below 1 rejects the whole size, so the unsigned casts in resizeRemote get positive
  // numbers. The 20x5 minimum does not apply here: 10x10 is sent to an open shell.
  if (columns < 1 || rows < 1 || cellWidth < 1 || cellHeight < 1) {
    log(QStringLiteral("Invalid terminal dimensions: ") + size);
    return;
  }
  log(QStringLiteral("Terminal resized to ") + size);
  // The listener is told whether or not the shell is open; the peer is told only when it is, and
  // handleOpened catches up on sizes set before.
  if (sizeListener) sizeListener(columns, rows, cellWidth, cellHeight);
  if (opened_) bridge::spawn(resizeRemote(rows, columns), "sessionResizeTerminal");
}

Task<void> TerminalModel::resizeRemote(int rows, int columns) {
  FFI* hub = parent_.data();
  if (!hub) co_return;
  try {
    auto call = hub->bind().sessionResizeTerminal(
        hub->sessionId(), terminalId_, static_cast<quint32>(rows), static_cast<quint32>(columns));
    co_await std::move(call);
  } catch (...) {
    log(QStringLiteral("Error resizing terminal: ") +
        bridge::describe_error(std::current_exception()));
  }
}

Task<void> TerminalModel::openTerminal() {
  // Returning from this call, even with success, does not mean the shell is open; only the
  // "opened" event sets opened_.
  if (opened_) co_return;
  FFI* hub = parent_.data();
  if (!hub) co_return;
  // A view that has not been laid out yet reports a sliver (11x1 before its
  // window has a size): the shell opens at 80x24 until the view holds at
  // least 20x5 cells, and the laid-out size follows once it is open.
  const bool laidOut = terminal_->columns() >= kMinOpenColumns && terminal_->rows() >= kMinOpenRows;
  const int rows = laidOut ? terminal_->rows() : 24;
  const int columns = laidOut ? terminal_->columns() : 80;
  // Recorded before the call, so that handleOpened compares with the size asked for even if its
  // event comes before the call's answer.
  openedSize_ = QSize(columns, rows);
  log(QStringLiteral("Opening terminal %1, sessionId: %2, size: %3x%4")
          .arg(terminalId_)
          .arg(hub->sessionId().toString(QUuid::WithoutBraces))
          .arg(columns)
          .arg(rows));
  try {
    auto call = hub->bind().sessionOpenTerminal(
        hub->sessionId(), terminalId_, static_cast<quint32>(rows), static_cast<quint32>(columns));
    // The code after the wait writes to terminal_, so the bounded call is also tied to this
    // model's life.
    auto bounded = bridge::alive(
        this, withTimeout(std::move(call), hub->window().clock(), 5000,
                          QStringLiteral("sessionOpenTerminal timed out after 5 seconds")));
    co_await std::move(bounded);
    log(QStringLiteral("sessionOpenTerminal called successfully"));
  } catch (const TimeoutError& error) {
    // Only a timeout is shown in the terminal; other failures are just logged. An "opened" event
    // that comes after the timeout still opens the shell.
    log(QStringLiteral("Error calling sessionOpenTerminal: ") +
        QString::fromStdString(error.what()));
    terminal_->write(QStringLiteral("Failed to open terminal: Connection timeout") + kCrLf);
  } catch (...) {
    log(QStringLiteral("Error calling sessionOpenTerminal: ") +
        bridge::describe_error(std::current_exception()));
  }
}

Task<void> TerminalModel::closeTerminal() {
  if (!opened_) co_return;
  FFI* hub = parent_.data();
  if (!hub) co_return;
  try {
    auto call = hub->bind().sessionCloseTerminal(hub->sessionId(), terminalId_);
    auto bounded = bridge::alive(
        this, withTimeout(std::move(call), hub->window().clock(), 3000,
                          QStringLiteral("sessionCloseTerminal timed out after 3 seconds")));
    co_await std::move(bounded);
    log(QStringLiteral("sessionCloseTerminal called successfully"));
  } catch (...) {
    log(QStringLiteral("Error calling sessionCloseTerminal: ") +
        bridge::describe_error(std::current_exception()));
  }
  // The shell counts as closed even when the call failed or timed out. Until then opened_ stays
  // true and typed text is still sent.
  opened_ = false;
  notify();
}

void TerminalModel::onReady() {
  if (FFI* hub = parent_.data()) hub->dialogManager().dismissAll();
  auto open = openTerminal();
  // openTerminal already catches what its call throws; this handler is for anything thrown outside
  // that try block.
  bridge::whenDone<void>(
      std::move(open),
      [](Task<void> done) {
        try {
          done.result();
        } catch (...) {
          log(QStringLiteral("Error opening terminal: ") +
              bridge::describe_error(std::current_exception()));
        }
      },
      "open terminal");
}

void TerminalModel::dispose() {
  if (disposed_) return;
  // Set first, since handleInput, handleTerminalResponse and notify all look at it. No close call
  // goes to the peer; that is closeTerminal's work.
  disposed_ = true;
  sizeListener = nullptr;
  disconnect(this, &TerminalModel::changed, nullptr, nullptr);
}

void TerminalModel::notify() {
  // A flush begun before dispose can end after it and still come here.
  if (!disposed_) Q_EMIT changed();
}

}  // namespace tellmora::models
