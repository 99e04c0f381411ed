// `Data`, the message of every local IPC connection, with the nested unions
// and records it carries.
//
// Every union is a std::variant whose alternatives stand in wire order, so
// `index()` is the variant's position. Each alternative type names itself
// (`kName`, the exact wire tag) and says whether its content may be left out
// (`kPresence`). Alternatives with content hold it either as named fields
// (`fields()`, written in that order) or as one member `value`. Values own
// all their contents; texts are UTF-8.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "config/config.h"

namespace zel::ipc {

using Bytes = std::vector<std::uint8_t>;
using TextMap = std::map<std::string, std::string, std::less<>>;

// Unit: no content. Optional: the whole content is one optional value, so a
// missing "c" reads as absent. Required: "c" must be there.
enum class Presence : std::uint8_t { Unit, Optional, Required };

// A record field: its wire key and member. `Loose` bytes also accept a JSON
// string, taken as its UTF-8 bytes.
template <typename C, typename T, bool Loose = false>
struct Field {
  // Repeats the template argument as a member, so code that walks `fields()` can ask a field's
  // type about it at compile time.
  static constexpr bool loose = Loose;
  using Type = T;
  // A view that owns nothing: it must point to text that outlives the field, as the string
  // literals in the `fields()` lists do.
  std::string_view name;
  // Lets one table serve both directions: `record.*(f.member)` can be read when writing a message
  // and assigned when reading one.
  T C::*member;
};
// `Loose` stands first here, though last in `Field`, so that it can be given alone:
// `field<true>("data", &WriteBlock::data)` deduces `C` and `T` from the member pointer.
template <bool Loose = false, typename C, typename T>
constexpr Field<C, T, Loose> field(std::string_view name, T C::*member) {
  return {name, member};
}

// `#Name` turns the struct's name into its wire tag, so renaming such a struct changes the
// protocol. Two values of a unit type are always equal, as there is no member to compare.
#define ZEL_IPC_UNIT(Name)                                      \
  struct Name {                                                 \
    static constexpr std::string_view kName = #Name;            \
    static constexpr Presence kPresence = Presence::Unit;       \
    friend bool operator==(const Name&, const Name&) = default; \
  }
// The type comes last and variadic because the preprocessor splits at the comma in `std::pair<A,
// B>`; `__VA_ARGS__` puts the parts together again. `value{}` makes numbers 0, flags false and
// optionals empty. As with units, the struct's name is the wire tag.
#define ZEL_IPC_VALUE(Name, Pres, ...)                          \
  struct Name {                                                 \
    static constexpr std::string_view kName = #Name;            \
    static constexpr Presence kPresence = Presence::Pres;       \
    __VA_ARGS__ value{};                                        \
    friend bool operator==(const Name&, const Name&) = default; \
  }

// ---- Keys and buttons -------------------------------------------------------

// clang-format off
#define ZEL_IPC_KEYBOARD_KEYS(X)                                                              \
  X(Alt) X(Backspace) X(CapsLock) X(Command) X(Control) X(Delete) X(DownArrow) X(End)         \
  X(Escape) X(F1) X(F10) X(F11) X(F12) X(F2) X(F3) X(F4) X(F5) X(F6) X(F7) X(F8) X(F9)        \
  X(Home) X(LeftArrow) X(Meta) X(Option) X(PageDown) X(PageUp) X(Return) X(RightArrow)       \
  X(Shift) X(Space) X(Super) X(Tab) X(UpArrow) X(Windows) X(Numpad0) X(Numpad1) X(Numpad2)   \
  X(Numpad3) X(Numpad4) X(Numpad5) X(Numpad6) X(Numpad7) X(Numpad8) X(Numpad9) X(Cancel)     \
  X(Clear) X(Pause) X(Kana) X(Hangul) X(Junja) X(Final) X(Hanja) X(Kanji) X(Convert)         \
  X(Select) X(Print) X(Execute) X(Snapshot) X(Insert) X(Help) X(Sleep) X(Separator)          \
  X(VolumeUp) X(VolumeDown) X(Mute) X(Scroll) X(NumLock) X(RWin) X(Apps) X(Multiply) X(Add)  \
  X(Subtract) X(Decimal) X(Divide) X(Equals) X(NumpadEnter) X(RightShift) X(RightControl)    \
  X(RightAlt) X(Layout) X(Raw)
// clang-format on

// One of 80 named keys, a character of the layout (`Layout`) or a raw key
// code (`Raw`). Only the member of the current kind is meaningful.
struct KeyboardKey {
#define ZEL_IPC_ENUMERATOR(name) name,
  // Values follow the list: `Alt` is 0, `RightAlt` 79, `Layout` 80 and `Raw` 81. The same numbers
  // index `kKeyboardKeyNames`, so a key inserted in the middle shifts those after it and the name
  // table must shift with them.
  enum class Kind : std::uint8_t { ZEL_IPC_KEYBOARD_KEYS(ZEL_IPC_ENUMERATOR) };
#undef ZEL_IPC_ENUMERATOR
  // Written by hand, not derived from the list: a key added there needs this count and
  // `kNamedKeys` raised too.
  static constexpr std::size_t kKinds = 82;
  // Named keys fill 0 to 79, so `kind < kNamedKeys` tells them from the two kinds with a payload.
  // This holds only while `Layout` and `Raw` stay at the end of the list.
  static constexpr std::size_t kNamedKeys = 80;

  Kind kind = Kind::Alt;
  char32_t character = 0;  // a Unicode scalar value
  std::uint16_t code = 0;

  // For kinds without a payload. `Layout` or `Raw` passed here would get character or code 0; use
  // the two functions below for those.
  static KeyboardKey named(Kind k) { return {k, 0, 0}; }
  // Stores `c` as given, so the caller must pass a Unicode scalar value.
  static KeyboardKey layout(char32_t c) { return {Kind::Layout, c, 0}; }
  static KeyboardKey raw(std::uint16_t c) { return {Kind::Raw, 0, c}; }

  friend bool operator==(const KeyboardKey& a, const KeyboardKey& b) {
    // Each bracket reads "if both are of this kind, the payloads must match". `raw(30)` differs
    // from `raw(31)`, while two `Alt` keys are equal even if their unused `code` members differ.
    return a.kind == b.kind && (a.kind != Kind::Layout || a.character == b.character) &&
           (a.kind != Kind::Raw || a.code == b.code);
  }
};
// Wire names in declaration order.
extern const std::string_view kKeyboardKeyNames[KeyboardKey::kKinds];

// The value is the index into `kMouseButtonNames`, from `Left` at 0 to `ScrollRight` at 8, so both
// lists must keep the same order.
enum class MouseButton : std::uint8_t {
  Left,
  Middle,
  Right,
  Back,
  Forward,
  ScrollUp,
  ScrollDown,
  ScrollLeft,
  ScrollRight
};
// The size comes from the initializer, and `std::size` of it serves as the number of buttons, so a
// name added here needs its enumerator as well.
inline constexpr std::string_view kMouseButtonNames[] = {"Left",       "Middle",     "Right",
                                                         "Back",       "Forward",    "ScrollUp",
                                                         "ScrollDown", "ScrollLeft", "ScrollRight"};

// ---- DataKeyboard, DataKeyboardResponse ------------------------------------

namespace keyboard {
ZEL_IPC_VALUE(Sequence, Required, std::string);
ZEL_IPC_VALUE(KeyDown, Required, KeyboardKey);
ZEL_IPC_VALUE(KeyUp, Required, KeyboardKey);
ZEL_IPC_VALUE(KeyClick, Required, KeyboardKey);
// The same tag appears in `keyboard_response` with a bool as content. Tags need to be unique only
// within one union, and a namespace for each union keeps the C++ types apart.
ZEL_IPC_VALUE(GetKeyState, Required, KeyboardKey);
}  // namespace keyboard
using DataKeyboard = std::variant<keyboard::Sequence, keyboard::KeyDown, keyboard::KeyUp,
                                  keyboard::KeyClick, keyboard::GetKeyState>;

namespace keyboard_response {
// The union has a single alternative but is still a variant, so generic code for unions handles it
// like the others.
ZEL_IPC_VALUE(GetKeyState, Required, bool);
}
using DataKeyboardResponse = std::variant<keyboard_response::GetKeyState>;

// ---- DataMouse, DataControl, DataPortableService -----------------------------

namespace mouse {
// A pair has no field names, so the two numbers are told apart by position alone.
ZEL_IPC_VALUE(MoveTo, Required, std::pair<std::int32_t, std::int32_t>);
ZEL_IPC_VALUE(MoveRelative, Required, std::pair<std::int32_t, std::int32_t>);
ZEL_IPC_VALUE(Down, Required, MouseButton);
ZEL_IPC_VALUE(Up, Required, MouseButton);
ZEL_IPC_VALUE(Click, Required, MouseButton);
ZEL_IPC_VALUE(ScrollX, Required, std::int32_t);
ZEL_IPC_VALUE(ScrollY, Required, std::int32_t);
ZEL_IPC_UNIT(Refresh);
}  // namespace mouse
using DataMouse = std::variant<mouse::MoveTo, mouse::MoveRelative, mouse::Down, mouse::Up,
                               mouse::Click, mouse::ScrollX, mouse::ScrollY, mouse::Refresh>;

namespace control {
// Written out because its content is named fields, while the macros above cover alternatives with
// one `value` or none.
struct Resolution {
  static constexpr std::string_view kName = "Resolution";
  static constexpr Presence kPresence = Presence::Required;
  std::int32_t minx = 0, maxx = 0, miny = 0, maxy = 0;
  // The order here is the order on the wire: both x bounds, then both y bounds. The keys are
  // literals, so renaming a member leaves the wire unchanged.
  static constexpr auto fields() {
    return std::tuple{field("minx", &Resolution::minx), field("maxx", &Resolution::maxx),
                      field("miny", &Resolution::miny), field("maxy", &Resolution::maxy)};
  }
  friend bool operator==(const Resolution&, const Resolution&) = default;
};
}  // namespace control
using DataControl = std::variant<control::Resolution>;

namespace portable {
ZEL_IPC_UNIT(Ping);
ZEL_IPC_UNIT(Pong);
// `Optional` presence goes with a `std::optional` value, so a missing content has somewhere to go.
// A count of 0 is present and differs from none.
ZEL_IPC_VALUE(ConnCount, Optional, std::optional<std::uint64_t>);
// Six values known only by position. The two bools at the end can be swapped without a compile
// error, so check both sides when touching them.
ZEL_IPC_VALUE(Mouse, Required,
              std::tuple<Bytes, std::int32_t, std::string, std::uint32_t, bool, bool>);
ZEL_IPC_VALUE(Pointer, Required, std::pair<Bytes, std::int32_t>);
ZEL_IPC_VALUE(Key, Required, Bytes);
ZEL_IPC_UNIT(RequestStart);
ZEL_IPC_UNIT(WillClose);
ZEL_IPC_VALUE(CmShowElevation, Required, bool);
}  // namespace portable
using DataPortableService =
    std::variant<portable::Ping, portable::Pong, portable::ConnCount, portable::Mouse,
                 portable::Pointer, portable::Key, portable::RequestStart, portable::WillClose,
                 portable::CmShowElevation>;

// ---- PrivacyModeState, CustomEvent -------------------------------------------

namespace privacy {
ZEL_IPC_UNIT(OffSucceeded);
ZEL_IPC_UNIT(OffByPeer);
ZEL_IPC_UNIT(OffUnknown);
}  // namespace privacy
using PrivacyModeState =
    std::variant<privacy::OffSucceeded, privacy::OffByPeer, privacy::OffUnknown>;

// Read strictly from an object or an array of its five values.
struct Cursor {
  // An opt-in that no other record in this header declares.
  static constexpr bool kAcceptsArray = true;
  float x = 0, y = 0;
  std::uint32_t argb = 0;
  std::int32_t btns = 0;
  std::string text;
  // Gives the order of the array form as well: [x, y, argb, btns, text]. The fields differ in
  // type, so such lists are tuples and not arrays.
  static constexpr auto fields() {
    return std::tuple{field("x", &Cursor::x), field("y", &Cursor::y), field("argb", &Cursor::argb),
                      field("btns", &Cursor::btns), field("text", &Cursor::text)};
  }
  // Floats are compared with `==`: a cursor holding NaN is not equal to itself, and 0 equals -0.
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

namespace whiteboard {
// The `ipc::` is needed: inside a struct named `Cursor` the plain name would mean the struct
// itself.
ZEL_IPC_VALUE(Cursor, Required, ipc::Cursor);
ZEL_IPC_UNIT(Clear);
ZEL_IPC_UNIT(Exit);
}  // namespace whiteboard
using CustomEvent = std::variant<whiteboard::Cursor, whiteboard::Clear, whiteboard::Exit>;

// ---- File reads ---------------------------------------------------------------

// The outcome of a read, written {"Ok":[bytes]} or {"Err":"text"}.
struct ReadOk {
  Bytes value;
  friend bool operator==(const ReadOk&, const ReadOk&) = default;
};
struct ReadErr {
  std::string value;
  friend bool operator==(const ReadErr&, const ReadErr&) = default;
};
using ReadOutcome = std::variant<ReadOk, ReadErr>;

// An immutable block shared between holders; compared by content.
struct SharedBytes {
  // May be null, which counts as an empty block. Copying a `SharedBytes` copies the pointer and
  // not the bytes, and const keeps holders from changing the block under each other.
  std::shared_ptr<const Bytes> data;
  friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
    // Reads null as size 0, so a null block and an empty one compare equal.
    auto size = [](const SharedBytes& s) { return s.data ? s.data->size() : 0; };
    if (size(a) != size(b)) return false;
    // The pointers are followed only when the common size is above 0, which proves that neither is
    // null. Null against a one-byte block has already returned false at the size check.
    return size(a) == 0 || *a.data == *b.data;
  }
};

// ---- FS -------------------------------------------------------------------------

using FileList = std::vector<std::pair<std::string, std::uint64_t>>;

// Goes inside a struct with named fields and makes its content required. The defaulted comparison
// covers every data member, including one left out of `fields()`. The last line has no semicolon;
// the place of use supplies it.
#define ZEL_IPC_RECORD_HEAD(Name)                           \
  static constexpr std::string_view kName = #Name;          \
  static constexpr Presence kPresence = Presence::Required; \
  friend bool operator==(const Name&, const Name&) = default

namespace fs {
// Members with a default value keep a freshly built message defined: numbers start at 0 and flags
// at false, so a sender sets just what differs.
struct ReadEmptyDirs {
  ZEL_IPC_RECORD_HEAD(ReadEmptyDirs);
  std::string dir;
  bool include_hidden = false;
  // This list is kept by hand. A member added to the struct but not here would compile, yet never
  // be written or read.
  static constexpr auto fields() {
    return std::tuple{field("dir", &ReadEmptyDirs::dir),
                      field("include_hidden", &ReadEmptyDirs::include_hidden)};
  }
};
struct ReadDir {
  ZEL_IPC_RECORD_HEAD(ReadDir);
  std::string dir;
  bool include_hidden = false;
  static constexpr auto fields() {
    return std::tuple{field("dir", &ReadDir::dir),
                      field("include_hidden", &ReadDir::include_hidden)};
  }
};
// `path` comes before `id` here, while the write records below start with `id`. Each record has
// its own order, so take it from its `fields()` and not from a neighbour.
struct RemoveDir {
  ZEL_IPC_RECORD_HEAD(RemoveDir);
  std::string path;
  std::int32_t id = 0;
  bool recursive = false;
  static constexpr auto fields() {
    return std::tuple{field("path", &RemoveDir::path), field("id", &RemoveDir::id),
                      field("recursive", &RemoveDir::recursive)};
  }
};
struct RemoveFile {
  ZEL_IPC_RECORD_HEAD(RemoveFile);
  std::string path;
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  static constexpr auto fields() {
    return std::tuple{field("path", &RemoveFile::path), field("id", &RemoveFile::id),
                      field("file_num", &RemoveFile::file_num)};
  }
};
struct CreateDir {
  ZEL_IPC_RECORD_HEAD(CreateDir);
  std::string path;
  std::int32_t id = 0;
  static constexpr auto fields() {
    return std::tuple{field("path", &CreateDir::path), field("id", &CreateDir::id)};
  }
};
struct NewWrite {
  ZEL_IPC_RECORD_HEAD(NewWrite);
  std::string path;
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  // Each entry is a (text, number) pair, told apart by position and not by key.
  FileList files;
  bool overwrite_detection = false;
  // Nothing in this type ties the total to the sizes in `files`; whoever builds the message sets
  // both.
  std::uint64_t total_size = 0;
  std::int32_t conn_id = 0;
  static constexpr auto fields() {
    return std::tuple{field("path", &NewWrite::path),
                      field("id", &NewWrite::id),
                      field("file_num", &NewWrite::file_num),
                      field("files", &NewWrite::files),
                      field("overwrite_detection", &NewWrite::overwrite_detection),
                      field("total_size", &NewWrite::total_size),
                      field("conn_id", &NewWrite::conn_id)};
  }
};
struct CancelWrite {
  ZEL_IPC_RECORD_HEAD(CancelWrite);
  std::int32_t id = 0;
  // A tuple of one, so code that walks fields needs no special case for a single field.
  static constexpr auto fields() { return std::tuple{field("id", &CancelWrite::id)}; }
};
struct WriteBlock {
  ZEL_IPC_RECORD_HEAD(WriteBlock);
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  // The one field marked loose in this header. The array [97,98,99] and the string "abc" both read
  // as the same three bytes.
  Bytes data;
  bool compressed = false;
  static constexpr auto fields() {
    return std::tuple{field("id", &WriteBlock::id), field("file_num", &WriteBlock::file_num),
                      field<true>("data", &WriteBlock::data),
                      field("compressed", &WriteBlock::compressed)};
  }
};
struct WriteDone {
  ZEL_IPC_RECORD_HEAD(WriteDone);
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  static constexpr auto fields() {
    return std::tuple{field("id", &WriteDone::id), field("file_num", &WriteDone::file_num)};
  }
};
struct WriteError {
  ZEL_IPC_RECORD_HEAD(WriteError);
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  std::string err;
  static constexpr auto fields() {
    return std::tuple{field("id", &WriteError::id), field("file_num", &WriteError::file_num),
                      field("err", &WriteError::err)};
  }
};
struct WriteOffset {
  ZEL_IPC_RECORD_HEAD(WriteOffset);
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  // Unsigned, unlike the ids around it, so a negative offset cannot be represented.
  std::uint32_t offset_blk = 0;
  static constexpr auto fields() {
    return std::tuple{field("id", &WriteOffset::id), field("file_num", &WriteOffset::file_num),
                      field("offset_blk", &WriteOffset::offset_blk)};
  }
};
// Here `file_size` comes before `last_modified`; `FileDigestFromCM` has them the other way round.
struct CheckDigest {
  ZEL_IPC_RECORD_HEAD(CheckDigest);
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  std::uint64_t file_size = 0;
  std::uint64_t last_modified = 0;
  bool is_upload = false;
  bool is_resume = false;
  static constexpr auto fields() {
    return std::tuple{field("id", &CheckDigest::id),
                      field("file_num", &CheckDigest::file_num),
                      field("file_size", &CheckDigest::file_size),
                      field("last_modified", &CheckDigest::last_modified),
                      field("is_upload", &CheckDigest::is_upload),
                      field("is_resume", &CheckDigest::is_resume)};
  }
};
// The only alternative of `FS` whose content is a bare value: its bytes are the content itself,
// with no named field around them.
ZEL_IPC_VALUE(SendConfirm, Required, Bytes);
struct Rename {
  ZEL_IPC_RECORD_HEAD(Rename);
  std::int32_t id = 0;
  std::string path;
  std::string new_name;
  static constexpr auto fields() {
    return std::tuple{field("id", &Rename::id), field("path", &Rename::path),
                      field("new_name", &Rename::new_name)};
  }
};
// Not a mirror of `NewWrite`: here `conn_id` stands before `overwrite_detection`, there it comes
// last.
struct ReadFile {
  ZEL_IPC_RECORD_HEAD(ReadFile);
  std::string path;
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  bool include_hidden = false;
  std::int32_t conn_id = 0;
  bool overwrite_detection = false;
  static constexpr auto fields() {
    return std::tuple{field("path", &ReadFile::path),
                      field("id", &ReadFile::id),
                      field("file_num", &ReadFile::file_num),
                      field("include_hidden", &ReadFile::include_hidden),
                      field("conn_id", &ReadFile::conn_id),
                      field("overwrite_detection", &ReadFile::overwrite_detection)};
  }
};
struct CancelRead {
  ZEL_IPC_RECORD_HEAD(CancelRead);
  std::int32_t id = 0;
  std::int32_t conn_id = 0;
  static constexpr auto fields() {
    return std::tuple{field("id", &CancelRead::id), field("conn_id", &CancelRead::conn_id)};
  }
};
struct SendConfirmForRead {
  ZEL_IPC_RECORD_HEAD(SendConfirmForRead);
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  bool skip = false;
  // Listed in `fields()` without regard to `skip`, so it is part of the message even when `skip`
  // is true.
  std::uint32_t offset_blk = 0;
  std::int32_t conn_id = 0;
  static constexpr auto fields() {
    return std::tuple{field("id", &SendConfirmForRead::id),
                      field("file_num", &SendConfirmForRead::file_num),
                      field("skip", &SendConfirmForRead::skip),
                      field("offset_blk", &SendConfirmForRead::offset_blk),
                      field("conn_id", &SendConfirmForRead::conn_id)};
  }
};
struct ReadAllFiles {
  ZEL_IPC_RECORD_HEAD(ReadAllFiles);
  std::string path;
  std::int32_t id = 0;
  bool include_hidden = false;
  std::int32_t conn_id = 0;
  static constexpr auto fields() {
    return std::tuple{field("path", &ReadAllFiles::path), field("id", &ReadAllFiles::id),
                      field("include_hidden", &ReadAllFiles::include_hidden),
                      field("conn_id", &ReadAllFiles::conn_id)};
  }
};
}  // namespace fs

using FS =
    std::variant<fs::ReadEmptyDirs, fs::ReadDir, fs::RemoveDir, fs::RemoveFile, fs::CreateDir,
                 fs::NewWrite, fs::CancelWrite, fs::WriteBlock, fs::WriteDone, fs::WriteError,
                 fs::WriteOffset, fs::CheckDigest, fs::SendConfirm, fs::Rename, fs::ReadFile,
                 fs::CancelRead, fs::SendConfirmForRead, fs::ReadAllFiles>;

// ---- Data -------------------------------------------------------------------------

namespace data {

// As the first alternative of `Data`, this is what a default-constructed `Data` holds: id 0, empty
// texts and all flags false. A default `Data` therefore does not mean "no message"; `Empty` is an
// alternative of its own.
struct Login {
  ZEL_IPC_RECORD_HEAD(Login);
  std::int32_t id = 0;
  bool is_file_transfer = false;
  bool is_view_camera = false;
  bool is_terminal = false;
  std::string peer_id;
  std::string name;
  bool authorized = false;
  // A text among flags: its unset state is the empty string, not false.
  std::string port_forward;
  bool keyboard = false;
  bool clipboard = false;
  bool audio = false;
  bool file = false;
  bool file_transfer_enabled = false;
  bool restart = false;
  bool recording = false;
  bool block_input = false;
  bool from_switch = false;
  static constexpr auto fields() {
    return std::tuple{field("id", &Login::id),
                      field("is_file_transfer", &Login::is_file_transfer),
                      field("is_view_camera", &Login::is_view_camera),
                      field("is_terminal", &Login::is_terminal),
                      field("peer_id", &Login::peer_id),
                      field("name", &Login::name),
                      field("authorized", &Login::authorized),
                      field("port_forward", &Login::port_forward),
                      field("keyboard", &Login::keyboard),
                      field("clipboard", &Login::clipboard),
                      field("audio", &Login::audio),
                      field("file", &Login::file),
                      field("file_transfer_enabled", &Login::file_transfer_enabled),
                      field("restart", &Login::restart),
                      field("recording", &Login::recording),
                      field("block_input", &Login::block_input),
                      field("from_switch", &Login::from_switch)};
  }
};
struct ChatMessage {
  ZEL_IPC_RECORD_HEAD(ChatMessage);
  std::string text;
  static constexpr auto fields() { return std::tuple{field("text", &ChatMessage::text)}; }
};
struct SwitchPermission {
  ZEL_IPC_RECORD_HEAD(SwitchPermission);
  std::string name;
  bool enabled = false;
  static constexpr auto fields() {
    return std::tuple{field("name", &SwitchPermission::name),
                      field("enabled", &SwitchPermission::enabled)};
  }
};
// None and an empty text are different values, so test the optional and not the text.
ZEL_IPC_VALUE(SystemInfo, Optional, std::optional<std::string>);
ZEL_IPC_VALUE(ClickTime, Required, std::int64_t);
ZEL_IPC_VALUE(MouseMoveTime, Required, std::int64_t);
ZEL_IPC_UNIT(Authorize);
ZEL_IPC_UNIT(Close);
ZEL_IPC_VALUE(UserSid, Optional, std::optional<std::uint32_t>);
// The optional wraps the whole pair: number and flag are present together or not at all, and (0,
// false) is still a value.
ZEL_IPC_VALUE(OnlineStatus, Optional, std::optional<std::pair<std::int64_t, bool>>);
// (name, value): a value asks to set, none asks to get.
ZEL_IPC_VALUE(Config, Required, std::pair<std::string, std::optional<std::string>>);
// None differs from an empty map. `TextMap` sorts by key, so iterating it gives key order whatever
// the order of insertion.
ZEL_IPC_VALUE(Options, Optional, std::optional<TextMap>);
ZEL_IPC_VALUE(NatType, Optional, std::optional<std::int32_t>);
// (secret key, public key)
ZEL_IPC_VALUE(ConfirmedKey, Optional, std::optional<std::pair<Bytes, Bytes>>);
ZEL_IPC_VALUE(RawMessage, Required, Bytes);
// The content is a record of the configuration store, read through `config_contents::read_socks`,
// where null gives none.
ZEL_IPC_VALUE(Socks, Optional, std::optional<config::Socks5Server>);
// Two levels of tags: `FS` names this message and the inner union adds the tag of its own
// alternative. `ipc::` picks the union, as the plain name inside this struct is the struct.
ZEL_IPC_VALUE(FS, Required, ipc::FS);
ZEL_IPC_UNIT(Test);
// The value has the same type as the result of `config_contents::read_sync_config`, so the pair
// can be read straight into it.
ZEL_IPC_VALUE(SyncConfig, Optional, std::optional<std::pair<config::Config, config::Config2>>);
ZEL_IPC_VALUE(ClipboardFileEnabled, Required, bool);
ZEL_IPC_VALUE(PrivacyModeState, Required,
              std::tuple<std::int32_t, ipc::PrivacyModeState, std::string>);
ZEL_IPC_UNIT(TestRendezvousServer);
// The tag is `Keyboard`, from the struct. The name of the union it carries, `DataKeyboard`, is
// just a C++ alias and gives no tag.
ZEL_IPC_VALUE(Keyboard, Required, DataKeyboard);
ZEL_IPC_VALUE(KeyboardResponse, Required, DataKeyboardResponse);
// A different type from `portable::Mouse`, which shares the tag but carries a tuple. Which one is
// meant follows from the union it stands in.
ZEL_IPC_VALUE(Mouse, Required, DataMouse);
ZEL_IPC_VALUE(Control, Required, DataControl);
ZEL_IPC_VALUE(Theme, Required, std::string);
ZEL_IPC_VALUE(Language, Required, std::string);
// A real message with a tag and no content.
ZEL_IPC_UNIT(Empty);
ZEL_IPC_UNIT(Disconnected);
// Here the tag does include the `Data` prefix, unlike `Keyboard`, `Mouse` and `Control`, because
// the struct itself is named so.
ZEL_IPC_VALUE(DataPortableService, Required, ipc::DataPortableService);
ZEL_IPC_VALUE(SwitchSidesRequest, Required, std::string);
ZEL_IPC_UNIT(SwitchSidesBack);
ZEL_IPC_VALUE(UrlLink, Required, std::string);
ZEL_IPC_UNIT(VoiceCallIncoming);
ZEL_IPC_UNIT(StartVoiceCall);
// Required, so a refusal must be sent as an explicit false; leaving out the content is not a way
// to say no.
ZEL_IPC_VALUE(VoiceCallResponse, Required, bool);
ZEL_IPC_VALUE(CloseVoiceCall, Required, std::string);
ZEL_IPC_VALUE(FileTransferLog, Required, std::pair<std::string, std::string>);
ZEL_IPC_VALUE(CmErr, Required, std::string);
struct ReadJobInitResult {
  ZEL_IPC_RECORD_HEAD(ReadJobInitResult);
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  bool include_hidden = false;
  std::int32_t conn_id = 0;
  // Starts as `ReadOk` with no bytes, the first alternative of `ReadOutcome`. A message whose
  // result was never set therefore looks like a successful, empty read; failures must assign a
  // `ReadErr`.
  ReadOutcome result;
  static constexpr auto fields() {
    return std::tuple{
        field("id", &ReadJobInitResult::id), field("file_num", &ReadJobInitResult::file_num),
        field("include_hidden", &ReadJobInitResult::include_hidden),
        field("conn_id", &ReadJobInitResult::conn_id), field("result", &ReadJobInitResult::result)};
  }
};
// `block` never travels: written without it, read back empty.
struct FileBlockFromCM {
  // Comparison still includes `block`. A message holding three bytes comes back with an empty
  // block and so is not equal to what was sent; compare the listed fields instead.
  ZEL_IPC_RECORD_HEAD(FileBlockFromCM);
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  // Null until set. A receiver that needs the bytes must get them by some other way than this
  // message's content.
  SharedBytes block;
  bool compressed = false;
  std::int32_t conn_id = 0;
  static constexpr auto fields() {
    return std::tuple{field("id", &FileBlockFromCM::id),
                      field("file_num", &FileBlockFromCM::file_num),
                      field("compressed", &FileBlockFromCM::compressed),
                      field("conn_id", &FileBlockFromCM::conn_id)};
  }
};
struct FileReadDone {
  ZEL_IPC_RECORD_HEAD(FileReadDone);
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  std::int32_t conn_id = 0;
  static constexpr auto fields() {
    return std::tuple{field("id", &FileReadDone::id), field("file_num", &FileReadDone::file_num),
                      field("conn_id", &FileReadDone::conn_id)};
  }
};
struct FileReadError {
  ZEL_IPC_RECORD_HEAD(FileReadError);
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  std::string err;
  std::int32_t conn_id = 0;
  static constexpr auto fields() {
    return std::tuple{field("id", &FileReadError::id), field("file_num", &FileReadError::file_num),
                      field("err", &FileReadError::err), field("conn_id", &FileReadError::conn_id)};
  }
};
struct FileDigestFromCM {
  ZEL_IPC_RECORD_HEAD(FileDigestFromCM);
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  // Time first, then size, the reverse of `fs::CheckDigest`. Both are 64-bit unsigned, so values
  // copied by position between the two records would swap without a compile error.
  std::uint64_t last_modified = 0;
  std::uint64_t file_size = 0;
  bool is_resume = false;
  std::int32_t conn_id = 0;
  static constexpr auto fields() {
    return std::tuple{field("id", &FileDigestFromCM::id),
                      field("file_num", &FileDigestFromCM::file_num),
                      field("last_modified", &FileDigestFromCM::last_modified),
                      field("file_size", &FileDigestFromCM::file_size),
                      field("is_resume", &FileDigestFromCM::is_resume),
                      field("conn_id", &FileDigestFromCM::conn_id)};
  }
};
// Puts `id` and `conn_id` ahead of `path`, while `fs::ReadAllFiles` starts with `path`.
struct AllFilesResult {
  ZEL_IPC_RECORD_HEAD(AllFilesResult);
  std::int32_t id = 0;
  std::int32_t conn_id = 0;
  std::string path;
  // As in `ReadJobInitResult`, the default is an empty success.
  ReadOutcome result;
  static constexpr auto fields() {
    return std::tuple{field("id", &AllFilesResult::id), field("conn_id", &AllFilesResult::conn_id),
                      field("path", &AllFilesResult::path),
                      field("result", &AllFilesResult::result)};
  }
};
ZEL_IPC_UNIT(CheckHwcodec);
// Can be absent, unlike `ControllingSessionCount` below, where zero sessions must be sent as the
// number 0.
ZEL_IPC_VALUE(VideoConnCount, Optional, std::optional<std::uint64_t>);
// (key, command)
ZEL_IPC_VALUE(WaylandScreencastRestoreToken, Required, std::pair<std::string, std::string>);
ZEL_IPC_VALUE(HwCodecConfig, Optional, std::optional<std::string>);
// Hardware ids; each element may also arrive as a JSON string.
ZEL_IPC_VALUE(RemoveTrustedDevices, Required, std::vector<Bytes>);
ZEL_IPC_UNIT(ClearTrustedDevices);
// Either both texts or none; one of them alone cannot be expressed except as an empty string.
ZEL_IPC_VALUE(InstallOption, Optional, std::optional<std::pair<std::string, std::string>>);
ZEL_IPC_VALUE(ControllingSessionCount, Required, std::uint64_t);
// (proxy settings, value of "allow-websocket")
ZEL_IPC_VALUE(SocksWs, Optional,
              std::optional<std::pair<std::optional<config::Socks5Server>, std::string>>);
// The text stands beside the event, not inside it, so `Clear` and `Exit` come with one too
// although they have no content.
ZEL_IPC_VALUE(Whiteboard, Required, std::pair<std::string, CustomEvent>);
// Three states: none, false and true. Testing the optional itself only tells whether a value is
// there; false is reached through `*value`.
ZEL_IPC_VALUE(ControlPermissionsRemoteModify, Optional, std::optional<bool>);

}  // namespace data

using Data = std::variant<
    data::Login, data::ChatMessage, data::SwitchPermission, data::SystemInfo, data::ClickTime,
    data::MouseMoveTime, data::Authorize, data::Close, data::UserSid, data::OnlineStatus,
    data::Config, data::Options, data::NatType, data::ConfirmedKey, data::RawMessage, data::Socks,
    data::FS, data::Test, data::SyncConfig, data::ClipboardFileEnabled, data::PrivacyModeState,
    data::TestRendezvousServer, data::Keyboard, data::KeyboardResponse, data::Mouse, data::Control,
    data::Theme, data::Language, data::Empty, data::Disconnected, data::DataPortableService,
    data::SwitchSidesRequest, data::SwitchSidesBack, data::UrlLink, data::VoiceCallIncoming,
    data::StartVoiceCall, data::VoiceCallResponse, data::CloseVoiceCall, data::FileTransferLog,
    data::CmErr, data::ReadJobInitResult, data::FileBlockFromCM, data::FileReadDone,
    data::FileReadError, data::FileDigestFromCM, data::AllFilesResult, data::CheckHwcodec,
    data::VideoConnCount, data::WaylandScreencastRestoreToken, data::HwCodecConfig,
    data::RemoveTrustedDevices, data::ClearTrustedDevices, data::InstallOption,
    data::ControllingSessionCount, data::SocksWs, data::Whiteboard,
    data::ControlPermissionsRemoteModify>;

// Stops the build when an alternative is added or dropped without a look at this list. It does not
// notice a changed order, which would shift `index()` for the alternatives that moved.
static_assert(std::variant_size_v<Data> == 57);

// The wire name of a message's variant.
std::string_view data_name(const Data& data);

#undef ZEL_IPC_UNIT
#undef ZEL_IPC_VALUE
#undef ZEL_IPC_RECORD_HEAD

}  // namespace zel::ipc
