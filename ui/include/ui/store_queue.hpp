// The memory store as the window uses it after start-up. Every operation runs on one store
// thread, in the order it was queued, so that a lock another program holds on the database
// never stalls the interface thread, and a read always sees the writes queued before it.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/error.hpp"
#include "core/store/memory.hpp"
#include "ui/job_events.hpp"

namespace ui {

using StoreWrite = std::function<core::Result<void>(core::MemoryStore&)>;
// What a read hands back to the interface thread, applied to the state there.
using StateUpdate = std::function<void(AppState&)>;
// A read, or a write whose outcome the window shows; given the store, or why it could not be
// opened.
using StoreRead = std::function<StateUpdate(core::Result<core::MemoryStore>& store)>;

// How long a write refused because the database is locked is tried again before it counts
// as failed.
inline constexpr std::chrono::seconds kStoreRetryFor{30};
// How long the interface thread waits for a read before leaving its update to an event.
inline constexpr std::chrono::milliseconds kStoreReadWait{100};

// Queues a write and returns at once. A write with a non-empty `key` queued right behind a
// not yet started write with the same key takes its place: the last value wins. A write
// that finally fails is shown as "<what>: <error>" in the state's store_error (on standard
// error when there is no window).
void store_write(std::string key, std::string what, StoreWrite write);

// Runs `read` on the store thread after everything queued before it and applies its update
// to `state`. When the update takes longer than kStoreReadWait, returns without it and the
// update arrives later as a StoreUpdate event through the store sender; without a sender it
// waits for the update.
void store_read(AppState& state, StoreRead read);

// Runs `read` on the store thread after everything queued before it and returns at once; its
// update arrives as a StoreUpdate event, kept until a sender is set when there is none yet.
void store_read_later(StoreRead read);

// For threads other than the interface thread: runs `body` on the store thread after
// everything queued before it and waits for it.
void store_call(const std::function<void(core::Result<core::MemoryStore>& store)>& body);

// The window's event sender: where late updates and failures go. An empty one: none.
void set_store_sender(EventSender sender);

// Waits until every queued operation has run (before the program exits; tests).
void flush_store();

}  // namespace ui
