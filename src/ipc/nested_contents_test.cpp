// Contents of the nested unions, file-read results, whiteboard, privacy mode
// and file-system requests, on both reading roads.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "ipc/codec_test_support.h"
#include "ipc/data_codec.h"

namespace zel::ipc {
namespace {

using testing::DecodeCase;
using testing::expect_decodes;

// The same message with "c" before "t": the buffered road.
std::string swapped(const std::string& tag, const std::string& content) {
  // Both arguments are pasted in unescaped, so the content must already be JSON text. The reader
  // meets the content before it knows its type and has to hold it until the tag arrives.
  return R"({"c":)" + content + R"(,"t":")" + tag + "\"}";
}
// With the tag first the reader knows the type when the content begins. straight("Socks", "[]")
// gives {"t":"Socks","c":[]}.
std::string straight(const std::string& tag, const std::string& content) {
  return R"({"t":")" + tag + R"(","c":)" + content + "}";
}

// The inner union has the same "t" and "c" form as the outer message. A named key is a bare
// string, while a key with a value becomes an object with one entry, as in {"Raw":56}. The quote
// character shows that a layout key is escaped like other JSON text, and 65535 is the top of the
// raw range.
TEST(KeyboardContents, WrittenAsTheWireHasThem) {
  struct Case {
    Data data;
    const char* text;
  } cases[] = {
      {data::Keyboard{keyboard::Sequence{"hello"}},
       R"({"t":"Keyboard","c":{"t":"Sequence","c":"hello"}})"},
      {data::Keyboard{keyboard::KeyDown{KeyboardKey::named(KeyboardKey::Kind::Shift)}},
       R"({"t":"Keyboard","c":{"t":"KeyDown","c":"Shift"}})"},
      {data::Keyboard{keyboard::KeyClick{KeyboardKey::layout(U'a')}},
       R"({"t":"Keyboard","c":{"t":"KeyClick","c":{"Layout":"a"}}})"},
      {data::Keyboard{keyboard::KeyClick{KeyboardKey::layout(U'"')}},
       R"({"t":"Keyboard","c":{"t":"KeyClick","c":{"Layout":"\""}}})"},
      {data::Keyboard{keyboard::KeyUp{KeyboardKey::raw(56)}},
       R"({"t":"Keyboard","c":{"t":"KeyUp","c":{"Raw":56}}})"},
      {data::Keyboard{keyboard::KeyUp{KeyboardKey::raw(65535)}},
       R"({"t":"Keyboard","c":{"t":"KeyUp","c":{"Raw":65535}}})"},
      {data::Keyboard{keyboard::GetKeyState{KeyboardKey::named(KeyboardKey::Kind::CapsLock)}},
       R"({"t":"Keyboard","c":{"t":"GetKeyState","c":"CapsLock"}})"},
      {data::KeyboardResponse{keyboard_response::GetKeyState{true}},
       R"({"t":"KeyboardResponse","c":{"t":"GetKeyState","c":true}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_data(c.data), c.text);
  // Declaration order is the wire order of the key names.
  EXPECT_EQ(kKeyboardKeyNames[9], "F1");
  // The names sort by character, not by number: F10 follows F1 directly and F2 comes only at index
  // 13. A name put in the middle moves the index of those behind it, which these checks would
  // catch.
  EXPECT_EQ(kKeyboardKeyNames[10], "F10");
  EXPECT_EQ(kKeyboardKeyNames[13], "F2");
  EXPECT_EQ(kKeyboardKeyNames[35], "Numpad0");
  EXPECT_EQ(kKeyboardKeyNames[79], "RightAlt");
  EXPECT_EQ(kKeyboardKeyNames[81], "Raw");
}

// Pairs an input with the canonical message expected after decoding, or with nullptr where the
// input must be refused. Several inputs appear on both roads, because the buffered one accepts
// forms that the direct one refuses.
TEST(KeyboardContents, ReadersAcceptTheirForms) {
  // Places a key value inside a KeyDown event, so the cases below spell out just the part that
  // varies. The text given must be complete JSON, with quotes for a name.
  auto key = [](const std::string& k) {
    return straight("Keyboard", R"({"t":"KeyDown","c":)" + k + "}");
  };
  // Only the outer message is turned round here; the inner event still has its tag first. That is
  // enough to send the key through the buffered road.
  auto key_buffered = [](const std::string& k) {
    return swapped("Keyboard", R"({"t":"KeyDown","c":)" + k + "}");
  };
  const DecodeCase cases[] = {
      {key(R"("F1")"), R"({"t":"Keyboard","c":{"t":"KeyDown","c":"F1"}})"},
      {key(R"("F10")"), R"({"t":"Keyboard","c":{"t":"KeyDown","c":"F10"}})"},
      {key(R"("f1")"), nullptr},
      {key(R"("alt")"), nullptr},
      {key(R"("Alt ")"), nullptr},
      {key(R"("Layout")"), nullptr},
      {key(R"("Raw")"), nullptr},
      {key(R"({"Layout":"\u00e9"})"),
       "{\"t\":\"Keyboard\",\"c\":{\"t\":\"KeyDown\",\"c\":{\"Layout\":\"\xC3\xA9\"}}}"},
      {key("{\"Layout\":\"\xF0\x9F\x98\x80\"}"),
       "{\"t\":\"Keyboard\",\"c\":{\"t\":\"KeyDown\",\"c\":{\"Layout\":\"\xF0\x9F\x98\x80\"}}}"},
      {key(R"({"Layout":""})"), nullptr},
      {key(R"({"Layout":"ab"})"), nullptr},
      {key(R"({"Layout":1})"), nullptr},
      {key(R"({"Raw":0})"), R"({"t":"Keyboard","c":{"t":"KeyDown","c":{"Raw":0}}})"},
      {key(R"({"Raw":65536})"), nullptr},
      {key(R"({"Raw":-1})"), nullptr},
      {key(R"({"Raw":-0})"), nullptr},
      {key(R"({"Raw":1.0})"), nullptr},
      {key(R"({"Alt":null})"), R"({"t":"Keyboard","c":{"t":"KeyDown","c":"Alt"}})"},
      {key(R"({"Alt":1})"), nullptr},
      {key(R"({"Alt":{}})"), nullptr},
      {key_buffered(R"({"Alt":{}})"), R"({"t":"Keyboard","c":{"t":"KeyDown","c":"Alt"}})"},
      {straight("Keyboard", R"({"c":{"Alt":{}},"t":"KeyDown"})"),
       R"({"t":"Keyboard","c":{"t":"KeyDown","c":"Alt"}})"},
      {key(R"({"Alt":null,"Tab":null})"), nullptr},
      {key(R"({})"), nullptr},
      {key(R"(1)"), nullptr},
      {straight("Keyboard", R"({"c":"Shift","t":"KeyDown"})"),
       R"({"t":"Keyboard","c":{"t":"KeyDown","c":"Shift"}})"},
      {straight("Keyboard", R"({"t":"KeyDown"})"), nullptr},
      {straight("Keyboard", R"({"t":"Sequence"})"), nullptr},
      {straight("Keyboard", R"({"t":"Sequence","c":5})"), nullptr},
      {straight("Keyboard", R"({"t":"sequence","c":""})"), nullptr},
      {straight("Keyboard", R"(["Sequence","x"])"),
       R"({"t":"Keyboard","c":{"t":"Sequence","c":"x"}})"},
      {straight("Keyboard", R"({"t":{"Sequence":null},"c":"x"})"),
       R"({"t":"Keyboard","c":{"t":"Sequence","c":"x"}})"},
      {straight("Keyboard", R"({"t":{"Sequence":{}},"c":"x"})"), nullptr},
      {swapped("Keyboard", R"({"t":{"Sequence":{}},"c":"x"})"),
       R"({"t":"Keyboard","c":{"t":"Sequence","c":"x"}})"},
      {swapped("Keyboard", R"([1,"Shift"])"),
       R"({"t":"Keyboard","c":{"t":"KeyDown","c":"Shift"}})"},
      {straight("Keyboard", R"([1,"Shift"])"), nullptr},
      {swapped("Keyboard", R"([5,"Shift"])"), nullptr},
      {straight("KeyboardResponse", R"({"t":"GetKeyState","c":"true"})"), nullptr},
      {swapped("KeyboardResponse", R"([0,false])"),
       R"({"t":"KeyboardResponse","c":{"t":"GetKeyState","c":false}})"},
      {swapped("KeyboardResponse", R"([1,false])"), nullptr},
  };
  // The roads differ in two ways. {"Alt":{}} counts as a plain key only when buffered, and an
  // inner event with "c" before "t" is buffered too, even inside a straight message. Tags given by
  // position also need the buffer: [1,"Shift"] means KeyDown there, since Sequence is 0, and 5
  // lies beyond the last event.
  expect_decodes(cases);
}

// Pins which shape goes with which kind of content. A variant without content, such as Refresh,
// leaves "c" out, whereas an empty ConnCount writes "c":null. Coordinates and the portable input
// events are arrays by position, Resolution is an object with named fields, and byte strings are
// arrays of numbers.
TEST(MouseControlPortableContents, WrittenAsTheWireHasThem) {
  struct Case {
    Data data;
    const char* text;
  } cases[] = {
      {data::Mouse{mouse::MoveTo{{640, -12}}}, R"({"t":"Mouse","c":{"t":"MoveTo","c":[640,-12]}})"},
      {data::Mouse{mouse::MoveRelative{{-5, 3}}},
       R"({"t":"Mouse","c":{"t":"MoveRelative","c":[-5,3]}})"},
      {data::Mouse{mouse::Click{MouseButton::Right}},
       R"({"t":"Mouse","c":{"t":"Click","c":"Right"}})"},
      {data::Mouse{mouse::ScrollY{-120}}, R"({"t":"Mouse","c":{"t":"ScrollY","c":-120}})"},
      {data::Mouse{mouse::Refresh{}}, R"({"t":"Mouse","c":{"t":"Refresh"}})"},
      {data::Control{control::Resolution{0, 800, 0, 600}},
       R"({"t":"Control","c":{"t":"Resolution","c":{"minx":0,"maxx":800,"miny":0,"maxy":600}}})"},
      {data::DataPortableService{portable::Ping{}},
       R"({"t":"DataPortableService","c":{"t":"Ping"}})"},
      {data::DataPortableService{portable::ConnCount{2}},
       R"({"t":"DataPortableService","c":{"t":"ConnCount","c":2}})"},
      {data::DataPortableService{portable::ConnCount{}},
       R"({"t":"DataPortableService","c":{"t":"ConnCount","c":null}})"},
      {data::DataPortableService{portable::Mouse{{Bytes{1, 0, 255}, -1, "", 7u, true, false}}},
       R"({"t":"DataPortableService","c":{"t":"Mouse","c":[[1,0,255],-1,"",7,true,false]}})"},
      {data::DataPortableService{portable::Pointer{{Bytes{}, 0}}},
       R"({"t":"DataPortableService","c":{"t":"Pointer","c":[[],0]}})"},
      {data::DataPortableService{portable::Key{{16, 0}}},
       R"({"t":"DataPortableService","c":{"t":"Key","c":[16,0]}})"},
      {data::DataPortableService{portable::CmShowElevation{true}},
       R"({"t":"DataPortableService","c":{"t":"CmShowElevation","c":true}})"},
  };
  // Whole texts are compared, so the order of the keys and the absence of blanks are part of what
  // is checked.
  for (const Case& c : cases) EXPECT_EQ(encode_data(c.data), c.text);
}

// Covers the limits of numbers, the length of arrays, and the places where "c" may be missing. A
// field of the wrong type refuses the whole message here; nothing falls back to a default.
TEST(MouseControlPortableContents, ReadersAcceptTheirForms) {
  auto m = [](const std::string& inner) { return straight("Mouse", inner); };
  auto p = [](const std::string& inner) { return straight("DataPortableService", inner); };
  // Left open on purpose: the case that appends the record also supplies the brace that closes the
  // inner union, which is why those texts end in two braces.
  const std::string res = R"({"t":"Resolution","c":)";
  // Coordinates are signed 32-bit, so 2147483647 passes and 2147483648 does not, and an array must
  // have exactly the expected length. Refresh takes a missing or null "c" but neither 0 nor {}.
  // Resolution may list its fields in any order and skips unknown ones, but a repeated or missing
  // field refuses it, even when the repeated value is the same. A missing ConnCount reads as null,
  // which stays distinct from 0.
  const DecodeCase cases[] = {
      {m(R"({"t":"MoveTo","c":[-2147483648,2147483647]})"),
       R"({"t":"Mouse","c":{"t":"MoveTo","c":[-2147483648,2147483647]}})"},
      {m(R"({"t":"MoveTo","c":[2147483648,0]})"), nullptr},
      {m(R"({"t":"MoveTo","c":[1]})"), nullptr},
      {m(R"({"t":"MoveTo","c":[1,2,3]})"), nullptr},
      {m(R"({"t":"MoveTo","c":{"x":1,"y":2}})"), nullptr},
      {m(R"({"t":"Refresh"})"), R"({"t":"Mouse","c":{"t":"Refresh"}})"},
      {m(R"({"t":"Refresh","c":null})"), R"({"t":"Mouse","c":{"t":"Refresh"}})"},
      {m(R"({"t":"Refresh","c":0})"), nullptr},
      {m(R"({"t":"Refresh","c":{}})"), nullptr},
      {m(R"(["Refresh"])"), nullptr},
      {m(R"(["Refresh",null])"), R"({"t":"Mouse","c":{"t":"Refresh"}})"},
      {m(R"({"t":"ScrollX"})"), nullptr},
      {m(R"({"t":"Down","c":"left"})"), nullptr},
      {m(R"({"t":"Down","c":{"Left":null}})"), R"({"t":"Mouse","c":{"t":"Down","c":"Left"}})"},
      {m(R"({"t":"Down","c":{"Left":null,"Right":null}})"), nullptr},
      {m(R"({"t":"Down","c":{}})"), nullptr},
      {m(R"({"t":"Down","c":{"Left":{}}})"), nullptr},
      {m(R"({"c":{"Left":{}},"t":"Down"})"), R"({"t":"Mouse","c":{"t":"Down","c":"Left"}})"},
      {swapped("Mouse", R"({"t":"Down","c":{"Left":{}}})"),
       R"({"t":"Mouse","c":{"t":"Down","c":"Left"}})"},
      {straight("Control", res + R"({"maxy":600,"miny":0,"maxx":800,"minx":0}})"),
       R"({"t":"Control","c":{"t":"Resolution","c":{"minx":0,"maxx":800,"miny":0,"maxy":600}}})"},
      {straight("Control", res + R"({"maxy":1,"miny":0,"maxx":1,"minx":0,"extra":[{}]}})"),
       R"({"t":"Control","c":{"t":"Resolution","c":{"minx":0,"maxx":1,"miny":0,"maxy":1}}})"},
      {straight("Control", res + R"({"minx":0,"minx":0,"maxx":1,"miny":0,"maxy":1}})"), nullptr},
      {straight("Control", res + R"({"minx":0,"maxx":1,"miny":0}})"), nullptr},
      {straight("Control", res + R"([0,800,0,600]})"), nullptr},
      {straight("Control", R"({"t":"Resolution"})"), nullptr},
      {p(R"({"t":"ConnCount"})"), R"({"t":"DataPortableService","c":{"t":"ConnCount","c":null}})"},
      {p(R"({"t":"ConnCount","c":0})"),
       R"({"t":"DataPortableService","c":{"t":"ConnCount","c":0}})"},
      {p(R"({"t":"ConnCount","c":18446744073709551615})"),
       R"({"t":"DataPortableService","c":{"t":"ConnCount","c":18446744073709551615}})"},
      {p(R"({"t":"ConnCount","c":-1})"), nullptr},
      {p(R"({"t":"ConnCount","c":1.5})"), nullptr},
      {p(R"({"t":"Mouse","c":[[],0,"",0,true,false,1]})"), nullptr},
      {p(R"({"t":"Mouse","c":[[],0,"",-1,true,false]})"), nullptr},
      {p(R"({"t":"Mouse","c":[[],0,"",4294967295,true,false]})"),
       R"({"t":"DataPortableService","c":{"t":"Mouse","c":[[],0,"",4294967295,true,false]}})"},
      {p(R"({"t":"Key","c":"abc"})"), nullptr},
      {p(R"({"t":"Key","c":[256]})"), nullptr},
      {p(R"({"t":"Key","c":[]})"), R"({"t":"DataPortableService","c":{"t":"Key","c":[]}})"},
      {p(R"({"t":"CmShowElevation","c":"true"})"), nullptr},
      {p(R"({"t":"CmShowElevation","c":1})"), nullptr},
      {p(R"({"t":"Pong"})"), R"({"t":"DataPortableService","c":{"t":"Pong"}})"},
      {R"({"c":[0,[5,6]],"t":"Mouse"})", R"({"t":"Mouse","c":{"t":"MoveTo","c":[5,6]}})"},
      {R"({"t":"Mouse","c":[0,[5,6]]})", nullptr},
      {R"({"c":[8,null],"t":"Mouse"})", nullptr},
      {R"({"c":[-1,null],"t":"Mouse"})", nullptr},
      {R"({"c":[1,{"minx":0,"maxx":1,"miny":0,"maxy":1}],"t":"Control"})", nullptr},
      {R"({"c":[0,{"minx":0,"maxx":1,"miny":0,"maxy":1}],"t":"Control"})",
       R"({"t":"Control","c":{"t":"Resolution","c":{"minx":0,"maxx":1,"miny":0,"maxy":1}}})"},
      {R"({"c":[8,true],"t":"DataPortableService"})",
       R"({"t":"DataPortableService","c":{"t":"CmShowElevation","c":true}})"},
      {R"({"c":[9,true],"t":"DataPortableService"})", nullptr},
  };
  // A number as tag works only with "c" first: [0,[5,6]] is then MoveTo, and the same array after
  // the tag is refused. The range belongs to the union, so 8 is refused for Mouse but means
  // CmShowElevation for DataPortableService, where 9 is refused. Reordering the variants would
  // change what such a number means.
  expect_decodes(cases);
}

// The result field is a union of its own, written as an object with either "Ok" or "Err". An empty
// success is {"Ok":[]} and an empty error text is {"Err":""}, so the two stay apart even without
// content.
TEST(FileReadResults, WrittenAndReadExactly) {
  data::FileBlockFromCM block;
  block.id = 7;
  block.file_num = 2;
  // Filled on purpose, so that the written text shows the bytes being left out rather than merely
  // having been empty.
  block.block.data = std::make_shared<const Bytes>(Bytes{1, 2, 3});
  block.compressed = true;
  block.conn_id = 3;
  // The extreme values show that ids are signed 32-bit, from -2147483648 to 2147483647, and that
  // file_size is written as an unsigned 64-bit number without loss.
  struct Case {
    Data data;
    const char* text;
  } cases[] = {
      {data::ReadJobInitResult{7, 0, false, 3, ReadOk{{8, 1, 18, 0}}},
       R"({"t":"ReadJobInitResult","c":{"id":7,"file_num":0,"include_hidden":false,"conn_id":3,"result":{"Ok":[8,1,18,0]}}})"},
      {block, R"({"t":"FileBlockFromCM","c":{"id":7,"file_num":2,"compressed":true,"conn_id":3}})"},
      {data::FileReadDone{7, 2, 3},
       R"({"t":"FileReadDone","c":{"id":7,"file_num":2,"conn_id":3}})"},
      {data::FileReadError{7, 2, "", 3},
       R"({"t":"FileReadError","c":{"id":7,"file_num":2,"err":"","conn_id":3}})"},
      {data::FileDigestFromCM{7, 2, 0, 0, false, 3},
       R"({"t":"FileDigestFromCM","c":{"id":7,"file_num":2,"last_modified":0,"file_size":0,"is_resume":false,"conn_id":3}})"},
      {data::AllFilesResult{-1, 3, "", ReadOk{}},
       R"({"t":"AllFilesResult","c":{"id":-1,"conn_id":3,"path":"","result":{"Ok":[]}}})"},
      {data::AllFilesResult{-2147483648, 2147483647, "p", ReadErr{""}},
       R"({"t":"AllFilesResult","c":{"id":-2147483648,"conn_id":2147483647,"path":"p","result":{"Err":""}}})"},
      {data::FileDigestFromCM{0, 0, 0, std::numeric_limits<std::uint64_t>::max(), true, 0},
       R"({"t":"FileDigestFromCM","c":{"id":0,"file_num":0,"last_modified":0,"file_size":18446744073709551615,"is_resume":true,"conn_id":0}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_data(c.data), c.text);

  // The block never travels: read back it is empty, the rest unchanged.
  auto back = decode_data(encode_data(block));
  // Stops the test here on failure, since the next line dereferences the result.
  ASSERT_TRUE(back);
  const auto& read = std::get<data::FileBlockFromCM>(*back);
  EXPECT_EQ(read.id, 7);
  EXPECT_TRUE(read.compressed);
  EXPECT_EQ(read.conn_id, 3);
  // Holds for a null pointer as well as for a pointer to no bytes, so the test does not depend on
  // which of them the reader leaves behind.
  EXPECT_FALSE(read.block.data && !read.block.data->empty());

  // Kept in a named string because the table below stores its c_str(), which must stay valid until
  // expect_decodes has run.
  const std::string done = R"({"t":"FileReadDone","c":{"id":7,"file_num":2,"conn_id":3}})";
  // Puts the given text in as the result field and keeps the other fields valid, so a refusal
  // comes from the result alone.
  auto job = [](const std::string& result) {
    return straight(
        "ReadJobInitResult",
        R"({"id":1,"file_num":0,"include_hidden":false,"conn_id":3,"result":)" + result + "}");
  };
  // Fields may come in any order. The unknown "x" may even appear twice, while a second "id"
  // refuses the record, and so does the array form [7,2,3]. A "block" sent by the other side is
  // skipped like an unknown field and does not come back in the canonical text.
  const DecodeCase reads[] = {
      {straight("FileReadDone", R"({"conn_id":3,"file_num":2,"id":7})"), done.c_str()},
      {swapped("FileReadDone", R"({"conn_id":3,"x":[{"y":null}],"file_num":2,"x":1,"id":7})"),
       done.c_str()},
      {straight("FileReadDone", R"([7,2,3])"), nullptr},
      {straight("FileReadDone", R"({"id":7,"file_num":2})"), nullptr},
      {straight("FileReadDone", R"({"id":7,"id":7,"file_num":2,"conn_id":3})"), nullptr},
      {straight("FileReadDone", R"({"id":2147483648,"file_num":2,"conn_id":3})"), nullptr},
      {straight(
           "FileDigestFromCM",
           R"({"id":0,"file_num":0,"last_modified":0,"file_size":-1,"is_resume":false,"conn_id":0})"),
       nullptr},
      {straight(
           "FileDigestFromCM",
           R"({"id":0,"file_num":0,"last_modified":0,"file_size":1.0,"is_resume":false,"conn_id":0})"),
       nullptr},
      {straight("FileBlockFromCM",
                R"({"id":7,"file_num":2,"block":[1,2],"compressed":true,"conn_id":3})"),
       R"({"t":"FileBlockFromCM","c":{"id":7,"file_num":2,"compressed":true,"conn_id":3}})"},
      {job(R"("Ok")"), nullptr},
      {job("null"), nullptr},
      {job(R"({"Ok":[],"Err":""})"), nullptr},
      {job(R"({})"), nullptr},
      {job(R"({"Ok":[256]})"), nullptr},
      {job(R"({"Ok":[-1]})"), nullptr},
      {job(R"({"Err":5})"), nullptr},
      {job(R"({"ok":[]})"), nullptr},
      {job(R"({"Err":"x"})"),
       R"({"t":"ReadJobInitResult","c":{"id":1,"file_num":0,"include_hidden":false,"conn_id":3,"result":{"Err":"x"}}})"},
      {straight("ReadJobInitResult",
                R"({"id":1,"file_num":0,"include_hidden":1,"conn_id":3,"result":{"Ok":[]}})"),
       nullptr},
      {straight("ReadJobInitResult",
                R"({"id":1,"file_num":0,"include_hidden":"true","conn_id":3,"result":{"Ok":[]}})"),
       nullptr},
  };
  // A result must hold exactly one of the two names, spelled with its capital. Both together,
  // none, a bare "Ok" and null are refused, as are bytes outside 0 to 255. The flags need real
  // booleans: neither 1 nor "true" will do.
  expect_decodes(reads);
}

// Covers the file-system union, whose variants mostly carry records with named fields. Besides the
// forms on both roads it checks that an error text names the field that was missing.
TEST(FileSystemRequests, WrittenAndReadOnBothRoads) {
  EXPECT_EQ(encode_data(data::FS{fs::CancelWrite{7}}),
            R"({"t":"FS","c":{"t":"CancelWrite","c":{"id":7}}})");
  // This variant carries plain bytes instead of a record, so its content is a bare array of
  // numbers.
  EXPECT_EQ(encode_data(data::FS{fs::SendConfirm{{8, 1}}}),
            R"({"t":"FS","c":{"t":"SendConfirm","c":[8,1]}})");
  EXPECT_EQ(
      encode_data(data::FS{fs::NewWrite{"p", 1, 0, {}, false, 0, 2}}),
      R"({"t":"FS","c":{"t":"NewWrite","c":{"path":"p","id":1,"file_num":0,"files":[],"overwrite_detection":false,"total_size":0,"conn_id":2}}})");
  // A file is written as a pair of name and size, so one file named "a" with size 5 gives
  // [["a",5]], and no files give [].
  EXPECT_EQ(
      encode_data(data::FS{fs::NewWrite{"p", 1, 0, {{"a", 5}}, true, 5, 2}}),
      R"({"t":"FS","c":{"t":"NewWrite","c":{"path":"p","id":1,"file_num":0,"files":[["a",5]],"overwrite_detection":true,"total_size":5,"conn_id":2}}})");

  // Expected text shared by the many spellings of one request below; whichever form is accepted
  // must come out as this one.
  const char* read_dir = R"({"t":"FS","c":{"t":"ReadDir","c":{"dir":"a","include_hidden":true}}})";
  auto fsm = [](const std::string& inner) { return straight("FS", inner); };
  std::string error;
  auto missing_conn = decode_data(fsm(R"({"t":"CancelRead","c":{"id":1}})"), error);
  EXPECT_FALSE(missing_conn);
  // The id is present here, so the error must be about the other field.
  EXPECT_NE(error.find("conn_id"), std::string::npos) << error;
  EXPECT_FALSE(decode_data(fsm(R"({"t":"CancelRead","c":{}})"), error));
  // The backquotes belong to the search. Without them "id" would also be found within "conn_id",
  // and the check would pass on the wrong field. With both fields missing, the message has to name
  // the first one.
  EXPECT_NE(error.find("`id`"), std::string::npos) << error;

  // Bytes are not read alike everywhere: WriteBlock takes the string "abc" as 97, 98, 99, while
  // SendConfirm refuses "ab" and wants an array. Records must be objects, so ["a",true] fails for
  // ReadDir. A file entry without its size refuses the whole NewWrite, and offset_blk takes no
  // negative number.
  const DecodeCase cases[] = {
      {fsm(R"({"t":"WriteBlock","c":{"id":1,"file_num":2,"data":"abc","compressed":false}})"),
       R"({"t":"FS","c":{"t":"WriteBlock","c":{"id":1,"file_num":2,"data":[97,98,99],"compressed":false}}})"},
      {fsm(R"({"t":"SendConfirm","c":"ab"})"), nullptr},
      {fsm(R"({"t":"SendConfirm","c":[]})"), R"({"t":"FS","c":{"t":"SendConfirm","c":[]}})"},
      {fsm(R"({"t":"ReadDir","c":{"include_hidden":true,"extra":{"a":[1]},"dir":"a"}})"), read_dir},
      {fsm(R"({"c":{"dir":"a","include_hidden":true},"t":"ReadDir"})"), read_dir},
      {fsm(R"({"t":"CancelWrite","c":{"id":2147483648}})"), nullptr},
      {fsm(R"({"t":"CancelWrite","c":{"id":1.0}})"), nullptr},
      {fsm(R"({"t":"WriteOffset","c":{"id":1,"file_num":1,"offset_blk":-1}})"), nullptr},
      {fsm(R"({"t":"ReadDir","c":{"dir":"a","include_hidden":null}})"), nullptr},
      {fsm(R"({"t":"ReadDir","c":["a",true]})"), nullptr},
      {fsm(R"({"t":"NewWrite","c":{"path":"p","id":1,"file_num":0,"files":[["a"]],"overwrite_detection":false,"total_size":0,"conn_id":2}})"),
       nullptr},
      {straight("FS", R"(["ReadDir",{"dir":"a","include_hidden":true}])"), read_dir},
      {straight("FS", R"([1,{"dir":"a","include_hidden":true}])"), nullptr},
      {swapped("FS", R"([1,{"dir":"a","include_hidden":true}])"), read_dir},
      {swapped("FS", R"([18,{"dir":"a","include_hidden":true}])"), nullptr},
      {fsm(R"({"t":{"ReadDir":null},"c":{"dir":"a","include_hidden":true}})"), read_dir},
      {swapped("FS", R"({"t":{"ReadDir":null},"c":{"dir":"a","include_hidden":true}})"), read_dir},
      {fsm(R"({"t":{"ReadDir":{}},"c":{"dir":"a","include_hidden":true}})"), nullptr},
      {swapped("FS", R"({"t":{"ReadDir":{}},"c":{"dir":"a","include_hidden":true}})"), read_dir},
      {fsm(R"({"t":"readdir","c":{"dir":"a","include_hidden":true}})"), nullptr},
      {fsm(R"({"t":"ReadDir"})"), nullptr},
  };
  // The tag may be a name, or an object with the name as its one key. {"ReadDir":null} passes on
  // both roads, {"ReadDir":{}} only when buffered. By position ReadDir is 1, again only when
  // buffered, and 18 is out of range.
  expect_decodes(cases);
}

// Here unions sit inside arrays: a whiteboard message is a pair of name and event, a privacy
// message a triple with the state in the middle. The floating-point coordinates need extra checks,
// because JSON cannot express every value they can hold.
TEST(WhiteboardAndPrivacyContents, WrittenAndReadExactly) {
  // Chosen for the edges of the number formats: a whole float keeps its ".0", a tiny one uses an
  // exponent, argb is the largest unsigned 32-bit number, and btns is negative.
  data::Whiteboard cursor{{"w", whiteboard::Cursor{{5.0f, 1e-7f, 4294967295u, -1, "t"}}}};
  EXPECT_EQ(
      encode_data(cursor),
      R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":{"x":5.0,"y":1e-7,"argb":4294967295,"btns":-1,"text":"t"}}]})");
  EXPECT_EQ(encode_data(data::Whiteboard{{"", whiteboard::Clear{}}}),
            R"({"t":"Whiteboard","c":["",{"t":"Clear"}]})");
  EXPECT_EQ(encode_data(data::PrivacyModeState{{-3, privacy::OffByPeer{}, "impl"}}),
            R"({"t":"PrivacyModeState","c":[-3,{"t":"OffByPeer"},"impl"]})");
  // JSON has no infinity, so the writer puts null in its place.
  data::Whiteboard infinite{
      {"w", whiteboard::Cursor{{std::numeric_limits<float>::infinity(), 0, 0, 0, ""}}}};
  std::string text = encode_data(infinite);
  EXPECT_NE(text.find(R"("x":null)"), std::string::npos);
  // A coordinate does not accept null, so a message with an infinite coordinate can be written but
  // not read back.
  EXPECT_FALSE(decode_data(text));
  // Beyond the float range a coordinate rounds as IEEE conversion does.
  auto far = decode_data(
      R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":{"x":-1e39,"y":3.40282356e38,"argb":0,"btns":0,"text":""}}]})");
  ASSERT_TRUE(far);
  const auto& far_cursor =
      std::get<whiteboard::Cursor>(std::get<data::Whiteboard>(*far).value.second).value;
  // -1e39 lies far beyond the largest float, about 3.4028235e38, and becomes negative infinity
  // instead of an error.
  EXPECT_EQ(far_cursor.x, -std::numeric_limits<float>::infinity());
  // 3.40282356e38 is slightly above the largest float but less than half a step above it, so it
  // rounds back down to that value and not to infinity.
  EXPECT_EQ(far_cursor.y, std::numeric_limits<float>::max());

  // Fixes the name to "w" and varies the event, which stays on the direct road because the outer
  // tag comes first.
  auto wb = [](const std::string& event) {
    return straight("Whiteboard", R"(["w",)" + event + "]");
  };
  const char* clear = R"({"t":"Whiteboard","c":["w",{"t":"Clear"}]})";
  // Cursor differs from Resolution in that it also reads as an array, by position: [1,2.5,3,4,"x"]
  // fills all five fields, and four values are refused. A whole number is fine for a coordinate
  // and comes back as 1.0, but the string "1" is not. Clear behaves like the other variants
  // without content and takes a missing or null "c".
  const DecodeCase cases[] = {
      {wb(R"({"t":"Clear"})"), clear},
      {wb(R"({"t":"Clear","c":null})"), clear},
      {wb(R"({"c":null,"t":"Clear"})"), clear},
      {wb(R"(["Clear",null])"), clear},
      {wb(R"(["Clear"])"), nullptr},
      {wb(R"({"t":"Cursor"})"), nullptr},
      {wb(R"({"t":"Cursor","c":[1,2.5,3,4,"x"]})"),
       R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":{"x":1.0,"y":2.5,"argb":3,"btns":4,"text":"x"}}]})"},
      {wb(R"({"t":"Cursor","c":[1,2.5,3,4]})"), nullptr},
      {wb(R"({"t":"Cursor","c":{"x":1,"y":2,"argb":-1,"btns":0,"text":""}})"), nullptr},
      {wb(R"({"t":"Cursor","c":{"x":1,"y":2,"argb":0,"btns":0}})"), nullptr},
      {wb(R"({"t":"Cursor","c":{"x":"1","y":2,"argb":0,"btns":0,"text":""}})"), nullptr},
      {swapped("Whiteboard", R"(["w",[2,null]])"), R"({"t":"Whiteboard","c":["w",{"t":"Exit"}]})"},
      {wb(R"([2,null])"), nullptr},
      {R"({"t":"Whiteboard"})", nullptr},
      {straight("Whiteboard", R"(["w"])"), nullptr},
      {straight("PrivacyModeState", R"([1,{"t":"OffUnknown"},"k"])"),
       R"({"t":"PrivacyModeState","c":[1,{"t":"OffUnknown"},"k"]})"},
      {straight("PrivacyModeState", R"([1,{"t":"OffUnknown"}])"), nullptr},
      {straight("PrivacyModeState", R"([1,{"t":"OffUnknown"},"k",1])"), nullptr},
      {straight("PrivacyModeState", R"([2147483648,{"t":"OffUnknown"},"k"])"), nullptr},
      {straight("PrivacyModeState", R"([1,{"t":"offunknown"},"k"])"), nullptr},
      {straight("PrivacyModeState", R"([1,{"t":"OffByPeer","c":{}},"k"])"), nullptr},
      {swapped("PrivacyModeState", R"([1,[0,null],"k"])"),
       R"({"t":"PrivacyModeState","c":[1,{"t":"OffSucceeded"},"k"]})"},
      {R"({"t":"PrivacyModeState"})", nullptr},
  };
  // The privacy triple needs exactly three values, the first within signed 32 bits. A state given
  // by position works once the message is buffered, where [0,null] means OffSucceeded. Unlike the
  // optional contents of Socks or SyncConfig, a missing "c" is refused for both messages here.
  expect_decodes(cases);
}

// An untouched Config has no "id" in its text, while its other fields are written even when empty.
// Config2 writes socks as null. A reader that compares texts depends on exactly this form.
TEST(SyncConfigAndProxyContents, AllDefaultsWrittenByteForByte) {
  data::SyncConfig sync{std::pair{config::Config{}, config::Config2{}}};
  EXPECT_EQ(encode_data(sync),
            R"({"t":"SyncConfig","c":[{"enc_id":"","password":"","salt":"","key_pair":[[],[]],)"
            R"("key_confirmed":false,"keys_confirmed":{}},{"rendezvous_server":"","nat_type":0,)"
            R"("serial":0,"unlock_pin":"","trusted_devices":"","socks":null,"options":{}}]})");
  // No pair at all is different from a pair of default records: it is written as null.
  EXPECT_EQ(encode_data(data::SyncConfig{}), R"({"t":"SyncConfig","c":null})");
  EXPECT_EQ(encode_data(data::Socks{config::Socks5Server{"p:1", "u", "w"}}),
            R"({"t":"Socks","c":{"proxy":"p:1","username":"u","password":"w"}})");
  // The first half of the pair may be absent while the second is set, which gives null in the
  // first place of the array.
  EXPECT_EQ(encode_data(
                data::SocksWs{std::pair{std::optional<config::Socks5Server>{}, std::string("Y")}}),
            R"({"t":"SocksWs","c":[null,"Y"]})");
}

// Gives each field a value other than its default, so that a field lost on the way makes the
// comparison fail. A field added to either record should get such a value here too.
TEST(SyncConfigAndProxyContents, FullRecordsRoundTripOnBothRoads) {
  config::Config c;
  c.id = "123456789";
  c.enc_id = "00enc";
  // The quote has to be escaped when written and restored when read.
  c.password = "pa\"ss";
  c.salt = "salt01";
  // The two halves differ in length and in content, so a mix-up of secret and public key would be
  // noticed.
  c.key_pair.secret_key = Bytes(64, 1);
  c.key_pair.public_key = Bytes(32, 255);
  c.key_confirmed = true;
  c.keys_confirmed = {{"rs1", true}, {"rs2", false}};
  config::Config2 c2;
  c2.rendezvous_server = "rs1:21116";
  c2.nat_type = -2;
  c2.serial = 2147483647;
  c2.unlock_pin = "0000";
  c2.trusted_devices = "00abc";
  // The password is a non-ASCII character in UTF-8, which must return as the same two bytes.
  c2.socks = config::Socks5Server{"socks5://h:1080", "u", "\xC3\xA9"};
  c2.options = {{"a", "1"}, {"allow-websocket", "Y"}};
  Data original = data::SyncConfig{std::pair{c, c2}};
  std::string text = encode_data(original);
  auto straight_back = decode_data(text);
  ASSERT_TRUE(straight_back);
  EXPECT_TRUE(*straight_back == original);
  // Cuts the content out of the finished message: the fixed beginning is dropped here and the
  // closing brace of the message on the next line. What remains is the bare pair, ready to be
  // wrapped the other way round.
  std::string content = text.substr(std::string(R"({"t":"SyncConfig","c":)").size());
  content.pop_back();
  auto buffered_back = decode_data(swapped("SyncConfig", content));
  ASSERT_TRUE(buffered_back);
  EXPECT_TRUE(*buffered_back == original);
}

// Reading is forgiving inside these records: a field with an unusable value takes its default and
// the rest is kept. The frame around the fields stays strict, and both roads must agree on both
// points.
TEST(SyncConfigAndProxyContents, LenientFieldsOnBothRoads) {
  const std::string defaults2 =
      R"({"rendezvous_server":"","nat_type":0,"serial":0,"unlock_pin":"","trusted_devices":"","socks":null,"options":{}})";
  // The id is missing here because an empty one is not written; a case that sets it has to spell
  // out its own expected text.
  const std::string defaults1 =
      R"({"enc_id":"","password":"","salt":"","key_pair":[[],[]],"key_confirmed":false,"keys_confirmed":{}})";
  // Joins two canonical records into the full expected message, always in tag-first form, as that
  // is what encode_data gives back.
  auto sync_text = [&](const std::string& first, const std::string& second) {
    return R"({"t":"SyncConfig","c":[)" + first + "," + second + "]}";
  };
  // Unusable values become defaults: nat_type "5", serial 1.5 and serial 3000000000, which exceeds
  // signed 32 bits, all give 0. An array fills fields from the front, so ["id1"] sets just the id.
  // In a map the later of two equal keys wins, giving "a":"2", but a record field named twice
  // refuses the message. Refused as well are a pair of the wrong length, eight values for the
  // seven fields of Config, and socks that is a string or has four values.
  struct Case {
    std::string content;   // the payload
    std::string expected;  // canonical message, empty when refused
  } cases[] = {
      {"[{},{}]", sync_text(defaults1, defaults2)},
      {R"([{"salt":["x"],"password":"p"},{"nat_type":"5","serial":1.5,"socks":{"proxy":{"a":1},"username":"u"}}])",
       sync_text(
           R"({"enc_id":"","password":"p","salt":"","key_pair":[[],[]],"key_confirmed":false,"keys_confirmed":{}})",
           R"({"rendezvous_server":"","nat_type":0,"serial":0,"unlock_pin":"","trusted_devices":"","socks":{"proxy":"","username":"u","password":""},"options":{}})")},
      {R"([["id1"],{"options":{"a":"1","a":"2"},"nat_type":-7}])",
       sync_text(
           R"({"id":"id1","enc_id":"","password":"","salt":"","key_pair":[[],[]],"key_confirmed":false,"keys_confirmed":{}})",
           R"({"rendezvous_server":"","nat_type":-7,"serial":0,"unlock_pin":"","trusted_devices":"","socks":null,"options":{"a":"2"}})")},
      {R"([{"key_pair":[[256],[]]},{"options":{"a":1},"serial":3000000000}])",
       sync_text(defaults1, defaults2)},
      {R"([{"key_pair":[[1,2]],"key_confirmed":"true"},{"socks":null}])",
       sync_text(defaults1, defaults2)},
      // A wrong value inside a field's array or object empties that field
      // only; the keys after it are still read.
      {R"([{"key_pair":[[1,256],[2]],"keys_confirmed":{"a":true,"b":1},"salt":"s"},{"options":{"a":1,"b":"x"},"serial":5}])",
       sync_text(
           R"({"enc_id":"","password":"","salt":"s","key_pair":[[],[]],"key_confirmed":false,"keys_confirmed":{}})",
           R"({"rendezvous_server":"","nat_type":0,"serial":5,"unlock_pin":"","trusted_devices":"","socks":null,"options":{}})")},
      {R"([{"salt":"a","salt":"b"},{}])", ""},
      {R"([{},{"socks":"x"}])", ""},
      {R"([{},{"socks":["a","b","c","d"]}])", ""},
      {R"([[1,2,3,4,5,6,7,8],{}])", ""},
      {R"([{}])", ""},
      {R"([{},{},{}])", ""},
      {R"([])", ""},
      {R"("x")", ""},
      {R"(["x",{}])", ""},
  };
  for (const Case& c : cases) {
    // Runs the same content through both roads against one expectation, since these records leave
    // no room for the differences seen with nested unions.
    for (const std::string& text :
         {straight("SyncConfig", c.content), swapped("SyncConfig", c.content)}) {
      std::string error;
      auto decoded = decode_data(text, error);
      // An empty expected text marks a refusal. It cannot be mistaken for a real result, because a
      // written message has at least its tag.
      if (c.expected.empty()) {
        EXPECT_FALSE(decoded) << text;
      } else {
        ASSERT_TRUE(decoded) << text << ": " << error;
        // Encoding the decoded value again shows the defaults that were filled in, which the input
        // itself did not contain.
        EXPECT_EQ(encode_data(*decoded), c.expected) << text;
      }
    }
  }

  // The record with three empty strings, which is not the same as an absent proxy, written as
  // null.
  const char* empty_socks = R"({"t":"Socks","c":{"proxy":"","username":"","password":""}})";
  // A missing "c" means no proxy, whereas "[]" is a record with nothing filled in and gives three
  // empty strings. Wrong values such as 5 or {"x":1} for proxy empty that field only, and the
  // unknown "x" is skipped. A repeated proxy, a fourth value or a plain string in place of the
  // record refuses the message.
  const DecodeCase socks[] = {
      {R"({"t":"Socks"})", R"({"t":"Socks","c":null})"},
      {straight("Socks", R"({"proxy":5})"), empty_socks},
      {straight("Socks", R"({"proxy":{"x":1}})"), empty_socks},
      {swapped("Socks", R"({"proxy":{"x":1}})"), empty_socks},
      {straight("Socks", R"({"proxy":"a","proxy":"b"})"), nullptr},
      {straight("Socks", "[]"), empty_socks},
      {swapped("Socks", "[]"), empty_socks},
      {straight("Socks", R"(["a","b","c","d"])"), nullptr},
      {swapped("Socks", R"(["a","b","c","d"])"), nullptr},
      {straight("Socks", R"({"x":[1],"username":"u"})"),
       R"({"t":"Socks","c":{"proxy":"","username":"u","password":""}})"},
      {straight("Socks", R"("p")"), nullptr},
      {swapped("Socks", R"("p")"), nullptr},
      {straight("SocksWs", R"([null,"N"])"), R"({"t":"SocksWs","c":[null,"N"]})"},
      {straight("SocksWs", "null"), R"({"t":"SocksWs","c":null})"},
      {R"({"t":"SocksWs"})", R"({"t":"SocksWs","c":null})"},
      {straight("SocksWs", R"([null])"), nullptr},
      {straight("SocksWs", R"([null,1])"), nullptr},
  };
  // The SocksWs pair is not forgiving like the record inside it: it needs both places and a string
  // in the second, so [null] and [null,1] fail. Null or a missing "c" stands for no pair.
  expect_decodes(socks);
}

}  // namespace
}  // namespace zel::ipc
