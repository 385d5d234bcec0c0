/*
 * Queries a PulseAudio server for its sources and records one of them into a ring of bytes. The
 * two queries each open a short-lived connection, hand a query struct to a callback and wait for
 * the answer. For recording, CaptureStream::open connects a stream whose read callback runs on the
 * connection's loop thread and appends to the ring, while the caller polls currentPosition and
 * reads the regions that lock hands out. The threads share the ring bytes, the atomic write
 * position and the atomic failure code.
 */
#include "platform/pulse/PulseCapture.h"

#include "platform/pulse/PulseConnection.h"

#include <algorithm>
#include <cstring>

namespace platform::pulse {

namespace {

constexpr const char* kClientName = "Soniqa";

struct SourceQuery {
  Connection* connection;
  std::vector<Source>* sources;
  std::string defaultName;
};

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* query = static_cast<SourceQuery*>(userdata);
  if (eol == 0 && info) {
    query->sources->push_back({info->name ? info->name : "", info->description ? info->description : ""});
  }
  pa_threaded_mainloop_signal(query->connection->loop(), 0);
}

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
  auto* query = static_cast<SourceQuery*>(userdata);
  if (info && info->default_source_name) query->defaultName = info->default_source_name;
  pa_threaded_mainloop_signal(query->connection->loop(), 0);
}

}  // namespace

int listSources(std::vector<Source>& out) {
  out.clear();
  Connection connection;
  if (int r = connection.connect(kClientName)) return r;
  SourceQuery query{&connection, &out, {}};
  // Declared after connection, so it unlocks before the connection's destructor runs; that
  // destructor stops the loop thread, which must not happen with the lock held.
  Connection::Lock lock(connection);
  pa_operation* operation = pa_context_get_source_info_list(connection.context(), &onSourceInfo, &query);
  if (!operation) return connection.lastError();
  connection.waitFor(operation);
  return 0;
}

int defaultSourceName(std::string& out) {
  Connection connection;
  if (int r = connection.connect(kClientName)) return r;
  SourceQuery query{&connection, nullptr, {}};
  Connection::Lock lock(connection);
  pa_operation* operation = pa_context_get_server_info(connection.context(), &onServerInfo, &query);
  if (!operation) return connection.lastError();
  connection.waitFor(operation);
  // Covers both a server without a default source and a request that failed, since onServerInfo
  // leaves the name empty in either case.
  if (query.defaultName.empty()) return errorCode(PA_ERR_NOENTITY);
  out = query.defaultName;
  return 0;
}

// ---- CaptureBuffer -------------------------------------------------------------------------------

CaptureBuffer::CaptureBuffer(uint32_t ringBytes) : ring_(ringBytes, 0) {}

CaptureBuffer::~CaptureBuffer() = default;

int CaptureBuffer::currentPosition(uint32_t& position) {
  // Pairs with the release store in append: a reader that sees this position also sees the bytes
  // copied before it.
  position = writePosition_.load(std::memory_order_acquire);
  return 0;
}

int CaptureBuffer::lock(uint32_t offset, uint32_t bytes, Pieces& pieces) {
  const uint32_t total = size();
  if (offset >= total || bytes > total) return errorCode(PA_ERR_INVALID);
  // A region that wraps is cut at the ring's end: with a ring of 1000, offset 900 and 300 bytes,
  // the first piece has 100 bytes and the second has 200 from the ring's start.
  uint32_t firstBytes = std::min(bytes, total - offset);
  pieces.first = ring_.data() + offset;
  pieces.firstBytes = firstBytes;
  pieces.second = bytes > firstBytes ? ring_.data() : nullptr;
  pieces.secondBytes = bytes - firstBytes;
  return 0;
}

int CaptureBuffer::unlock(const Pieces&) { return 0; }

void CaptureBuffer::append(const void* data, size_t bytes) {
  const auto* in = static_cast<const uint8_t*>(data);
  const uint32_t total = size();
  uint32_t position = writePosition_.load(std::memory_order_relaxed);
  // Only the newest ring-full of a long append can survive.
  if (bytes > total) {
    in += bytes - total;
    // Moves on as if the dropped bytes had been written: with a ring of 1000, position 200 and
    // 2500 bytes, 1500 are skipped and writing starts at 700, where it also ends after one full
    // turn.
    position = static_cast<uint32_t>((position + (bytes - total)) % total);
    bytes = total;
  }
  while (bytes > 0) {
    uint32_t piece = static_cast<uint32_t>(std::min<size_t>(bytes, total - position));
    if (in) {
      std::memcpy(ring_.data() + position, in, piece);
      in += piece;
    } else {
      std::memset(ring_.data() + position, 0, piece);
    }
    position = (position + piece) % total;
    bytes -= piece;
  }
  writePosition_.store(position, std::memory_order_release);
}

void CaptureBuffer::appendSilence(size_t bytes) { append(nullptr, bytes); }

// ---- CaptureStream -------------------------------------------------------------------------------

struct CaptureStream::Impl {
  Connection connection;
  pa_stream* stream = nullptr;
  CaptureStream* owner = nullptr;
  std::atomic<int> failure{0};

  static void onState(pa_stream* stream, void* self) {
    auto* impl = static_cast<Impl*>(self);
    pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED) {
      impl->failure.store(errorCode(pa_context_errno(impl->connection.context())));
    }
    pa_threaded_mainloop_signal(impl->connection.loop(), 0);
  }

  static void onReadable(pa_stream* stream, size_t, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
      if (pa_stream_peek(stream, &data, &bytes) < 0) return;
      // No data and no length means the buffer is empty, and then PulseAudio wants no drop.
      if (bytes == 0) return;
      // A hole in the stream (data null) is sound that was lost: it reads as silence.
      if (data) impl->owner->append(data, bytes);
      else impl->owner->appendSilence(bytes);
      // Holes are dropped too; without this the next peek would return the same fragment.
      pa_stream_drop(stream);
    }
  }

  int connect(const std::string& sourceName, uint32_t rate, uint8_t channels) {
    if (int r = connection.connect(kClientName)) return r;
    Connection::Lock lock(connection);
    pa_sample_spec spec{PA_SAMPLE_S16LE, rate, channels};
    stream = pa_stream_new(connection.context(), "Soniqa capture", &spec, nullptr);
    if (!stream) return connection.lastError();
    pa_stream_set_state_callback(stream, &Impl::onState, this);
    pa_stream_set_read_callback(stream, &Impl::onReadable, this);
    // Fragments of about 1024 frames keep the capture position moving in small steps.
    pa_buffer_attr attributes;
    // All bits set is PulseAudio's value for leaving a field to the server's default.
    std::memset(&attributes, 0xff, sizeof attributes);
    attributes.fragsize = 1024u * channels * 2u;
    const char* device = sourceName.empty() ? nullptr : sourceName.c_str();
    if (pa_stream_connect_record(stream, device, &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
      return connection.lastError();
    }
    for (;;) {
      pa_stream_state_t state = pa_stream_get_state(stream);
      if (state == PA_STREAM_READY) return 0;
      if (!PA_STREAM_IS_GOOD(state)) return connection.lastError();
      // Releases the loop lock while waiting, so the loop thread can run onState, whose signal
      // brings the next look at the state.
      pa_threaded_mainloop_wait(connection.loop());
    }
  }

  void disconnect() {
    if (!stream) return;
    Connection::Lock lock(connection);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
  }
};

CaptureStream::CaptureStream(uint32_t ringBytes) : CaptureBuffer(ringBytes), impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
}

// Runs before the base class frees its ring, so onReadable cannot append to memory that is gone.
CaptureStream::~CaptureStream() { impl_->disconnect(); }

int CaptureStream::open(const std::string& sourceName, uint32_t rate, uint8_t channels, uint32_t ringBytes,
                        std::unique_ptr<CaptureStream>& out) {
  // append divides by the ring size, so an empty ring is refused here along with a format that has
  // no rate or channels.
  if (rate == 0 || channels == 0 || ringBytes == 0) return errorCode(PA_ERR_INVALID);
  std::unique_ptr<CaptureStream> stream(new CaptureStream(ringBytes));
  if (int r = stream->impl_->connect(sourceName, rate, channels)) return r;
  out = std::move(stream);
  return 0;
}

int CaptureStream::currentPosition(uint32_t& position) {
  // A failure sticks: once onState has stored one, every later call returns a failure and leaves
  // position alone.
  if (int failure = impl_->failure.load()) return failure;
  return CaptureBuffer::currentPosition(position);
}

}  // namespace platform::pulse
