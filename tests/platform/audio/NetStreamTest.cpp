// URL streams against a radio server on loopback: ICY metadata, headers, Ogg comments, playlists,
// redirects, proxies, stalls and hostile answers.
#include "AudioFixtures.h"
#include "StreamServer.h"

#include <atomic>
#include <mutex>

using audiotest::EngineTest;
using audiotest::quoted;
using audiotest::run;
using audiotest::waitFor;

namespace {

// Runs URL streams end to end: each test starts an in-process server on loopback whose lambda
// plays the radio station, proxy or broken host, then opens its address through the BASS calls and
// checks handles, error codes, tags and decoded audio. The fixture sets short network limits
// before each test and encodes the test audio with command-line tools. icyStation is the shared
// station, tagBlock unpacks header and comment lists, and Recorder and countSync collect what the
// engine calls back. Callbacks and server lambdas run beside the test thread, so shared state is
// atomic or locked and results that take time are polled with waitFor.
constexpr size_t kMetaInt = 8192;
// The title holds an apostrophe, a semicolon and double quotes, the characters that also delimit
// the fields. The tests compare the whole block, so it has to come back unaltered and not cut at
// the first quote or semicolon.
const std::string kFirstTitle = "StreamTitle='Nobody's Band - Rock; Roll \"Live\"';StreamUrl='';";
const std::string kSecondTitle = "StreamTitle='Second Song';";

class NetStreamTest : public EngineTest {
 protected:
  // Network options outlive a single test, so each test starts from the same values. The time-out
  // is 1500 ms, which lets the silent-server cases fail quickly; a test that needs a patient
  // client raises it itself.
  void SetUp() override {
    EngineTest::SetUp();
    BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 1500);
    BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 1);
    BASS_SetConfig(BASS_CONFIG_NET_BUFFER, 10000);
    BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, nullptr);
  }
  // Tests register pointers to their own local strings as agent and proxy. Both are cleared here
  // so that no later test opens a URL with a pointer to a string that is gone. The pre-buffer
  // share goes back to 75 because some tests change it.
  void TearDown() override {
    BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, nullptr);
    BASS_SetConfigPtr(BASS_CONFIG_NET_AGENT, nullptr);
    BASS_SetConfig(BASS_CONFIG_NET_PREBUF, 75);
    EngineTest::TearDown();
  }
  // 6 s of a 440 Hz tone as 128 kb/s constant bit-rate MP3 without a leading info frame.
  std::string mp3() {
    // An empty string means "not encoded yet", so the tools run at most once per fixture object.
    // At 128 kb/s a second takes 16000 bytes, so the six seconds come to about 96000 bytes.
    if (mp3_.empty()) {
      run("sox -n -r 44100 -c 2 -b 16 " + quoted(dir / "tone.wav") + " synth 6 sine 440 vol 0.5");
      run("lame -t -b 128 --cbr " + quoted(dir / "tone.wav") + " " + quoted(dir / "tone.mp3"));
      mp3_ = testnet::readFile((dir / "tone.mp3").string());
    }
    return mp3_;
  }
  // Two chained Ogg Vorbis streams with different comments.
  std::pair<std::string, std::string> chainedOgg() {
    run("sox -n -r 44100 -c 2 -b 16 " + quoted(dir / "a.wav") + " synth 2 sine 330 vol 0.5");
    run("oggenc -Q -a 'First Artist' -t 'First Title' -o " + quoted(dir / "a.ogg") + " " + quoted(dir / "a.wav"));
    // Encoded from the same a.wav as the first link, so the comments are what a test can tell the
    // two links apart by.
    run("oggenc -Q -a 'Second Artist' -t 'Second Title' -o " + quoted(dir / "b.ogg") + " " + quoted(dir / "a.wav"));
    return {testnet::readFile((dir / "a.ogg").string()), testnet::readFile((dir / "b.ogg").string())};
  }
  std::string mp3_;
};

// The ICY station of most tests: the first title, and the second one once `next` is set (by the test,
// so the change does not depend on how fast the test runs).
void icyStation(testnet::Connection& c, const std::string& audio, const std::atomic<bool>* next = nullptr) {
  // The interval announced here has to be the one given to IcyWriter below. If they differed, the
  // client would cut audio out as metadata and feed metadata to the decoder.
  std::string head =
      "ICY 200 OK\r\nicy-name: Test Radio\r\nicy-br: 128,64\r\nicy-metaint: " + std::to_string(kMetaInt) +
      "\r\ncontent-type: audio/mpeg\r\n\r\n";
  if (!c.send(head)) return;
  testnet::IcyWriter writer(audio, kMetaInt);
  // Lets the second title go out in one block only. Without it every block after the change would
  // repeat the title.
  bool switched = false;
  auto metaFor = [&](size_t block) {
    // Block 0 carries the first title whatever `next` says, so a client always sees that one
    // first.
    if (block == 0) return kFirstTitle;
    if (!switched && next && next->load()) {
      switched = true;
      return kSecondTitle;
    }
    // An empty block is how an ICY station says that the title has not changed; the last title
    // stays valid.
    return std::string();
  };
  testnet::sendPaced(c, [&](size_t n) { return writer.next(n, metaFor); }, 64 * 1024, 64000);
}

// Splits a list of null-terminated strings that ends with an empty string. For "ab\0c\0\0" it
// takes "ab", steps 3 bytes, takes "c", steps 2 and stops at the final null. A null pointer gives
// an empty vector, so callers can assert on empty() without a check of their own.
std::vector<std::string> tagBlock(const char* block) {
  std::vector<std::string> out;
  if (!block) return out;
  while (*block) {
    out.emplace_back(block);
    block += out.back().size() + 1;
  }
  return out;
}

// Collects what the download callback delivers. The engine calls proc while the test thread reads
// the fields, so both sides take the mutex. The object is passed as a raw pointer and has to
// outlive the stream.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> statuses;
  size_t bytes = 0;
  bool ended = false;
  static void proc(const void* buffer, DWORD length, void* user) {
    auto* self = static_cast<Recorder*>(user);
    std::lock_guard<std::mutex> lock(self->mutex);
    // The null buffer marks the end of the download and must be tested first: the next branch
    // builds a string from the pointer. A length of 0 with a buffer is a status line, and anything
    // else is a piece of the body.
    if (!buffer) self->ended = true;
    else if (length == 0) self->statuses.emplace_back(static_cast<const char*>(buffer));
    else self->bytes += length;
  }
};

std::atomic<int> metaSyncs{0};
// The counter comes in through the user pointer, so each test counts into its own variable, for
// title changes and for Ogg comment changes alike.
void countSync(HSYNC, DWORD, DWORD, void* user) { static_cast<std::atomic<int>*>(user)->fetch_add(1); }

TEST_F(NetStreamTest, IcyStreamDecodesWithoutMetadataAndReportsHeadersTitlesAndStatus) {
  const std::string audio = mp3();
  std::atomic<bool> next{false};
  // Each connection gets a station of its own that starts at block 0, so the second stream opened
  // further down also begins with the first title.
  testnet::StreamServer server([&](testnet::Connection& c) { icyStation(c, audio, &next); });
  const char agent[] = "Lirano/1.0.14";
  BASS_SetConfigPtr(BASS_CONFIG_NET_AGENT, agent);
  Recorder recorder;
  // A decoding stream is not played by the device; the test pulls the data itself.
  // BASS_STREAM_STATUS is what makes the engine pass the answer's status line to Recorder::proc.
  HSTREAM s = BASS_StreamCreateURL(server.url("/stream").c_str(), 0, BASS_STREAM_DECODE | BASS_STREAM_STATUS,
                                   &Recorder::proc, &recorder);
  ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
  BASS_CHANNELINFO info{};
  ASSERT_TRUE(BASS_ChannelGetInfo(s, &info));
  EXPECT_EQ(info.ctype, static_cast<DWORD>(BASS_CTYPE_STREAM_MP3));
  EXPECT_EQ(info.freq, 44100u);
  EXPECT_EQ(info.chans, 2u);
  // Exactly one request: the stream must open without a separate probe or a second connection.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("User-Agent"), "Lirano/1.0.14");
  EXPECT_EQ(server.requests()[0].header("Icy-MetaData"), "1");

  std::atomic<int> syncs{0};
  ASSERT_NE(BASS_ChannelSetSync(s, BASS_SYNC_META, 0, countSync, &syncs), 0u);

  // ICY answer: the headers are kind 4, not kind 3.
  EXPECT_EQ(BASS_ChannelGetTags(s, BASS_TAG_HTTP), nullptr);
  auto icy = tagBlock(BASS_ChannelGetTags(s, BASS_TAG_ICY));
  ASSERT_FALSE(icy.empty());
  EXPECT_EQ(icy[0], "ICY 200 OK");
  EXPECT_NE(std::find(icy.begin(), icy.end(), "icy-name: Test Radio"), icy.end());
  EXPECT_NE(std::find(icy.begin(), icy.end(), "icy-br: 128,64"), icy.end());
  {
    std::lock_guard<std::mutex> lock(recorder.mutex);
    ASSERT_EQ(recorder.statuses.size(), 1u);
    EXPECT_EQ(recorder.statuses[0], "ICY 200 OK");
  }

  // Decoded audio is the tone: metadata blocks inside would be heard as clicks and break frames.
  std::vector<float> pcm(44100 * 2 * 2);
  HSTREAM f = BASS_StreamCreateURL(server.url("/stream").c_str(), 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, nullptr, nullptr);
  ASSERT_NE(f, 0u);
  // A network stream may hand over less than asked, so the loop gathers pieces until two seconds
  // are in: 176400 floats, or 705600 bytes.
  size_t got = 0;
  while (got < pcm.size() * sizeof(float)) {
    DWORD n = BASS_ChannelGetData(f, reinterpret_cast<char*>(pcm.data()) + got, static_cast<DWORD>(pcm.size() * 4 - got));
    // Must come before the addition. The error value is 4294967295 as a DWORD, and adding it to
    // got would end the loop as if the buffer were full.
    ASSERT_NE(n, static_cast<DWORD>(-1));
    got += n;
  }
  // Past the decoder's start-up, every sample is within the tone's amplitude and the level is steady.
  double r = audiotest::rms(pcm.data() + 4410 * 2, 44100 - 4410, 2);
  // The RMS of a sine is its peak over the square root of two: 0.5 gives about 0.354, so 0.324 to
  // 0.384 passes.
  EXPECT_NEAR(r, 0.5 / std::sqrt(2.0), 0.03);
  float peak = 0;
  // Skips the first 4410 frames, a tenth of a second, times two channels.
  for (size_t i = 4410 * 2; i < pcm.size(); ++i) peak = std::max(peak, std::fabs(pcm[i]));
  // Leaves some room above 0.5 for the overshoot of lossy coding, while a click from stray
  // metadata bytes would stand out.
  EXPECT_LT(peak, 0.56f);
  BASS_StreamFree(f);

  // Titles: the first block's text, then the second's with a sync for the change.
  ASSERT_TRUE(waitFor([&] {
    const char* meta = BASS_ChannelGetTags(s, BASS_TAG_META);
    return meta && std::string(meta) == kFirstTitle;
  }));
  // Set only after the first title was seen, otherwise the station could move on before the test
  // had looked.
  next = true;
  std::vector<uint8_t> sink(65536);
  ASSERT_TRUE(waitFor([&] {
    // Reading in every round keeps the decoder moving through the stream while the test waits for
    // the later block.
    BASS_ChannelGetData(s, sink.data(), static_cast<DWORD>(sink.size()));
    const char* meta = BASS_ChannelGetTags(s, BASS_TAG_META);
    return meta && std::string(meta) == kSecondTitle;
  }));
  EXPECT_TRUE(waitFor([&] { return syncs.load() >= 1; }));

  // File positions of a URL stream.
  EXPECT_GT(BASS_StreamGetFilePosition(s, BASS_FILEPOS_DOWNLOAD), BASS_StreamGetFilePosition(s, BASS_FILEPOS_CURRENT) - 1);
  EXPECT_GE(BASS_StreamGetFilePosition(s, BASS_FILEPOS_END), 160000u);  // 10 s of 128 kb/s
  EXPECT_EQ(BASS_StreamGetFilePosition(s, BASS_FILEPOS_CONNECTED), 1u);
  // This position belongs to WMA streams; for an MP3 stream the answer is the error value, not 0.
  EXPECT_EQ(BASS_StreamGetFilePosition(s, BASS_FILEPOS_WMA_BUFFER), static_cast<QWORD>(-1));
  EXPECT_TRUE(BASS_StreamFree(s));
  std::lock_guard<std::mutex> lock(recorder.mutex);
  EXPECT_GT(recorder.bytes, 0u);
}

TEST_F(NetStreamTest, HttpAnswerGivesHttpHeadersAndOggCommentsWithChangeSyncs) {
  const auto [first, second] = chainedOgg();
  BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 10000);  // the server is quiet until the test asks for more
  // Handed out as soon as the first link is in: pre-buffering would wait on the quiet server for as long
  // as the time-out, and the download could be given up before the test asks for the second link.
  BASS_SetConfig(BASS_CONFIG_NET_PREBUF, 0);
  std::atomic<bool> next{false};
  testnet::StreamServer server([&](testnet::Connection& c) {
    // The status line is HTTP although an icy- header follows. The status line decides the tag
    // kind, so the headers have to show up under BASS_TAG_HTTP and not under BASS_TAG_ICY.
    if (!c.send("HTTP/1.0 200 OK\r\nContent-Type: application/ogg\r\nicy-name: Ogg Radio\r\n\r\n")) return;
    if (!c.send(first)) return;
    while (!next && !c.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    c.send(second);
    // Keeps the connection open after the second link, so the checks below run on a stream that is
    // still connected.
    c.hold();
  });
  HSTREAM s = BASS_StreamCreateURL(server.url("/ogg").c_str(), 0, BASS_STREAM_DECODE, nullptr, nullptr);
  ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
  BASS_CHANNELINFO info{};
  BASS_ChannelGetInfo(s, &info);
  EXPECT_EQ(info.ctype, static_cast<DWORD>(BASS_CTYPE_STREAM_VORBIS));
  EXPECT_EQ(BASS_ChannelGetTags(s, BASS_TAG_ICY), nullptr);
  auto http = tagBlock(BASS_ChannelGetTags(s, BASS_TAG_HTTP));
  ASSERT_FALSE(http.empty());
  EXPECT_EQ(http[0], "HTTP/1.0 200 OK");
  EXPECT_NE(std::find(http.begin(), http.end(), "icy-name: Ogg Radio"), http.end());
  auto comments = tagBlock(BASS_ChannelGetTags(s, BASS_TAG_OGG));
  EXPECT_NE(std::find(comments.begin(), comments.end(), "title=First Title"), comments.end());
  EXPECT_NE(std::find(comments.begin(), comments.end(), "artist=First Artist"), comments.end());
  std::atomic<int> changes{0};
  // Registered before the server is told to go on, so the change cannot slip past the sync.
  ASSERT_NE(BASS_ChannelSetSync(s, BASS_SYNC_OGG_CHANGE, 0, countSync, &changes), 0u);
  next = true;
  // The next link of the chain brings its own comments, as soon as it arrives.
  ASSERT_TRUE(waitFor([&] {
    // No data is pulled in this loop: the new comments have to appear when the link arrives, not
    // when decoding reaches it.
    auto now = tagBlock(BASS_ChannelGetTags(s, BASS_TAG_OGG));
    return std::find(now.begin(), now.end(), "title=Second Title") != now.end();
  }));
  // Waited for separately, because the callback may run a little after the tags have changed.
  EXPECT_TRUE(waitFor([&] { return changes.load() >= 1; }));
  EXPECT_EQ(BASS_ChannelGetTags(s, BASS_TAG_META), nullptr);  // no ICY metadata on this station
  BASS_StreamFree(s);
}

TEST_F(NetStreamTest, PlaylistsAreFollowedToTheirFirstHttpEntry) {
  const std::string audio = mp3();
  // Declared before it is assigned because the lambda needs the server's own address for the
  // playlist entries. It captures the pointer by reference and uses it only when a request comes
  // in, after the assignment.
  std::unique_ptr<testnet::StreamServer> server;
  server = std::make_unique<testnet::StreamServer>([&](testnet::Connection& c) {
    const std::string path = c.request().path();
    if (path == "/list.pls") {
      // Only the third entry can play. The first is a local file and has to be passed over, the
      // second answers 404 and must not end the search, so an MP3 stream proves that both were
      // skipped.
      std::string body = "[playlist]\r\nNumberOfEntries=3\r\nFile1=file:///etc/passwd\r\nFile2=" + server->url("/gone") +
                         "\r\nFile3=" + server->url("/stream") + "\r\n";
      c.send("HTTP/1.0 200 OK\r\nContent-Type: audio/x-scpls\r\n\r\n" + body);
    } else if (path == "/list.m3u") {
      // Sent as text/plain, so the type alone does not say that this is a playlist; the path or
      // the #EXTM3U line has to.
      c.send("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n#EXTM3U\n#EXTINF:-1,Test\n" + server->url("/stream") + "\n");
    } else if (path == "/stream") {
      icyStation(c, audio);
    } else {
      c.send("HTTP/1.0 404 Not Found\r\n\r\n");
    }
  });
  for (const char* list : {"/list.pls", "/list.m3u"}) {
    SCOPED_TRACE(list);
    HSTREAM s = BASS_StreamCreateURL(server->url(list).c_str(), 0, BASS_STREAM_DECODE, nullptr, nullptr);
    ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
    BASS_CHANNELINFO info{};
    BASS_ChannelGetInfo(s, &info);
    EXPECT_EQ(info.ctype, static_cast<DWORD>(BASS_CTYPE_STREAM_MP3));
    BASS_StreamFree(s);
  }
  // With playlists switched off a playlist is not audio.
  BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 0);
  EXPECT_EQ(BASS_StreamCreateURL(server->url("/list.pls").c_str(), 0, BASS_STREAM_DECODE, nullptr, nullptr), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
}

TEST_F(NetStreamTest, RefusedAndHostileAnswersFailInTime) {
  // One bad server: what it does with a connection, and the error code the open has to leave
  // behind.
  struct Case {
    const char* name;
    std::function<void(testnet::Connection&)> answer;
    int error;
  };
  const std::vector<Case> cases = {
      {"redirect to a local file", [](testnet::Connection& c) { c.send("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n"); },
       BASS_ERROR_PROTOCOL},
      {"not found", [](testnet::Connection& c) { c.send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"); }, BASS_ERROR_HTTP},
      {"never answers", [](testnet::Connection& c) { c.hold(); }, BASS_ERROR_TIMEOUT},
      {"endless headers",
       [](testnet::Connection& c) {
         if (!c.send("HTTP/1.1 200 OK\r\n")) return;
         // Stops as soon as a send fails, which is when the client has hung up. The expected code
         // is a format error rather than a time-out, so the client has to give up on the amount of
         // headers while data is still flowing.
         for (int i = 0; i < 100000 && c.send("X-Filler-" + std::to_string(i) + ": " + std::string(64, 'x') + "\r\n"); ++i) {}
       },
       BASS_ERROR_FILEFORM},
      {"headers and then nothing",
       [](testnet::Connection& c) {
         // The answer itself is valid, so this checks that the time-out also covers the wait for
         // the first audio.
         c.send("ICY 200 OK\r\nicy-metaint: 8192\r\n\r\n");
         c.hold();
       },
       BASS_ERROR_TIMEOUT},
      {"not audio", [](testnet::Connection& c) {
         c.send("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>" + std::string(100000, 'x'));
       }, BASS_ERROR_FILEFORM},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testnet::StreamServer server(k.answer);
    EXPECT_EQ(BASS_StreamCreateURL(server.url("/x").c_str(), 0, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), k.error);
  }
  // Refused for its scheme with no server involved, with the same code as the redirect to a local
  // file above.
  EXPECT_EQ(BASS_StreamCreateURL("file:///etc/passwd", 0, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_PROTOCOL);
  EXPECT_EQ(BASS_StreamCreateURL("ftp://127.0.0.1/x.mp3", 0, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_PROTOCOL);
}

TEST_F(NetStreamTest, StreamThatStopsSendingEndsAndDisconnects) {
  const std::string audio = mp3();
  testnet::StreamServer server([&](testnet::Connection& c) {
    if (!c.send("ICY 200 OK\r\ncontent-type: audio/mpeg\r\n\r\n")) return;
    // 48000 bytes are about three seconds of the tone, half of the file.
    c.send(audio.substr(0, 48000));
    c.hold();  // the plug is pulled, the line stays open
  });
  Recorder recorder;
  HSTREAM s = BASS_StreamCreateURL(server.url("/").c_str(), 0, 0, &Recorder::proc, &recorder);
  ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));
  // The socket is still open here. The engine has to call the stream disconnected because nothing
  // came for the 1500 ms of the time-out.
  ASSERT_TRUE(waitFor([&] { return BASS_StreamGetFilePosition(s, BASS_FILEPOS_CONNECTED) == 0; }));
  // Everything that came is played, then the channel ends.
  EXPECT_TRUE(waitFor([&] { return BASS_ChannelIsActive(s) == BASS_ACTIVE_STOPPED; }));
  {
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_TRUE(recorder.ended);
    // The answer has no icy-metaint, so no metadata is taken out and the count equals the bytes
    // sent.
    EXPECT_EQ(recorder.bytes, 48000u);
  }
  BASS_StreamFree(s);
}

TEST_F(NetStreamTest, ProxyWithPasswordIsUsedAndAWrongPasswordRefused) {
  const std::string audio = mp3();
  // A proxy on loopback that wants "radio:s3cret" and then serves the station itself.
  testnet::StreamServer proxy([&](testnet::Connection& c) {
    // base64("radio:s3cret")
    if (c.request().header("Proxy-Authorization") != "Basic cmFkaW86czNjcmV0") {
      c.send("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"radio\"\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    icyStation(c, audio);
  });
  const std::string station = "http://radio.invalid/stream";  // only the proxy knows this host
  // The form is user:password@host:port. The string stays alive while it is registered, since the
  // engine is given only the pointer.
  std::string good = "radio:s3cret@127.0.0.1:" + std::to_string(proxy.port());
  BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, good.c_str());
  HSTREAM s = BASS_StreamCreateURL(station.c_str(), 0, BASS_STREAM_DECODE, nullptr, nullptr);
  ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
  auto requests = proxy.requests();
  ASSERT_FALSE(requests.empty());
  // A proxy is asked for the full address instead of just the path. Only the last request is
  // checked, which leaves room for an earlier try without the password.
  EXPECT_EQ(requests.back().target, station);
  BASS_StreamFree(s);

  std::string wrong = "radio:guess@127.0.0.1:" + std::to_string(proxy.port());
  BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, wrong.c_str());
  EXPECT_EQ(BASS_StreamCreateURL(station.c_str(), 0, BASS_STREAM_DECODE, nullptr, nullptr), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_PROXY);

  // 99999 is above the highest port number, 65535. A proxy text that cannot be used must fail the
  // open, not lead to a direct connection.
  const char malformed[] = "user:pass@host:99999";
  BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, malformed);
  EXPECT_EQ(BASS_StreamCreateURL(station.c_str(), 0, BASS_STREAM_DECODE, nullptr, nullptr), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_PROXY);

  // No proxy registered: the name of the station does not resolve.
  BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, nullptr);
  EXPECT_EQ(BASS_StreamCreateURL(station.c_str(), 0, BASS_STREAM_DECODE, nullptr, nullptr), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NONET);
}

TEST_F(NetStreamTest, PreBufferingFillsThatShareOfTheBufferBeforeTheStreamIsHandedOut) {
  const std::string audio = mp3();
  testnet::StreamServer server([&](testnet::Connection& c) { icyStation(c, audio); });
  BASS_SetConfig(BASS_CONFIG_NET_PREBUF, 60);
  HSTREAM s = BASS_StreamCreateURL(server.url("/").c_str(), 0, 0, nullptr, nullptr);
  ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
  const QWORD end = BASS_StreamGetFilePosition(s, BASS_FILEPOS_END);
  // END is the size of the download buffer here, not the length of the endless stream. Multiplying
  // both sides avoids a rounded division: for 160000 bytes, at least 96000 must be filled.
  EXPECT_GE(BASS_StreamGetFilePosition(s, BASS_FILEPOS_BUFFER) * 100, end * 60);
  BASS_StreamFree(s);
  BASS_SetConfig(BASS_CONFIG_NET_PREBUF, 0);
}

TEST_F(NetStreamTest, FreeingWhileTheServerStillSendsStopsTheDownload) {
  const std::string audio = mp3();
  Recorder recorder;
  testnet::StreamServer server([&](testnet::Connection& c) { icyStation(c, audio); });
  HSTREAM s = BASS_StreamCreateURL(server.url("/").c_str(), 0, 0, &Recorder::proc, &recorder);
  ASSERT_NE(s, 0u);
  ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));
  // A level above zero shows that audio has arrived and is playing, so the free below hits a
  // running download.
  ASSERT_TRUE(waitFor([&] { return BASS_ChannelGetLevel(s) != 0; }));
  ASSERT_TRUE(BASS_StreamFree(s));
  size_t bytes;
  {
    std::lock_guard<std::mutex> lock(recorder.mutex);
    bytes = recorder.bytes;
  }
  // Gives a download that had survived the free time to deliver more; the server is still sending.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.bytes, bytes);  // no callback after the free
  }
  // A freed handle is unknown from then on, and the error code tells that apart from a station
  // without titles.
  EXPECT_EQ(BASS_ChannelGetTags(s, BASS_TAG_META), nullptr);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

}  // namespace
