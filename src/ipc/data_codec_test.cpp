/*
 * Checks the codec from both sides: fixed texts that `encode_data` must produce, and inputs that
 * `decode_data` must accept or refuse. Each row of a decode table pairs an input with the
 * canonical text of the message it stands for, or with nullptr when it must be refused, and
 * `expect_decodes` takes the whole table. The last test joins both directions, sending random
 * values of each variant through encoding and decoding, with the envelope's members in either
 * order. The tests share no changing state, so they can run in any order.
 */
#include "ipc/data_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipc/codec_test_support.h"

namespace zel::ipc {
namespace {

using testing::DecodeCase;
using testing::expect_decodes;

TEST(DataCodec, EncodesTheExactBytes) {
  data::RemoveTrustedDevices remove;
  // The outer braces make the list and the inner ones a single device of bytes 1 and 2, hence
  // [[1,2]] in the expected text.
  remove.value = {{1, 2}};
  data::Login login;
  // Just three fields are set; the expected text shows that the others are still written, as false
  // or "", and not left out.
  login.id = -7;
  login.peer_id = "p";
  login.keyboard = true;
  // Rows start from a `Data` value and not from JSON, so the writer is tested without leaning on
  // the reader.
  struct Case {
    Data data;
    std::string text;
  } cases[] = {
      {data::Close{}, R"({"t":"Close"})"},
      {data::ClickTime{-1}, R"({"t":"ClickTime","c":-1})"},
      {data::SystemInfo{}, R"({"t":"SystemInfo","c":null})"},
      {data::SystemInfo{"\"\\\n\x01/\xC3\xA9"},
       "{\"t\":\"SystemInfo\",\"c\":\"\\\"\\\\\\n\\u0001/\xC3\xA9\"}"},
      {data::Config{{"id", std::nullopt}}, R"({"t":"Config","c":["id",null]})"},
      {data::Config{{"id", "x"}}, R"({"t":"Config","c":["id","x"]})"},
      {remove, R"({"t":"RemoveTrustedDevices","c":[[1,2]]})"},
      {data::UserSid{4294967295u}, R"({"t":"UserSid","c":4294967295})"},
      {data::NatType{-1}, R"({"t":"NatType","c":-1})"},
      {data::OnlineStatus{std::pair{std::int64_t{5}, true}},
       R"({"t":"OnlineStatus","c":[5,true]})"},
      {data::Options{TextMap{{"a", "1"}, {"b", ""}}}, R"({"t":"Options","c":{"a":"1","b":""}})"},
      {data::ConfirmedKey{std::pair{Bytes{1}, Bytes{}}}, R"({"t":"ConfirmedKey","c":[[1],[]]})"},
      {data::RawMessage{{0, 255}}, R"({"t":"RawMessage","c":[0,255]})"},
      {data::VideoConnCount{std::uint64_t{18446744073709551615u}},
       R"({"t":"VideoConnCount","c":18446744073709551615})"},
      {data::ControllingSessionCount{0}, R"({"t":"ControllingSessionCount","c":0})"},
      {data::ControlPermissionsRemoteModify{false},
       R"({"t":"ControlPermissionsRemoteModify","c":false})"},
      {data::InstallOption{std::pair<std::string, std::string>{"k", "v"}},
       R"({"t":"InstallOption","c":["k","v"]})"},
      {data::FileTransferLog{{"a", "b"}}, R"({"t":"FileTransferLog","c":["a","b"]})"},
      {data::ChatMessage{"hi"}, R"({"t":"ChatMessage","c":{"text":"hi"}})"},
      {data::SwitchPermission{"file", true},
       R"({"t":"SwitchPermission","c":{"name":"file","enabled":true}})"},
      {login,
       R"({"t":"Login","c":{"id":-7,"is_file_transfer":false,"is_view_camera":false,"is_terminal":false,)"
       R"("peer_id":"p","name":"","authorized":false,"port_forward":"","keyboard":true,"clipboard":false,)"
       R"("audio":false,"file":false,"file_transfer_enabled":false,"restart":false,"recording":false,)"
       R"("block_input":false,"from_switch":false}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_data(c.data), c.text);
}

// Login content with its fields in the reverse of the order the writer uses, plus an unknown
// member "x" with a nested value, to show that order is free and extra members are skipped.
// `login_with` searches this text for exact snippets, so changing a spelling here also means
// changing the rows that edit it.
const std::string kLoginReversed =
    R"({"from_switch":true,"block_input":false,"recording":false,"restart":false,)"
    R"("file_transfer_enabled":false,"file":false,"audio":false,"clipboard":false,"keyboard":true,)"
    R"("port_forward":"","authorized":false,"name":"n","peer_id":"p","is_terminal":false,)"
    R"("is_view_camera":false,"is_file_transfer":false,"x":{"y":[1]},"id":3})";
// The text expected for `kLoginReversed`: fields back in the writer's order, "x" gone, and the
// non-default values (id 3, name "n", keyboard and from_switch true) kept.
constexpr const char* kLoginCanonical =
    R"({"t":"Login","c":{"id":3,"is_file_transfer":false,"is_view_camera":false,"is_terminal":false,)"
    R"("peer_id":"p","name":"n","authorized":false,"port_forward":"","keyboard":true,"clipboard":false,)"
    R"("audio":false,"file":false,"file_transfer_enabled":false,"restart":false,"recording":false,)"
    R"("block_input":false,"from_switch":true}})";

// Gives a complete Login message that differs from the accepted one in a single spot, so a refusal
// can be put down to that edit. An empty `edit_to` removes the snippet, which is how the row for a
// missing field is made.
std::string login_with(const std::string& edit_from, const std::string& edit_to) {
  std::string text = kLoginReversed;
  // If the snippet isn't found, `find` returns npos and `replace` throws std::out_of_range, so a
  // stale row fails loudly instead of testing the unedited text. Only the first match is replaced.
  text.replace(text.find(edit_from), edit_from.size(), edit_to);
  return R"({"t":"Login","c":)" + text + "}";
}

// Accepted forms come first. Unknown members are skipped, even when their value has its own "t"
// and "c". The tag may also be an object of one name with null inside. A missing "c" works for
// unit variants and for optional content, where SystemInfo becomes null, but not for ClickTime or
// ChatMessage, whose content is required.
TEST(DataCodec, EnvelopeAcceptsExactlyItsForms) {
  // Among the refused rows, a repeated "t" or "c" fails even if both copies agree, and "c" is
  // repeated both before and after the tag because the two orders are read differently. The array
  // form needs exactly two elements, so ["Close"] fails although Close has no content. A byte
  // order mark, form feed and vertical tab don't count as white space. Bad UTF-8 is refused even
  // inside the skipped member "x".
  const DecodeCase cases[] = {
      {R"({"t":"Close"})", R"({"t":"Close"})"},
      {" \n\t\r{\"t\":\"Close\"}\n ", R"({"t":"Close"})"},
      {R"({"t":"Close","c":null})", R"({"t":"Close"})"},
      {R"({"c":null,"t":"Close"})", R"({"t":"Close"})"},
      {R"({"x":[1,{"y":2}],"t":"Close"})", R"({"t":"Close"})"},
      {R"({"t":"Close","x":{"t":1,"c":2}})", R"({"t":"Close"})"},
      {R"({"t":{"Close":null}})", R"({"t":"Close"})"},
      {R"(["Close",null])", R"({"t":"Close"})"},
      {R"({"t":"SystemInfo"})", R"({"t":"SystemInfo","c":null})"},
      {R"({"c":5,"t":"ClickTime"})", R"({"t":"ClickTime","c":5})"},
      {R"(["ClickTime",5])", R"({"t":"ClickTime","c":5})"},
      {R"({"t":"Close","c":0})", nullptr},
      {R"({"t":"close"})", nullptr},
      {R"({"t":7})", nullptr},
      {R"({"t":"Nothing"})", nullptr},
      {R"({"t":"Close","t":"Close"})", nullptr},
      {R"({"c":1,"c":2,"t":"ClickTime"})", nullptr},
      {R"({"t":"ClickTime","c":1,"c":2})", nullptr},
      {R"({"t":"ClickTime","c":1,"t":"ClickTime"})", nullptr},
      {R"({})", nullptr},
      {R"({"c":5})", nullptr},
      {R"(["Close"])", nullptr},
      {R"(["Close",null,1])", nullptr},
      {R"(["Close",null,])", nullptr},
      {R"([])", nullptr},
      {R"([7,null])", nullptr},
      {R"([{"Close":null},null])", nullptr},
      {R"({"t":{"Close":{}}})", nullptr},
      {R"({"t":{"Close":null,"Test":null}})", nullptr},
      {R"("Close")", nullptr},
      {R"(null)", nullptr},
      {R"({"t":"Close"}x)", nullptr},
      {R"({"t":"Close"}{"t":"Close"})", nullptr},
      {"\xEF\xBB\xBF{\"t\":\"Close\"}", nullptr},
      {"\f{\"t\":\"Close\"}", nullptr},
      {"{\"t\":\"Close\"}\v", nullptr},
      {"{\"t\":\"Close\",\"x\":\"\xFF\"}", nullptr},
      // Overlong, an encoded surrogate, cut short, beyond U+10FFFF, outside a string.
      {"{\"t\":\"Close\",\"x\":\"\xC0\xAF\"}", nullptr},
      {"{\"t\":\"Close\",\"x\":\"\xED\xA0\x80\"}", nullptr},
      {"{\"t\":\"Close\",\"x\":\"\xE2\x82\"}", nullptr},
      {"{\"t\":\"Close\",\"x\":\"\xF4\x90\x80\x80\"}", nullptr},
      {"{\"t\":\"Close\"}\xC3\xA9", nullptr},
      {R"({"t":"ClickTime"})", nullptr},
      {R"({"t":"ChatMessage"})", nullptr},
      {"", nullptr},
  };
  expect_decodes(cases);
}

TEST(DataCodec, NestingOf128LevelsIsRefused) {
  // Puts levels - 1 nested arrays under an unknown member ahead of the tag, so the limit is shown
  // to hold for skipped values too. `levels` must be at least 1, because the subtraction is
  // unsigned and would wrap at 0.
  auto deep = [](std::size_t levels) {
    // The envelope object is the first level.
    return R"({"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') +
           R"(,"t":"Close"})";
  };
  // 126 arrays plus the envelope make 127 levels, the deepest input accepted; the next line adds
  // one array and must fail. Moving the limit means changing both numbers.
  EXPECT_TRUE(decode_data(deep(127)));
  EXPECT_FALSE(decode_data(deep(128)));
}

TEST(DataCodec, PlainVariantsReadByTheirKinds) {
  // Struct contents are read by member name only, so Login and ChatMessage fail as arrays, while
  // pairs such as Config need an array of exactly their length. Duplicates differ by kind: a
  // second "id" in Login is refused, but in the Options map the last value wins, giving {"a":"2"}.
  // A device in RemoveTrustedDevices may be a string, with "ab" read as bytes 97 and 98 and
  // written back as numbers; RawMessage and ConfirmedKey refuse strings.
  const DecodeCase cases[] = {
      {R"({"t":"Login","c":)" + kLoginReversed + "}", kLoginCanonical},
      {R"({"c":)" + kLoginReversed + R"(,"t":"Login"})", kLoginCanonical},
      {login_with(R"("from_switch":true,)", ""), nullptr},
      {login_with(R"("id":3)", R"("id":3,"id":3)"), nullptr},
      {login_with(R"("id":3)", R"("id":2147483648)"), nullptr},
      {login_with(R"("keyboard":true)", R"("keyboard":1)"), nullptr},
      {login_with(R"("name":"n")", R"("name":null)"), nullptr},
      {R"({"t":"Login","c":[3,false,false,false,"p","n",false,"",true,false,false,false,false,false,false,false,true]})",
       nullptr},
      {R"({"t":"ChatMessage","c":{"text":"hi"}})", R"({"t":"ChatMessage","c":{"text":"hi"}})"},
      {R"({"t":"ChatMessage","c":{}})", nullptr},
      {R"({"t":"ChatMessage","c":["hi"]})", nullptr},
      {R"({"t":"ChatMessage","c":null})", nullptr},
      {R"({"t":"SwitchPermission","c":{"enabled":true,"name":"a"}})",
       R"({"t":"SwitchPermission","c":{"name":"a","enabled":true}})"},
      {R"({"t":"Config","c":["id",null]})", R"({"t":"Config","c":["id",null]})"},
      {R"({"c":["id","x"],"t":"Config"})", R"({"t":"Config","c":["id","x"]})"},
      {R"({"t":"Config","c":["id"]})", nullptr},
      {R"({"t":"Config","c":["id",null,null]})", nullptr},
      {R"({"t":"Config","c":[null,null]})", nullptr},
      {R"({"t":"Config"})", nullptr},
      {R"({"t":"UserSid","c":-1})", nullptr},
      {R"({"t":"UserSid","c":4294967295})", R"({"t":"UserSid","c":4294967295})"},
      {R"({"t":"UserSid","c":4294967296})", nullptr},
      {R"({"t":"UserSid"})", R"({"t":"UserSid","c":null})"},
      {R"({"t":"NatType","c":-1})", R"({"t":"NatType","c":-1})"},
      {R"({"t":"NatType","c":2147483648})", nullptr},
      {R"({"t":"OnlineStatus","c":[5,true]})", R"({"t":"OnlineStatus","c":[5,true]})"},
      {R"({"t":"OnlineStatus","c":[5]})", nullptr},
      {R"({"t":"OnlineStatus","c":[5.0,true]})", nullptr},
      {R"({"t":"Options","c":{"a":"1","a":"2"}})", R"({"t":"Options","c":{"a":"2"}})"},
      {R"({"t":"Options","c":{"a":1}})", nullptr},
      {R"({"t":"Options","c":{"a":null}})", nullptr},
      {R"({"t":"Options","c":[]})", nullptr},
      {R"({"t":"RawMessage","c":[0,255]})", R"({"t":"RawMessage","c":[0,255]})"},
      {R"({"t":"RawMessage","c":[256]})", nullptr},
      {R"({"t":"RawMessage","c":[-1]})", nullptr},
      {R"({"t":"RawMessage","c":"ab"})", nullptr},
      {R"({"t":"RemoveTrustedDevices","c":["ab",[1,2]]})",
       R"({"t":"RemoveTrustedDevices","c":[[97,98],[1,2]]})"},
      {R"({"c":["ab"],"t":"RemoveTrustedDevices"})",
       R"({"t":"RemoveTrustedDevices","c":[[97,98]]})"},
      {R"({"t":"RemoveTrustedDevices","c":[]})", R"({"t":"RemoveTrustedDevices","c":[]})"},
      {R"({"t":"RemoveTrustedDevices","c":"ab"})", nullptr},
      {R"({"t":"ConfirmedKey","c":["a",[1]]})", nullptr},
      {R"({"t":"ControllingSessionCount","c":-1})", nullptr},
      {R"({"t":"ControllingSessionCount"})", nullptr},
      {R"({"t":"ControlPermissionsRemoteModify"})",
       R"({"t":"ControlPermissionsRemoteModify","c":null})"},
      {R"({"t":"ClickTime","c":-9223372036854775808})",
       R"({"t":"ClickTime","c":-9223372036854775808})"},
      {R"({"t":"ClickTime","c":9223372036854775808})", nullptr},
      {R"({"t":"VideoConnCount","c":18446744073709551616})", nullptr},
      {R"({"t":"ClickTime","c":-0})", nullptr},
      {R"({"t":"ClickTime","c":1.0})", nullptr},
      {R"({"t":"ClickTime","c":1e2})", nullptr},
      {R"({"t":"ClickTime","c":1e400})", nullptr},
      {R"({"t":"ClickTime","c":"5"})", nullptr},
      {R"({"t":"Theme","c":null})", nullptr},
      {R"({"t":"Theme","c":"\ud800"})", nullptr},
      {R"({"t":"Theme","c":"\udc00"})", nullptr},
      {R"({"t":"Theme","c":"\ud800\u0041"})", nullptr},
      {R"({"c":"\ud800x","t":"Theme"})", nullptr},
      {R"({"t":"ClickTime","c":18446744073709551616})", nullptr},
      {R"({"t":"ControllingSessionCount","c":18446744073709551616})", nullptr},
      {R"({"t":"UserSid","c":1.0})", nullptr},
      {R"({"t":"Theme","c":"\ud83d\ude00"})", "{\"t\":\"Theme\",\"c\":\"\xF0\x9F\x98\x80\"}"},
      {R"({"t":"ClipboardFileEnabled","c":0})", nullptr},
      {R"({"t":"VoiceCallResponse","c":true})", R"({"t":"VoiceCallResponse","c":true})"},
      {R"({"t":"WaylandScreencastRestoreToken","c":["k","get"]})",
       R"({"t":"WaylandScreencastRestoreToken","c":["k","get"]})"},
      {R"({"t":"HwCodecConfig"})", R"({"t":"HwCodecConfig","c":null})"},
      {R"({"t":"InstallOption","c":["k"]})", nullptr},
  };
  expect_decodes(cases);
}

TEST(DataCodec, EveryVariantNamesItselfInOrder) {
  // These names are the tags on the wire, listed in the order of the variant's alternatives: Login
  // at index 0, ChatMessage at 1. Adding, renaming or moving an alternative needs the same change
  // here.
  const char* expected[] = {"Login",
                            "ChatMessage",
                            "SwitchPermission",
                            "SystemInfo",
                            "ClickTime",
                            "MouseMoveTime",
                            "Authorize",
                            "Close",
                            "UserSid",
                            "OnlineStatus",
                            "Config",
                            "Options",
                            "NatType",
                            "ConfirmedKey",
                            "RawMessage",
                            "Socks",
                            "FS",
                            "Test",
                            "SyncConfig",
                            "ClipboardFileEnabled",
                            "PrivacyModeState",
                            "TestRendezvousServer",
                            "Keyboard",
                            "KeyboardResponse",
                            "Mouse",
                            "Control",
                            "Theme",
                            "Language",
                            "Empty",
                            "Disconnected",
                            "DataPortableService",
                            "SwitchSidesRequest",
                            "SwitchSidesBack",
                            "UrlLink",
                            "VoiceCallIncoming",
                            "StartVoiceCall",
                            "VoiceCallResponse",
                            "CloseVoiceCall",
                            "FileTransferLog",
                            "CmErr",
                            "ReadJobInitResult",
                            "FileBlockFromCM",
                            "FileReadDone",
                            "FileReadError",
                            "FileDigestFromCM",
                            "AllFilesResult",
                            "CheckHwcodec",
                            "VideoConnCount",
                            "WaylandScreencastRestoreToken",
                            "HwCodecConfig",
                            "RemoveTrustedDevices",
                            "ClearTrustedDevices",
                            "InstallOption",
                            "ControllingSessionCount",
                            "SocksWs",
                            "Whiteboard",
                            "ControlPermissionsRemoteModify"};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    Data d = testing::default_of(i);
    // Checked ahead of the name because `data_name` looks the name up by `index()`; a value of the
    // wrong alternative would otherwise look like a fault in the name table.
    EXPECT_EQ(d.index(), i);
    EXPECT_EQ(data_name(d), expected[i]);
  }
}

TEST(DataCodec, RandomValuesOfEveryVariantRoundTrip) {
  // The argument is a constant and not a clock or device value, so a failure doesn't depend on
  // when or where the test runs.
  testing::RandomData random(20240611);
  // Enough rounds for every alternative of the nested unions and every key.
  for (int round = 0; round < 128; ++round) {
    // The bound comes from the variant itself, so a new alternative joins the round trip without
    // an edit to this loop.
    for (std::size_t i = 0; i < std::variant_size_v<Data>; ++i) {
      Data original = random.data(i);
      std::string text = encode_data(original);
      std::string error;
      auto back = decode_data(text, error);
      // ASSERT and not EXPECT, because the next line dereferences the optional, which is undefined
      // when it is empty. The message shows the text and the reader's reason.
      ASSERT_TRUE(back) << text << ": " << error;
      // Compares values and not texts, so a non-default field that the writer leaves out still
      // shows up as a difference.
      EXPECT_TRUE(*back == original) << text;
      // The same content with "c" first takes the buffered road.
      if (text.find(R"(,"c":)") != std::string::npos) {
        // The searched text is five characters long, so adding 5 lands on the first character of
        // the content. The first match is the envelope's own "c", since only the tag comes before
        // it. From {"t":"ClickTime","c":5} this takes 5}, and unit variants, which have no "c",
        // don't get here.
        std::string content = text.substr(text.find(R"(,"c":)") + 5);
        // Drops the envelope's closing brace, leaving 5 in that example; the brace is added again
        // after the tag below.
        content.pop_back();
        // Gives {"c":5,"t":"ClickTime"} for the example. The name can be pasted between quotes
        // unescaped because variant names are plain identifiers.
        std::string swapped =
            R"({"c":)" + content + R"(,"t":")" + std::string(data_name(original)) + "\"}";
        // `error` can be reused: `decode_data` writes it only on failure, so it is still empty
        // from the first call and any text printed below belongs to this one.
        auto buffered = decode_data(swapped, error);
        ASSERT_TRUE(buffered) << swapped << ": " << error;
        EXPECT_TRUE(*buffered == original) << swapped;
      }
    }
  }
}

}  // namespace
}  // namespace zel::ipc
