#pragma once

// Declarations of the libdispatch API the macOS backend uses, as Apple's SDK declares them, for
// the backend's tests on machines without the SDK; sdk_pins.cpp holds them to it. In C++ without
// Objective-C objects, Apple's headers declare each dispatch type as a struct deriving from its
// parent's, so that a queue or a source converts to dispatch_object_t; these do the same. Its
// functions are marked nothrow there, which makes them noexcept in C++.

#include <stddef.h>
#include <stdint.h>

extern "C" {

struct dispatch_object_s {};
struct dispatch_queue_s : dispatch_object_s {};
struct dispatch_queue_serial_s : dispatch_queue_s {};
struct dispatch_queue_main_s : dispatch_queue_serial_s {};
struct dispatch_queue_attr_s : dispatch_object_s {};
struct dispatch_source_s : dispatch_object_s {};
struct dispatch_source_type_s;

typedef dispatch_object_s* dispatch_object_t;
typedef dispatch_queue_s* dispatch_queue_t;
typedef dispatch_queue_main_s* dispatch_queue_main_t;
typedef dispatch_queue_attr_s* dispatch_queue_attr_t;
typedef dispatch_source_s* dispatch_source_t;
typedef const dispatch_source_type_s* dispatch_source_type_t;
typedef uint64_t dispatch_time_t;
typedef void (*dispatch_function_t)(void*);

#define DISPATCH_QUEUE_SERIAL NULL
#define DISPATCH_TIME_NOW (0ull)
#define DISPATCH_SOURCE_TYPE_TIMER (&_dispatch_source_type_timer)
extern const struct dispatch_source_type_s _dispatch_source_type_timer;

// The main queue is an object of the library's, reached through an inline function.
extern struct dispatch_queue_s _dispatch_main_q;
static inline dispatch_queue_main_t dispatch_get_main_queue(void) noexcept {
  return static_cast<dispatch_queue_main_t>(&_dispatch_main_q);
}
dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr) noexcept;
void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work) noexcept;
void dispatch_sync_f(dispatch_queue_t queue, void* context, dispatch_function_t work) noexcept;

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) noexcept;
dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle,
                                         uintptr_t mask, dispatch_queue_t queue) noexcept;
void dispatch_source_set_timer(dispatch_source_t source, dispatch_time_t start, uint64_t interval,
                               uint64_t leeway) noexcept;
void dispatch_source_set_event_handler_f(dispatch_source_t source,
                                         dispatch_function_t handler) noexcept;
void dispatch_source_set_cancel_handler_f(dispatch_source_t source,
                                          dispatch_function_t handler) noexcept;
void dispatch_source_cancel(dispatch_source_t source) noexcept;

void dispatch_set_context(dispatch_object_t object, void* context) noexcept;
void dispatch_resume(dispatch_object_t object) noexcept;
void dispatch_release(dispatch_object_t object) noexcept;

}  // extern "C"
