// Control API of the stand-in core library, for tests and the stand-in host.
//
// The stand-in exports every entry point of the core. Each wire_ call is
// decoded (its argument buffers freed at once), optionally written to the
// call journal, and answered by, in this order: a handler a test registered,
// the stand-in's own behaviour for the operation, or the default of the
// operation's result type ("" for a text, false, 0, [] for a list, null for an
// optional; a stream stays open without items).
//
// Asynchronous replies are posted through the registered posting function on
// the calling thread, or, with setPostFromWorker(true), by one worker thread
// in call order. Every function here is thread-safe. Secrets travel as
// arguments: the journal is off unless a test turns it on, and nothing here
// writes argument values anywhere else.
#pragma once

#include "peer_outcomes.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace standin {

enum class CallKind { Async, Sync, Stream };
enum class ResultType {
  None,
  String,
  OptString,
  Bool,
  OptBool,
  I32,
  OptI32,
  I64,
  Usize,
  F64,
  StringList,
  OptI32List,
  EventStream,
  StringStream,
};

// A value the stand-in posts or returns. Bytes marked external are handed to
// the receiver as external typed data (released through a callback).
struct Value {
  struct Null {};
  struct Int32List {
    std::vector<int32_t> values;
  };
  struct Bytes {
    std::vector<uint8_t> data;
    bool external = false;
  };
  using Array = std::vector<Value>;
  std::variant<Null, bool, int64_t, double, std::string, Array, Int32List, Bytes> v;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v(b) {}
  Value(int i) : v(int64_t{i}) {}
  Value(int64_t i) : v(i) {}
  Value(uint64_t i) : v(static_cast<int64_t>(i)) {}
  Value(double d) : v(d) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(Array a) : v(std::move(a)) {}
  Value(Int32List l) : v(std::move(l)) {}
  Value(Bytes b) : v(std::move(b)) {}
  static Value list(std::initializer_list<Value> items) { return Value(Array(items)); }
  static Value strings(const std::vector<std::string>& items);
};

// 16 raw bytes of a session id.
using UuidBytes = std::array<uint8_t, 16>;
// One argument as the core received it. monostate: a null optional text.
using ArgValue = std::variant<std::monostate, bool, int64_t, uint64_t, std::string, UuidBytes,
                              std::vector<std::string>, std::vector<int32_t>>;
enum class ArgType {
  String,
  Uuid,
  OptString,
  StringList,
  I32List,
  Bytes,
  Bool,
  I32,
  U32,
  U64,
  Usize
};

struct Arg {
  std::string name;
  ArgType type;
  ArgValue value;
};

struct Call {
  std::string name;  // without "wire_"
  CallKind kind;
  ResultType result;
  int64_t port = 0;  // 0 for synchronous calls
  std::vector<Arg> args;

  Call(std::string n, CallKind k, ResultType r, int64_t p)
      : name(std::move(n)), kind(k), result(r), port(p) {}
  const Arg* find(std::string_view argName) const;
  // Typed access by name; throws std::out_of_range for a missing argument.
  std::string text(std::string_view argName) const;
  std::optional<std::string> optText(std::string_view argName) const;
  bool flag(std::string_view argName) const;
  int64_t integer(std::string_view argName) const;
  uint64_t unsignedInteger(std::string_view argName) const;
  UuidBytes uuid(std::string_view argName) const;
  std::vector<std::string> texts(std::string_view argName) const;
  std::vector<int32_t> integers(std::string_view argName) const;
};

struct JournalEntry {
  std::string symbol;  // "wire_" + name
  CallKind kind;
  int64_t port;
  std::vector<Arg> args;
};

struct Reply {
  enum class Kind { Value, Error, SyncFailure, NoReply, Delayed };
  Kind kind = Kind::Value;
  Value value;
  std::string code;
  std::string message;

  static Reply of(Value v) { return Reply{Kind::Value, std::move(v), {}, {}}; }
  static Reply error(std::string code, std::string message, Value details = {}) {
    return Reply{Kind::Error, std::move(details), std::move(code), std::move(message)};
  }
  static Reply syncFailure(std::string text) {
    return Reply{Kind::SyncFailure, {}, {}, std::move(text)};
  }
  static Reply noReply() { return Reply{Kind::NoReply, {}, {}, {}}; }
  // Held until releaseDelayed().
  static Reply delayed(Value v) { return Reply{Kind::Delayed, std::move(v), {}, {}}; }
};

using Handler = std::function<Reply(const Call&)>;

// Back to the initial state: no handlers, empty journal (off), the stand-in's
// own stores and sessions emptied, delayed replies dropped, streams forgotten,
// posting on the calling thread, counters zero.
void reset();

// With behaviours off, every operation without a test handler answers its
// result type's default (reset() turns them back on).
void setBehavioursEnabled(bool on);

void setHandler(const std::string& operation, Handler handler);
void answer(const std::string& operation, Value value);
void fail(const std::string& operation, std::string code, std::string message, Value details = {});
void failSync(const std::string& operation, std::string text);
void noReply(const std::string& operation);
void delayReplies(const std::string& operation);

// Posts every held reply, in call order; from a worker thread when asked.
void releaseDelayed(bool fromWorker = false);
std::size_t delayedCount();

void setPostFromWorker(bool worker);
// Blocks until the worker has posted everything queued so far.
void flushWorker();

void enableJournal(bool on);
std::vector<JournalEntry> journal();
void clearJournal();
// Names (without "wire_") of the calls journaled so far.
std::vector<std::string> callNames();

// Ports of the streams opened by `operation` (all when empty), oldest first,
// that have not been ended.
std::vector<int64_t> openStreams(const std::string& operation = {});
// Posts [0, item] to a stream port; false when the receiver refused it.
bool postStreamItem(int64_t port, Value item, bool fromWorker = false);
bool endStream(int64_t port);
bool failStream(int64_t port, std::string code, std::string message);
// Posts an arbitrary message (malformed replies in tests).
bool postRaw(int64_t port, Value message, bool fromWorker = false);

// Counters for leak and ownership checks.
struct Counters {
  int64_t argumentBuffersAllocated = 0;
  int64_t argumentBuffersFreed = 0;
  int64_t syncReturnsOutstanding = 0;
  int64_t syncReturnsFreed = 0;
  int64_t badSyncFrees = 0;  // unknown or already freed pointers
  int64_t externalBytesOutstanding = 0;
  int64_t refusedPosts = 0;
};
Counters counters();

// Whether a posting function has been registered.
bool hasPostFunction();

// ---- global event streams --------------------------------------------------

// The window kinds of the open global event streams, oldest first.
std::vector<std::string> globalStreamKinds();
// Posts one event (a JSON object text) to every global stream of that kind.
void postGlobalEvent(const std::string& kind, const std::string& eventJson);

// ---- option stores and identity ---------------------------------------------

// One store shared by every window of the process; an unset key reads "".
enum class OptionStore { Machine, Local, UserDefault, BuiltIn, LocalUi };
void setOption(OptionStore store, const std::string& key, const std::string& value);
std::string option(OptionStore store, const std::string& key);
void setOptionFixed(const std::string& key);
// From now on what a user sets is kept in "options.json" of `directory`
// (made when missing), rewritten whole at each change: the machine, local,
// user-default and local UI stores, the options and UI options of each peer,
// the socks proxy and its user name, the keyboard layout type and the voice
// call input devices. What the file holds is loaded now, over what is set. A
// file that cannot be read is logged, renamed to "options.json.damaged" and
// the stores stay as they are. Secrets are never written: the login token,
// a peer's "...password" options, the socks password (nor the permanent
// password and unlock PIN, which live in memory only). Nor is a peer's
// "local_dir": this machine's shared directory is new at each start. Empty:
// memory only again, as after reset().
//   extern "C" void standin_keep_options_in(const char* directory);
void keepOptionsIn(const std::string& directory);
// A build property (operation name, e.g. "is_custom_client"); false until set.
void setBuildFlag(const std::string& operation, bool on);
// Simulated plugins (see plugins.cpp): what plugin_list_reload reports, the
// UI descriptions plugin_sync_ui("remote") sends, and the answers to
// plugin_event.
struct SimulatedPlugin {
  std::string id;
  std::string name;
  std::string version;
  std::string installedVersion;                // empty: not installed
  std::string ui;                              // the description list (JSON text); empty: none
  std::vector<std::string> installProgress;    // plugin_install messages after the list
  std::vector<std::string> uninstallProgress;  // plugin_uninstall messages after the list
};
void setSimulatedPlugins(std::vector<SimulatedPlugin> plugins);
// Plugin "p", "Demo" 1.0, installed, with a button "b" and a check box "k".
SimulatedPlugin demoPlugin();
struct ReceivedPluginEvent {
  std::string id;
  std::string peer;
  std::string bytes;
};
std::vector<ReceivedPluginEvent> receivedPluginEvents();
void setPluginSharedOption(const std::string& plugin, const std::string& key,
                           const std::string& value);
void setPluginSessionOption(const std::string& plugin, const std::string& peer,
                            const std::string& key, const std::string& value);
std::optional<std::string> pluginSessionOption(const std::string& plugin, const std::string& peer,
                                               const std::string& key);
void setMyId(const std::string& id);
// Peers query_onlines reports online; the others are offline.
void setOnlinePeers(const std::vector<std::string>& ids);
// The text main_get_connect_status answers (default {"status_num":1}).
void setConnectStatus(const std::string& statusJson);
void setCoreError(const std::string& text);
// Whether the English table of translate has a line for `key`.
bool hasEnglishText(const std::string& key);
// The "url" of "check_software_update_finish".
void setSoftwareUpdateUrl(const std::string& url);
// main_get_common's answer for "is-remote-modify-enabled-by-control-permissions".
void setRemoteModifyAnswer(const std::string& text);

// One answer of main_account_auth_result while a provider login runs.
struct AccountAuthState {
  std::string stateMsg = {};
  std::string failedMsg = {};
  std::optional<std::string> url = std::nullopt;   // null when none
  std::optional<bool> urlLaunched = std::nullopt;  // null when none
  bool withBody =
      false;        // "auth_body" with the outcome's token and user (the core keeps the token)
  int repeats = 1;  // given this many times before the next state
};
// What the identity provider answers to main_account_auth; nothing: it
// never answers. Without a script the login completes at once ("Logged in"
// with the body); with one, each result call gives the script's next state
// and the last state stays.
struct AccountAuthOutcome {
  std::string accessToken;
  std::string userJson = "{}";
  std::vector<AccountAuthState> script = {};
};
void setAccountAuthOutcome(std::optional<AccountAuthOutcome> outcome);
// The same for a program that loads the library at run time (C linkage):
//   extern "C" void standin_set_api_server(const char* url);
//   extern "C" void standin_set_account_auth_token(const char* token, const char* userJson);
// The process variables main_set_env set (only "IS_TERMINAL_ADMIN" is accepted).
std::string envValue(const std::string& key);

// What the start calls of the windows told the core.
struct StartState {
  std::string deviceId;
  std::string deviceName;
  std::string homeDir;
  std::string appDir;
  int initCount = 0;
  bool ipcUrlServerStarted = false;
  bool serviceStarted = false;
};
StartState startState();

// ---- incoming connections (connection manager) ----------------------------------

struct IncomingClient {
  int32_t id = 0;
  std::string peerId;
  std::string name;
  bool authorized = false;
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTerminal = false;
  std::string portForward;
  bool keyboard = true;
  bool clipboard = true;
  bool audio = true;
  bool file = true;
  bool restart = true;
  bool recording = true;
  bool blockInput = false;
  bool disconnected = false;
  bool fromSwitch = false;
  bool inVoiceCall = false;
  bool incomingVoiceCall = false;
};
// Adds (or replaces) a client and posts "add_connection" to the "cm" window.
void addIncomingClient(const IncomingClient& client);
std::optional<IncomingClient> incomingClient(int32_t id);
// The peer went away: marked disconnected, "on_client_remove" with "close" "false".
void disconnectClient(int32_t id);
// The peer starts a voice call ("update_voice_call_state").
void callFromClient(int32_t id);
// The peer sends a chat message ("chat_server_mode").
void chatFromClient(int32_t id, const std::string& text);
void offerElevation(bool show);
// "cm_file_transfer_log" with one entry under `kind` ("transfer", "remove",
// "create_dir" or "rename").
void logFileTransfer(const std::string& kind, const std::string& entryJson);
// Chat messages the window sent to a client, in order.
std::vector<std::string> chatSentTo(int32_t id);
// The last remote click time that cm_get_click_time reports (ms since the epoch).
void setRemoteClickTime(double millisSinceEpoch);
void setHideCm(const std::string& value);
void setCanElevate(bool on);
int cmInitCount();
// For a program that loads the library at run time (C linkage): stage 0
// adds a waiting login (101), an authorised remote client (102), a
// file-transfer client (103), a client in a voice call (104), a client that
// leaves later (105), one with a long marked-up name (106) and a camera
// client (107); stage 1 has 102 chat and call and 103 log jobs, a new folder and a
// rename; stage 2 has 105 send a long link; stage 3 disconnects 105.
//   extern "C" void standin_simulate_clients(int stage);

// ---- simulated sessions ------------------------------------------------------

// One display of a simulated peer; frames have its width and height.
struct DisplaySize {
  int width = 64;
  int height = 48;
  int x = 0;
  int y = 0;
  int scaledWidth = 0;  // "scaled_width" of the display; 0: not sent
  bool cursorEmbedded = false;
  // "original_width" / "original_height"; -1: the size itself, 0 x 0: a virtual display.
  int originalWidth = -1;
  int originalHeight = -1;
};
// What the peer of an id looks like; a peer never set has no password and one
// 64x48 display. When a session's stream starts, its peer says who it is and
// sends frames once the viewer told it a display size (session_set_size); a
// new stream of a session already connected (a moved tab) gets frames only.
struct SimulatedPeer {
  std::string password;
  std::vector<DisplaySize> displays{DisplaySize{}};
  std::string platform = "Mac OS";
  std::string hostname = "peer-host";
  std::string username = "peer-user";
  // The name a peer that is not Windows gives the shared directory (see
  // setFileRoots); empty: its home, "/Users/<username>" on "Mac OS",
  // "/storage/emulated/0" on "Android", else "/home/<username>". A Windows
  // peer shows it as drive "C:".
  std::string fileHome;
  std::string version = "1.3.0";
  int currentDisplay = 0;  // "current_display" of its peer info; -1 streams every display
  bool sasEnabled = false;
  bool privacyMode = false;       // "privacy_mode" of its features
  std::string platformAdditions;  // a JSON object text; empty: not sent
  std::string resolutions = "[]";
  // What session_alternative_codecs answers (a JSON object text).
  std::string alternativeCodecs = R"({"vp8":true,"av1":false,"h264":false,"h265":false})";
  // False: a voice-call request stays waiting for the peer's answer.
  bool answersVoiceCalls = true;
  // What it grants each session ("permission" at the start), in this order.
  std::vector<std::pair<std::string, bool>> permissions{
      {"keyboard", true}, {"clipboard", true}, {"audio", true},       {"file", true},
      {"restart", true},  {"recording", true}, {"block_input", false}};
  // After the password: a two-factor code asked for ("input-2fa") until
  // session_send2fa sends it; empty: none.
  std::string twoFaCode;
  // Then a choice of Windows sessions ("set_multiple_windows_session", a JSON
  // list of {"sid","name"}) until session_send_selected_session_id; empty: none.
  std::string windowsSessions;
  // Failures, relay hint, OS login, acceptance, UAC and elevation answers.
  PeerOutcomes outcomes;
  // Frames a second per shown display, sent from a worker thread with at
  // most one pending per display; 0: one frame per release, as asked.
  int framesPerSecond = 0;
  // The cursor it sends at the start ("cursor_data" id "1"): RGBA rows.
  struct Cursor {
    int width = 1;
    int height = 1;
    int hotx = 0;
    int hoty = 0;
    std::vector<uint8_t> rgba{255, 255, 255, 255};
  } cursor;
  // A second shape ("cursor_data" id "2"), the peer's cursor while
  // `secondCursorDisplay` is the first display shown; none: one shape only.
  std::optional<Cursor> secondCursor;
  int secondCursorDisplay = 1;
};
// Cursors a demo peer sends: a 16 x 24 arrow, its hotspot at the tip (1, 1),
// and a 16 x 24 text beam, its hotspot in its middle; both white, outlined
// in black so they show on any image.
SimulatedPeer::Cursor arrowCursor();
SimulatedPeer::Cursor textBeamCursor();
// The arrow as a peer's cursor and the beam as its second shape on display 2.
void giveDemoCursors(SimulatedPeer& peer);
void setPeer(const std::string& id, SimulatedPeer peer);
// Tests pace by hand: while on (reset() turns it off) no pacer thread starts
// and a running one skips its rounds; paceFrames() runs one round on the
// calling thread: each shown display of a paced peer's live session gets a
// frame unless one is pending.
void setManualPacing(bool on);
void paceFrames();
// While on, a new connection stops before the peer's first word (no peer
// info); turning it off lets every held connection go on.
void holdConnections(bool on);
// The peer's user accepts a session waiting for it; false when none waits.
bool acceptWaitingSession(const UuidBytes& id);
// The simulated peer "987654321" of `make run`: no password, Windows, two
// displays, three supported resolutions, a few frames a second, user default
// view style "adaptive" unless one is set.
// For a program that loads the library at run time (C linkage):
//   extern "C" void standin_register_demo_peer();
void registerDemoPeer();

// The test pattern of frame `number` (0 for the first): pixel (x, y) is B =
// testPatternBlue(number), G = x mod 256, R = y mod 256, A = 255.
inline uint8_t testPatternBlue(uint64_t number) { return static_cast<uint8_t>(number * 37 + 1); }

struct FrameState {
  uint64_t sent = 0;
  uint64_t released = 0;
  uint64_t strayReleases = 0;
  bool pending = false;
};
struct SessionState {
  std::string peerId;
  int connType =
      0;  // 0 remote control, 1 file transfer, 2 port forward, 3 rdp, 4 terminal, 5 camera view
  bool loggedIn = false;
  int64_t streamPort = 0;
  std::vector<int> shown;
  std::map<int, FrameState> frames;
};
std::optional<SessionState> sessionState(const UuidBytes& id);
// Lets the session send `count` more frames of a display (each after the
// release of the previous one). A connection sends one of each shown display.
void sendFrames(const UuidBytes& id, int display, int64_t count);
// Off: frames keep the bytes of the first one (benchmarks leave the pattern
// out of the measurement).
void setFrameGeneration(bool on);
// Where a registered pixel-buffer texture's frames go: the host's writer gets
// the buffer's pointer and the frame (BGRA rows, packed), on the thread that
// makes the frame, before the texture notice; it ignores pointers it does not
// know. Without one (the default) only the notices go out.
using PixelbufferWriter = void (*)(uint64_t ptr, const uint8_t* bgra, int width, int height);
void setPixelbufferWriter(PixelbufferWriter writer);
// For a program that loads the library at run time (C linkage):
//   extern "C" void standin_set_pixelbuffer_writer(PixelbufferWriter writer);
// Posts a session event (a JSON object text, or any text) to the session's stream.
bool postSessionEvent(const UuidBytes& id, const std::string& text);

// The peer of a live session changes its displays: the session's displays
// become `displays` (shown ones that are gone are dropped), and the session
// gets "sync_peer_info" with them. False without a live session.
bool syncPeerDisplays(const UuidBytes& id, const std::vector<DisplaySize>& displays);
// One display of the session changes ("switch_display", all values as text;
// "original_width"/"original_height" are the new size). An index outside the
// display list is sent as it is and changes nothing here.
bool switchPeerDisplay(const UuidBytes& id, int display, const DisplaySize& size,
                       const std::string& resolutions = "[]");
// "sync_platform_additions" with this text (a JSON object, or any text).
bool syncPlatformAdditions(const UuidBytes& id, const std::string& additions);

// Once a second at most, while frames flow, a session reports its quality
// ("update_quality_status": "speed", "fps" with the frames per second it
// delivered for each shown display since the last report, "delay",
// "target_bitrate", "codec_format", "chroma"). The time source in
// milliseconds (monotonic); none: the steady clock.
void setQualityClock(std::function<int64_t()> nowMs);

// ---- stored peers -------------------------------------------------------------

struct PortForward {
  int32_t localPort = 0;
  std::string remoteHost;
  int32_t remotePort = 0;
};
// Sent in the full peer form; the remembered password itself never leaves
// the core ("password" is empty), its hash does.
struct StoredPeer {
  std::string id;
  std::string hash;
  std::string username;
  std::string hostname;
  std::string platform = "Mac OS";
  std::string alias;
  bool forceAlwaysRelay = false;
  std::string rdpPort;
  std::string rdpUsername;
  bool rememberedPassword = false;
  std::vector<PortForward> portForwards;
};
// A recent peer (replaces one with the same id); the recent peers are kept
// newest first, so the latest added comes first.
void addStoredPeer(const StoredPeer& peer);
// Many at once, as if added one after the other (the list's last is newest).
void addStoredPeers(const std::vector<StoredPeer>& peers);
// A session that logged in: its peer becomes the newest recent peer with the
// peer's user, host and platform; what else is stored of it stays.
void recordRecentPeer(const std::string& id, const std::string& username,
                      const std::string& hostname, const std::string& platform);
void addDiscoveredPeer(const StoredPeer& peer);
// The ids main_get_fav answers.
void setFavourites(const std::vector<std::string>& ids);
// From now on "load_recent_peers" carries the first `count` recent peers in
// full and the ids of the rest, comma-separated, under "ids"; nothing: every
// peer in full and no "ids" (the default).
void setRecentPeersSentInFull(std::optional<std::size_t> count);
// Port forwards of a stored peer, read back through main_get_peer_sync.
bool addPortForward(const std::string& peerId, const PortForward& forward);
bool removePortForward(const std::string& peerId, int32_t localPort);
// Ids stored since the address book last loaded them (main_get_new_stored_peers).
std::vector<std::string> newStoredPeers();
// HTTP requests the stand-in is still carrying out.
int runningHttpRequests();

// ---- session tools ------------------------------------------------------------

// "terminal_id" of terminal events as a decimal text instead of an integer.
void setTerminalIdsAsText(bool asText);
// The next terminal open fails with `message` ("success" false), or is
// withheld (no "opened" event at all); each applies once.
void failNextTerminalOpen(const std::string& message);
void withholdNextTerminalOpen();
// Output of an open terminal, as base64 text or as a list of byte values.
bool postTerminalOutput(const UuidBytes& session, int32_t terminalId, const std::string& bytes,
                        bool asByteList = false);
// The shell of an open terminal ends with that exit code.
bool endTerminal(const UuidBytes& session, int32_t terminalId, int64_t exitCode);
// The last size a terminal was given (rows, columns); none before a resize.
std::optional<std::pair<uint32_t, uint32_t>> terminalSize(const UuidBytes& session,
                                                          int32_t terminalId);
// The peer's side of chat, voice calls and printing, posted to the session.
bool chatFromPeer(const UuidBytes& session, const std::string& text);
bool callFromPeer(const UuidBytes& session);
bool requestPrint(const UuidBytes& session, int32_t id, const std::string& path);
struct PrinterAnswer {
  int32_t id = 0;
  std::string path;
  std::string printerName;
};
std::vector<PrinterAnswer> printerAnswers();
// Texts the window sent to the peer of a session, in order; the peer echoes
// each back as "chat_client_mode".
std::vector<std::string> chatSentToPeer(const UuidBytes& session);

// ---- file systems of the sessions ---------------------------------------------

// This machine's files and the peer's (the same for every session): existing
// directories, made canonical. Paths from either side must resolve below
// their root, or the operation is refused. Until set, every file operation
// is refused. An empty path names the root. The peer names its root and
// everything below it in its own way (C:\ on Windows, else its home, see
// SimulatedPeer::fileHome), in what it is asked and in everything it tells
// (listings, overwrite questions, errors); the directory here never shows.
void setFileRoots(const std::string& localRoot, const std::string& peerRoot);
// The same for a program that loads the library at run time (C linkage):
//   extern "C" void standin_set_file_roots(const char* localRoot, const char* peerRoot);
// Transfer jobs registered and not yet finished or cancelled.
int fileJobCount();
// Files are copied in chunks with "job_progress" at most every 100 ms and
// at each file's end. With a limit, every job stops once it has copied that
// many bytes (after the chunk that reaches it) until releaseFileJobs; a job
// cancelled meanwhile copies nothing more. None: no job is held.
void holdFileJobsAfter(std::optional<uint64_t> bytes);
void releaseFileJobs();
// With a pace, transfers started from then on are copied on a worker thread
// of the stand-in, that many bytes a second (a share every 100 ms), so their
// progress arrives over time; none: they run inside their call.
//   extern "C" void standin_set_file_transfer_pace(uint64_t bytesPerSecond);  // 0: none
void setFileTransferPace(std::optional<uint64_t> bytesPerSecond);
// A transfer left unfinished, offered to the session as "load_last_job".
struct LastJob {
  int64_t id = 0;
  std::string remote;
  std::string to;
  bool showHidden = false;
  int64_t fileNum = 0;
  bool isRemote = false;
  bool autoStart = false;
};
bool offerLastJob(const UuidBytes& session, const LastJob& job);

// ---- this machine's system queries ------------------------------------------------

// What the system queries report. Texts are given as the core answers them.
struct LocalSystem {
  std::vector<std::string> soundInputs{"Built-in Microphone", "USB Headset"};
  bool audioLoopback = true;
  std::string loginDeviceInfo = R"({"os":"macos","type":"client","name":"test-mac"})";
  std::string displays = R"([{"x":0,"y":0,"w":1920,"h":1080}])";
  std::string mainDisplay = R"({"w":1920,"h":1080})";
  bool wayland = false;
  bool installed = false;
  bool daemonInstalled = false;
  bool processTrusted = true;
  bool canScreenRecording = true;
  bool canInputMonitoring = true;
  bool hwcodec = false;
  bool vram = false;
  std::string hwdecodings = R"({"h264":false,"h265":false})";
  bool gpuTextureRender = false;
  bool fileClipboard = false;
  bool superUser = true;  // the answer to a request for administrator rights
  bool removeWallpaper = false;
  std::string defaultPrivacyModeImpl = "privacy_mode_impl_mag";
  std::string privacyModeImpls = R"([["privacy_mode_impl_mag","privacy_mode_impl_mag_tip"]])";
  std::string inputSources =
      R"([["Input source 1","input_source_1_tip"],["Input source 2","input_source_2_tip"]])";
  std::string printerNames = R"(["Office","Tellmora Printer"])";
  int cursorFailures = 0;  // main_set_cursor_position answers false this many times first
  double mouseTime = 0;    // ms since the epoch; 0: no input for ages
};
void setLocalSystem(const LocalSystem& local);
// What the windows asked of this machine.
struct SystemRecord {
  std::vector<std::pair<int32_t, int32_t>> cursorPositions;
  std::vector<std::string> prompts;  // permission queries asked with prompt true, in order
  std::vector<std::string> wakeOnLan;
  std::vector<uint64_t> wallpaperTests;
  int inputSourceInits = 0;
  int mouseTimeChecks = 0;
  int dockHides = 0;
  int hwcodecChecks = 0;
  bool shareRdp = false;
};
SystemRecord systemRecord();
void setWaylandToken(const std::string& token);

}  // namespace standin
