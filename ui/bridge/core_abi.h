/* Plain-C interface between App and the core library loaded into the process.
 *
 * Ownership rules, binding side and core side alike:
 *  - Argument buffers (wire_uint_8_list, wire_int_32_list, wire_StringList) come
 *    from the core's allocators with their exact element count. The binding
 *    fills only the elements; once passed to a wire_ function the buffer (and
 *    every byte list a string list points to) belongs to the core, which frees
 *    it. The binding never frees an argument buffer.
 *  - A UiPortMessage handed to the posting function stays the core's: the
 *    receiver copies what it needs before the call returns, so the core may
 *    free its message tree afterwards. The one exception is external typed
 *    data, whose bytes pass to the receiver: it calls `release` with
 *    `releaseContext` exactly once, when the bytes are no longer used, also
 *    when the post fails. `release` may be called on any thread.
 *  - A WireSyncReturn stays the core's until the binding hands it back through
 *    free_WireSyncReturn, exactly once. Nothing in it, external typed data
 *    included, is released by the binding.
 *  - The posting function may be called from any thread. It returns false when
 *    the port is unknown (never opened, closed, or its window is gone).
 *
 * Reply lists posted to a port: [0, payload] success, [1, code, message,
 * details] failure, [2] end of stream. A synchronous result is the list
 * [payload, success flag]; with the flag false the payload is the core's error
 * text.
 */
#ifndef TELLMORA_CORE_ABI_H
#define TELLMORA_CORE_ABI_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct wire_uint_8_list {
  uint8_t* ptr;
  int32_t len;
} wire_uint_8_list;

typedef struct wire_int_32_list {
  int32_t* ptr; /* native byte order */
  int32_t len;
} wire_int_32_list;

typedef struct wire_StringList {
  wire_uint_8_list** ptr;
  int32_t len;
} wire_StringList;

typedef enum UiPortMessageKind {
  UiPortMessage_Null = 0,
  UiPortMessage_Bool = 1,
  UiPortMessage_Int32 = 2,
  UiPortMessage_Int64 = 3,
  UiPortMessage_Double = 4,
  UiPortMessage_String = 5, /* zero-terminated UTF-8 */
  UiPortMessage_Array = 6,
  UiPortMessage_TypedData = 7,         /* copied on receipt */
  UiPortMessage_ExternalTypedData = 8, /* bytes handed over, see release */
} UiPortMessageKind;

typedef enum UiTypedDataType {
  UiTypedData_Uint8 = 0,
  UiTypedData_Int32 = 1, /* native byte order */
} UiTypedDataType;

typedef void (*UiReleaseFn)(void* releaseContext);

typedef struct UiPortMessage {
  int32_t kind; /* UiPortMessageKind */
  union {
    bool asBool;
    int32_t asInt32;
    int64_t asInt64;
    double asDouble;
    const char* asString;
    struct {
      intptr_t length;
      struct UiPortMessage* const* values;
    } asArray;
    struct {
      int32_t type;    /* UiTypedDataType */
      intptr_t length; /* in elements */
      const uint8_t* values;
    } asTypedData;
    struct {
      int32_t type;    /* UiTypedDataType */
      intptr_t length; /* in elements */
      uint8_t* data;
      void* releaseContext;
      UiReleaseFn release;
    } asExternalTypedData;
  } value;
} UiPortMessage;

typedef bool (*UiPostMessageFn)(int64_t port, UiPortMessage* message);

typedef UiPortMessage* WireSyncReturn;

/* Registers the posting function; the core keeps the latest one. */
void store_ui_post_message(UiPostMessageFn post);

wire_uint_8_list* new_uint_8_list_0(int32_t len);
wire_int_32_list* new_int_32_list_0(int32_t len);
wire_StringList* new_StringList_0(int32_t len);
void free_WireSyncReturn(WireSyncReturn ret);

/* Direct frame access: `sessionId` is the session's UUID as lower-case
 * hyphenated text, zero-terminated; the caller keeps and frees it. Returns the
 * display's current frame buffer (session_get_rgba_size bytes, BGRA) or null.
 * The buffer stays valid and unchanged until session_next_rgba for the same
 * session and display. */
uint8_t* session_get_rgba(const char* sessionId, int32_t display);

#ifdef __cplusplus
}
#endif

/* The 281 wire_ operations, generated from the operation table. */
#include "core_abi_operations.h"

#endif
