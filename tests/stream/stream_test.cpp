// The stream to Icecast: its settings and titles, then a real icecast2 on
// loopback with a listener on the mount whose bytes the test decodes, a
// refusing server, one killed and started again, and one that stops taking
// the stream.

#include "audio/icecastencoder.h"
#include "audio/icecastqueue.h"
#include "audio/icecaststream.h"
#include "audio/streamurl.h"
#include "icecastprocess.h"
#include "loopbackserver.h"
#include "waituntil.h"

#include <gtest/gtest.h>
#include <mpg123.h>
#include <nlohmann/json.hpp>
#include <opusfile.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace audio;

namespace {

constexpr int RATE = STREAM_SAMPLE_RATE;
constexpr int CHUNK = RATE / 50; // the capture's 20 ms

TEST(StreamSettings, UrlsAreReadAndThePasswordNeverShown)
{
    StreamSettings s;
    EXPECT_EQ(ParseIcecastUrl("icecast://feeder:p%40ss%3Aw@radio.example.net:8010/scanner%5F1", s), "");
    EXPECT_EQ(s.user, "feeder");
    EXPECT_EQ(s.password, "p@ss:w");
    EXPECT_EQ(s.host, "radio.example.net");
    EXPECT_EQ(s.port, 8010);
    EXPECT_EQ(s.mount, "/scanner_1");
    EXPECT_EQ(IcecastUrlText(s), "icecast://feeder@radio.example.net:8010/scanner_1");
    EXPECT_EQ(IcecastUrlText(s).find("p@ss"), std::string::npos);

    StreamSettings v6;
    EXPECT_EQ(ParseIcecastUrl("icecast://[::1]/feed", v6), "");
    EXPECT_EQ(v6.host, "::1");
    EXPECT_EQ(v6.port, DEFAULT_ICECAST_PORT);
    EXPECT_EQ(v6.user, DEFAULT_ICECAST_USER);
    EXPECT_EQ(IcecastUrlText(v6), "icecast://source@[::1]:8000/feed");

    for (const char* bad : {"http://h/m", "icecast://h:8000", "icecast://h:8000/", "icecast://:8000/m",
                            "icecast://h:0/m", "icecast://h:65536/m", "icecast://h:80x/m", "icecast://u:p%4@h/m",
                            "icecast://u:p@h/m%0a", "icecast://[::1/m"}) {
        StreamSettings kept = s;
        EXPECT_NE(ParseIcecastUrl(bad, kept), "") << bad;
        EXPECT_EQ(kept.host, s.host) << bad << " changed the settings";
    }
    EXPECT_EQ(CheckStreamSettings(s), "");
    s.bitrateKbps = 4;
    EXPECT_NE(CheckStreamSettings(s), "");
}

TEST(StreamSettings, TitlesFollowTheFormatOnOneLine)
{
    const CallFields call{"460.0250", "NFM", "SCAN", "CH 12 | FIRE\r\nDISPATCH"};
    EXPECT_EQ(FormatStreamTitle(DEFAULT_TITLE_FORMAT, call), "460.0250 MHz NFM CH 12 | FIRE DISPATCH");
    EXPECT_EQ(FormatStreamTitle("[{mode}] {frequency} {unknown}", call), "[SCAN] 460.0250 {unknown}");
    EXPECT_EQ(FormatStreamTitle("{frequency} {modulation}", {"162.4000", "", "", ""}), "162.4000");
    // Cut on a character's boundary: é is two bytes, the cut falls inside one.
    std::string accents;
    for (int i = 0; i < 150; ++i) {
        accents += "\xc3\xa9";
    }
    const std::string cut = FormatStreamTitle("{display}", {"", "", "", accents});
    EXPECT_EQ(cut.size(), 200u);
    EXPECT_EQ(cut.substr(198), "\xc3\xa9");
}

// A password on the command line is taken but warned about; one from a
// file or the environment is not, and a file that is no file, or others
// may read, is said.
TEST(StreamSettings, TheCommandLinesPasswordComesFromTheUrlAFileOrTheEnvironment)
{
    std::string error;
    const std::string dir = MakeServerDirectory("streamurl", error);
    ASSERT_FALSE(dir.empty()) << error;
    const auto write = [&](const std::string& name, const std::string& text, mode_t mode) {
        std::string path = dir + "/" + name;
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
        return path;
    };
    const std::string privateFile = write("private", "from-file\r\nsecond line\n", 0600);
    const std::string sharedFile = write("shared", "shared-secret", 0640);
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    StreamSettings base;
    base.format = StreamFormat::OggOpus;
    base.password = "from-settings";

    const StreamFromUrl inUrl = ReadStreamUrl("icecast://feeder:on-the-line@h/m", "", "from-env", base);
    EXPECT_EQ(inUrl.error, "");
    EXPECT_EQ(inUrl.settings.password, "on-the-line");
    EXPECT_EQ(inUrl.settings.format, StreamFormat::OggOpus);
    EXPECT_NE(inUrl.warning.find(STREAM_PASSWORD_FILE_OPTION), std::string::npos) << inUrl.warning;
    EXPECT_NE(inUrl.warning.find(STREAM_PASSWORD_VARIABLE), std::string::npos) << inUrl.warning;
    EXPECT_EQ(inUrl.warning.find("on-the-line"), std::string::npos);

    const std::pair<StreamFromUrl, std::string> taken[] = {
        {ReadStreamUrl("icecast://h/m", privateFile, "from-env", base), "from-file"},
        {ReadStreamUrl("icecast://h/m", "", "from-env", base), "from-env"},
        {ReadStreamUrl("icecast://h/m", "", nullptr, base), "from-settings"},
        {ReadStreamUrl("icecast://h/m", sharedFile, nullptr, base), "shared-secret"},
    };
    for (const auto& [read, password] : taken) {
        EXPECT_EQ(read.error, "") << password;
        EXPECT_EQ(read.settings.password, password);
        EXPECT_EQ(read.warning.empty(), password != "shared-secret") << read.warning;
        EXPECT_EQ(read.warning.find(password), std::string::npos) << read.warning;
    }

    // Nothing waits on a FIFO, and no password is taken from a wrong file.
    for (const auto& [url, file] : {std::pair<std::string, std::string>{"icecast://h/m", fifo},
                                    {"icecast://h/m", dir + "/missing"},
                                    {"icecast://h/m", write("empty", "\nlater", 0600)},
                                    {"icecast://u:p@h/m", privateFile},
                                    {"icecast://h", privateFile}}) {
        const StreamFromUrl read = ReadStreamUrl(url, file, "from-env", base);
        EXPECT_NE(read.error, "") << url << " " << file;
        EXPECT_EQ(read.error.find("from-file"), std::string::npos) << read.error;
    }
    std::filesystem::remove_all(dir);
}

// Every sample comes out once and in order, also across the ring's end,
// and what does not fit is refused, not written over what waits.
TEST(SampleQueue, KeepsOrderAcrossTheWrapAndRefusesWhatDoesNotFit)
{
    SampleQueue queue(1000);
    std::vector<int16_t> in(333);
    std::vector<int16_t> out(1000);
    int16_t next = 0;
    int16_t expected = 0;
    for (int round = 0; round < 40; ++round) { // the ring's end is passed a dozen times
        for (auto& v : in) {
            v = next++;
        }
        ASSERT_EQ(queue.Push(in.data(), in.size()), in.size());
        const size_t taken = queue.Pop(out.data(), 300 + static_cast<size_t>(round % 3) * 50);
        for (size_t i = 0; i < taken; ++i) {
            ASSERT_EQ(out[i], expected++) << "round " << round;
        }
    }
    queue.Pop(out.data(), queue.Size());
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(queue.Push(in.data(), in.size()), in.size());
    }
    EXPECT_EQ(queue.Push(in.data(), in.size()), 1u);
    ASSERT_EQ(queue.Pop(out.data(), out.size()), 1000u);
    EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin() + 666));
    EXPECT_EQ(out[999], in[0]);
}

// --- Against a real server ---

struct Call {
    CallFields fields;
    double tone;
};

const Call CALLS[] = {
    {{"162.4750", "NFM", "SCAN", "CH 1 WEATHER"}, 500.0},
    {{"460.0250", "NFM", "SCAN", "CH 12 FIRE"}, 1000.0},
    {{"851.0125", "FM", "SRCH", "CH 40 PUBLIC WORKS"}, 1500.0},
};
constexpr int CALL_MS = 800;
constexpr int GAP_MS = 500;
constexpr int SEEN_LATE_MS = 200;
constexpr int IDLE_MS = 1000;
// A Push that waited on the network would wait seconds; a loaded machine
// may hold any thread back for a while.
constexpr long PUSH_LIMIT_US = 250000;

// The capture as the stream sees it: samples pushed in 20 ms pieces, as
// fast as they would come (`speed` 1) or faster. Returns the longest Push.
class Capture {
public:
    explicit Capture(IcecastStream& stream, double speed = 1.0) : stream(stream), speed(speed) {}

    std::chrono::microseconds Tone(double hz, int ms, double amplitude = 8000)
    {
        return Play(ms, [&](long n) { return amplitude * std::sin(2 * M_PI * hz * static_cast<double>(n) / RATE); });
    }
    // The radio's hiss between calls: to be left out where silence is chosen.
    std::chrono::microseconds Hiss(int ms)
    {
        return Play(ms, [&](long) { return noise(random); });
    }

private:
    template <typename Sample>
    std::chrono::microseconds Play(int ms, Sample sample)
    {
        std::vector<int16_t> piece(CHUNK);
        std::chrono::microseconds longest{0};
        for (int done = 0; done < ms; done += 20) {
            for (auto& s : piece) {
                s = static_cast<int16_t>(std::lround(sample(position++)));
            }
            next += std::chrono::microseconds(static_cast<long>(20000 / speed));
            std::this_thread::sleep_until(next);
            const auto before = std::chrono::steady_clock::now();
            stream.Push(piece.data(), piece.size());
            longest = std::max(longest, std::chrono::duration_cast<std::chrono::microseconds>(
                                            std::chrono::steady_clock::now() - before));
        }
        return longest;
    }

    IcecastStream& stream;
    double speed;
    long position = 0;
    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
    std::mt19937 random{std::random_device{}()};
    std::normal_distribution<double> noise{0.0, 300.0};
};

// What a listener heard: the samples, and where each Ogg link (and so each
// in-stream title) begins.
struct Heard {
    int rate = RATE;
    std::vector<int16_t> pcm;
    std::vector<std::pair<size_t, std::string>> titles; // (first sample, TITLE)
};

Heard DecodeOpus(const std::vector<uint8_t>& bytes)
{
    Heard heard;
    heard.rate = 48000; // opusfile always decodes at Opus's own rate
    int error = 0;
    OggOpusFile* file = op_open_memory(bytes.data(), bytes.size(), &error);
    if (file == nullptr) {
        ADD_FAILURE() << "opusfile cannot open what the listener got (" << error << ", " << bytes.size() << " bytes)";
        return heard;
    }
    int lastLink = -1;
    std::vector<int16_t> buffer(5760);
    for (;;) {
        int link = -1;
        const int n = op_read(file, buffer.data(), static_cast<int>(buffer.size()), &link);
        if (n == OP_HOLE) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        if (link != lastLink) {
            const char* title = opus_tags_query(op_tags(file, link), "TITLE", 0);
            heard.titles.emplace_back(heard.pcm.size(), title != nullptr ? title : "");
            lastLink = link;
        }
        heard.pcm.insert(heard.pcm.end(), buffer.begin(), buffer.begin() + n);
    }
    op_free(file);
    return heard;
}

Heard DecodeMp3(const std::vector<uint8_t>& bytes)
{
    Heard heard;
    int error = 0;
    mpg123_handle* mp3 = mpg123_new(nullptr, &error);
    mpg123_format_none(mp3);
    mpg123_format(mp3, RATE, MPG123_MONO, MPG123_ENC_SIGNED_16);
    mpg123_open_feed(mp3);
    mpg123_feed(mp3, bytes.data(), bytes.size());
    std::vector<unsigned char> buffer(16384);
    for (;;) {
        size_t done = 0;
        const int result = mpg123_read(mp3, buffer.data(), buffer.size(), &done);
        const auto* samples = reinterpret_cast<const int16_t*>(buffer.data());
        heard.pcm.insert(heard.pcm.end(), samples, samples + done / 2);
        if (result != MPG123_OK && result != MPG123_NEW_FORMAT) {
            break;
        }
    }
    mpg123_delete(mp3);
    return heard;
}

// Each title starts an Ogg link of its own that carries it, and no sample is
// lost or added at the links' seams, also where a title follows a title
// with no sound between.
TEST(StreamEncoder, OggLinksCarryTheirTitlesAndEverySample)
{
    StreamSettings settings;
    settings.format = StreamFormat::OggOpus;
    std::string error;
    auto encoder = MakeStreamEncoder(settings, "first", error);
    ASSERT_TRUE(encoder) << error;
    ASSERT_TRUE(encoder->TitlesInStream());
    std::vector<uint8_t> bytes;
    const std::vector<int16_t> second(RATE, 1000);
    size_t pushed = 0;
    for (const char* title : {"second", "third", "fourth", ""}) {
        ASSERT_TRUE(encoder->Encode(second.data(), second.size() - 999, bytes));
        pushed += second.size() - 999;
        ASSERT_TRUE(encoder->Retitle(title, bytes));
        if (std::string(title) == "third") {
            ASSERT_TRUE(encoder->Retitle("fourth", bytes)); // nothing between: "third" never sounds
        }
    }
    const Heard heard = DecodeOpus(bytes);
    EXPECT_EQ(heard.pcm.size(), pushed * 3); // decoded at 48 kHz
    std::vector<std::string> titles;
    for (const auto& [from, title] : heard.titles) {
        titles.push_back(title);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"first", "second", "fourth", "fourth"}));
}

double Goertzel(const int16_t* x, size_t n, double hz, int rate)
{
    const double k = 2 * std::cos(2 * M_PI * hz / rate);
    double s1 = 0;
    double s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s0 = x[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

double Rms(const int16_t* x, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum += static_cast<double>(x[i]) * x[i];
    }
    return n == 0 ? 0 : std::sqrt(sum / static_cast<double>(n));
}

// A stretch of the stream that was loud: a call.
struct Loud {
    size_t start;  // sample
    size_t length; // samples
    double tone;   // the strongest of the calls' tones in it
};

std::vector<Loud> LoudStretches(const Heard& heard)
{
    const size_t block = static_cast<size_t>(heard.rate) / 50;
    std::vector<Loud> found;
    for (size_t at = 0; at + block <= heard.pcm.size(); at += block) {
        if (Rms(heard.pcm.data() + at, block) < 2000) {
            continue;
        }
        if (!found.empty() && found.back().start + found.back().length + block >= at) {
            found.back().length = at + block - found.back().start;
        } else {
            found.push_back({at, block, 0});
        }
    }
    for (auto& loud : found) {
        double best = 0;
        for (const auto& call : CALLS) {
            const double power = Goertzel(heard.pcm.data() + loud.start, loud.length, call.tone, heard.rate);
            if (power > best) {
                best = power;
                loud.tone = call.tone;
            }
        }
    }
    return found;
}

std::string MountTitle(const IcecastProcess& server, const std::string& mount)
{
    const auto status = nlohmann::json::parse(server.Get("/status-json.xsl"), nullptr, false);
    if (status.is_discarded() || !status["icestats"].contains("source")) {
        return "(no source)";
    }
    auto sources = status["icestats"]["source"];
    if (!sources.is_array()) {
        sources = nlohmann::json::array({sources});
    }
    for (const auto& source : sources) {
        if (source.value("listenurl", "").ends_with(mount)) {
            return source.contains("title") ? source["title"].get<std::string>() : "";
        }
    }
    return "(no source)";
}

class RealServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::access("/usr/bin/icecast2", X_OK) != 0) {
            GTEST_SKIP() << "icecast2 is not installed (bash tools/setup.sh test installs it)";
        }
        ASSERT_TRUE(server.Started()) << server.Error();
    }

    static bool Is(const IcecastStream& stream, StreamState state, int limitMs)
    {
        return WaitUntil([&] { return stream.Status().state == state; }, limitMs);
    }

    IcecastProcess server;
};

class Streaming : public RealServer, public ::testing::WithParamInterface<StreamFormat> {};

// Three calls, each a tone of its own, with noise between them that the
// default leaves out: the listener hears the tones in order, each as long
// as its call (also the part before the squelch was seen open), silence
// between, and each call under its own title.
TEST_P(Streaming, ListenersHearEachCallInOrderUnderItsTitle)
{
    const StreamFormat format = GetParam();
    const std::string mount = format == StreamFormat::OggOpus ? "/calls.opus" : "/calls.mp3";
    IcecastStream stream;
    ASSERT_EQ(stream.Start(SourceSettings(server, format, mount)), "");
    ASSERT_TRUE(Is(stream, StreamState::Connected, 5000)) << stream.Status().Text();
    // Before anything is pushed the stream carries silence: the mount is up.
    ASSERT_TRUE(WaitUntil([&] { return MountTitle(server, mount) != "(no source)"; }, 3000));
    MountListener listener(server.Port(), mount);
    ASSERT_TRUE(WaitUntil([&] { return listener.Listening(); }, 3000));
    // No input yet: silence keeps the listener connected.
    std::this_thread::sleep_for(std::chrono::milliseconds(IDLE_MS));

    Capture capture(stream);
    capture.Hiss(GAP_MS);
    std::vector<std::string> titles;
    for (const auto& call : CALLS) {
        titles.push_back(FormatStreamTitle(DEFAULT_TITLE_FORMAT, call.fields));
        // The squelch is seen open a little after the call began.
        capture.Tone(call.tone, SEEN_LATE_MS);
        stream.CallStarted(call.fields);
        capture.Tone(call.tone, CALL_MS - SEEN_LATE_MS);
        stream.CallEnded();
        if (format == StreamFormat::Mp3) {
            EXPECT_TRUE(WaitUntil([&] { return MountTitle(server, mount) == titles.back(); }, 2000))
                << "the status page says \"" << MountTitle(server, mount) << "\"";
        }
        capture.Hiss(GAP_MS);
    }
    capture.Hiss(1500); // what is still in the encoder's last page
    const std::vector<uint8_t> got = listener.Stop();
    const Heard heard = format == StreamFormat::OggOpus ? DecodeOpus(got) : DecodeMp3(got);
    const StreamStatus status = stream.Status();
    stream.Stop();

    EXPECT_EQ(status.droppedSamples + status.overrunSamples, 0u) << status.Text();
    const std::vector<Loud> loud = LoudStretches(heard);
    ASSERT_EQ(loud.size(), std::size(CALLS)) << "heard " << heard.pcm.size() << " samples";
    const double perMs = heard.rate / 1000.0;
    EXPECT_GT(static_cast<double>(loud[0].start) / perMs, IDLE_MS + GAP_MS - 400) << "nothing came without input";
    for (size_t i = 0; i < loud.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i + 1));
        EXPECT_EQ(loud[i].tone, CALLS[i].tone);
        EXPECT_NEAR(static_cast<double>(loud[i].length) / perMs, CALL_MS, 60);
        // Silence between calls, but for the lead kept before each call.
        const size_t quietFrom = i == 0 ? 0 : loud[i - 1].start + loud[i - 1].length + static_cast<size_t>(60 * perMs);
        const size_t quietTo = loud[i].start - static_cast<size_t>(360 * perMs);
        if (i > 0 && quietTo > quietFrom) {
            EXPECT_LT(Rms(heard.pcm.data() + quietFrom, quietTo - quietFrom), 30) << "the hiss between calls was sent";
        }
        if (format == StreamFormat::OggOpus) {
            std::string inStream = "(none)";
            for (const auto& [from, title] : heard.titles) {
                if (from <= loud[i].start) {
                    inStream = title;
                }
            }
            EXPECT_EQ(inStream, titles[i]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, Streaming, ::testing::Values(StreamFormat::Mp3, StreamFormat::OggOpus),
                         [](const auto& info) { return info.param == StreamFormat::Mp3 ? "Mp3" : "OggOpus"; });

// A wrong password is said as such and not tried again; a mount in use is
// said with the server's reason and tried again until it is free. The
// dialog's test says the same, and no text shows the password.
TEST_F(RealServer, RefusalsSayTheServersReason)
{
    StreamSettings wrong = SourceSettings(server, StreamFormat::Mp3, "/refused.mp3");
    wrong.password = "not-" + server.SourcePassword();
    IcecastStream refused;
    ASSERT_EQ(refused.Start(wrong), "");
    ASSERT_TRUE(Is(refused, StreamState::Refused, 5000)) << refused.Status().Text();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    StreamStatus status = refused.Status();
    EXPECT_EQ(status.state, StreamState::Refused);
    EXPECT_EQ(status.reason, "wrong user or password");
    EXPECT_EQ(status.retryInMs, 0u) << "a wrong password was tried again";
    EXPECT_EQ(status.Text().find(wrong.password), std::string::npos);
    EXPECT_EQ(TestIcecastConnection(wrong, 3000).reason, "wrong user or password");

    const StreamSettings right = SourceSettings(server, StreamFormat::OggOpus, "/taken.opus");
    EXPECT_EQ(TestIcecastConnection(right, 3000).state, StreamState::Connected);
    IcecastStream first;
    ASSERT_EQ(first.Start(right), "");
    ASSERT_TRUE(Is(first, StreamState::Connected, 5000)) << first.Status().Text();
    IcecastStream second;
    ASSERT_EQ(second.Start(right), "");
    ASSERT_TRUE(Is(second, StreamState::Refused, 5000)) << second.Status().Text();
    status = second.Status();
    EXPECT_EQ(status.reason, "the mount /taken.opus is in use by another source");
    EXPECT_GT(status.retryInMs, 0u);
    EXPECT_EQ(TestIcecastConnection(right, 3000).reason, status.reason);
    first.Stop();
    EXPECT_TRUE(Is(second, StreamState::Connected, 5000)) << second.Status().Text();
}

// The server killed in the middle of a call and started again: the stream
// says it lost the connection, comes back by itself within the first steps
// of the back-off, and the call's title is on the server again; the capture
// never waited meanwhile.
TEST_F(RealServer, AServerRestartedIsStreamedToAgain)
{
    const std::string mount = "/restart.mp3";
    IcecastStream stream;
    std::mutex seenLock;
    std::vector<StreamState> seen;
    stream.SetObserver([&](const StreamStatus& s) {
        const std::lock_guard<std::mutex> guard(seenLock);
        if (seen.empty() || seen.back() != s.state) {
            seen.push_back(s.state);
        }
    });
    ASSERT_EQ(stream.Start(SourceSettings(server, StreamFormat::Mp3, mount)), "");
    ASSERT_TRUE(Is(stream, StreamState::Connected, 5000)) << stream.Status().Text();
    std::atomic<bool> stop{false};
    std::chrono::microseconds longest{0};
    std::thread capturing([&] {
        Capture capture(stream);
        while (!stop) {
            longest = std::max(longest, capture.Tone(CALLS[1].tone, 100));
        }
    });
    stream.CallStarted(CALLS[1].fields);
    const std::string title = FormatStreamTitle(DEFAULT_TITLE_FORMAT, CALLS[1].fields);
    EXPECT_TRUE(WaitUntil([&] { return MountTitle(server, mount) == title; }, 3000));

    server.Kill();
    EXPECT_TRUE(Is(stream, StreamState::Retrying, 3000)) << stream.Status().Text();
    EXPECT_NE(stream.Status().Text().find("the server closed the connection"), std::string::npos)
        << stream.Status().Text();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(server.Start()) << server.Error();
    EXPECT_TRUE(Is(stream, StreamState::Connected, 6000)) << stream.Status().Text();
    EXPECT_TRUE(WaitUntil([&] { return MountTitle(server, mount) == title; }, 3000))
        << "the status page says \"" << MountTitle(server, mount) << "\"";
    stop = true;
    capturing.join();
    EXPECT_EQ(stream.Status().connects, 2u);
    EXPECT_LT(longest.count(), PUSH_LIMIT_US) << "a Push waited";
    // A try may still find the server starting on a loaded machine.
    const std::lock_guard<std::mutex> guard(seenLock);
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(std::vector<StreamState>(seen.begin(), seen.begin() + 3),
              (std::vector<StreamState>{StreamState::Connecting, StreamState::Connected, StreamState::Retrying}));
    EXPECT_EQ(seen.back(), StreamState::Connected);
}

// A server that takes the login and then reads nothing: small segments and
// a small window, so that its buffers fill within seconds. The capture
// pushes faster than real time and never waits; the loss is counted and
// said. A server that accepts and never answers is said as no answer, and
// one that is not there with the system's reason.
TEST(StalledServer, ThePusherNeverWaitsAndTheLossIsSaid)
{
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 2048;
    const int segment = 536;
    ::setsockopt(listening, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::setsockopt(listening, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_EQ(::listen(listening, 8), 0);
    std::atomic<bool> answer{false};
    std::atomic<bool> stop{false};
    std::vector<int> held;
    std::thread server([&] {
        while (!stop) {
            pollfd p{listening, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0 || !answer) {
                continue;
            }
            const int client = ::accept(listening, nullptr, nullptr);
            std::string request;
            char buffer[1024];
            ssize_t n = 0;
            while (request.find("\r\n\r\n") == std::string::npos && (n = ::read(client, buffer, sizeof buffer)) > 0) {
                request.append(buffer, static_cast<size_t>(n));
            }
            // libshout asks first without its login, as a browser would.
            const bool login = request.find("Authorization:") != std::string::npos;
            const std::string reply = login ? "HTTP/1.0 200 OK\r\n\r\n" : "HTTP/1.0 401 Unauthorized\r\n\r\n";
            (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            if (login) {
                held.push_back(client); // and never read again
            } else {
                ::close(client);
            }
        }
    });
    StreamSettings settings;
    settings.host = "127.0.0.1";
    settings.port = ntohs(address.sin_port);
    settings.mount = "/stalled.mp3";
    settings.password = "any";

    // Accepted by the kernel, never answered.
    const ConnectionTest silent = TestIcecastConnection(settings, 1000);
    EXPECT_EQ(silent.state, StreamState::Retrying);
    EXPECT_EQ(silent.reason, "no answer from 127.0.0.1:" + std::to_string(settings.port) + " within 1 s");
    StreamSettings closed = settings;
    closed.port = static_cast<uint16_t>(FreeLoopbackPort());
    EXPECT_EQ(TestIcecastConnection(closed, 1000).Text(), "No connection to icecast://source@127.0.0.1:" +
                                                              std::to_string(closed.port) +
                                                              "/stalled.mp3: cannot reach 127.0.0.1:" +
                                                              std::to_string(closed.port) + " (Connection refused)");

    answer = true;
    IcecastStream stream;
    ASSERT_EQ(stream.Start(settings), "");
    ASSERT_TRUE(WaitUntil([&] { return stream.Status().state == StreamState::Connected; }, 8000))
        << stream.Status().Text();
    Capture capture(stream, 20.0);
    std::chrono::microseconds longest{0};
    for (int second = 0; second < 60 && stream.Status().droppedSamples == 0; ++second) {
        longest = std::max(longest, capture.Tone(CALLS[0].tone, 1000));
    }
    const StreamStatus status = stream.Status();
    EXPECT_GT(status.droppedSamples, 0u) << status.Text();
    EXPECT_NE(status.Text().find("of audio dropped: the server did not take it"), std::string::npos) << status.Text();
    EXPECT_LT(longest.count(), PUSH_LIMIT_US) << "a Push waited";
    stream.Stop();
    stop = true;
    server.join();
    for (const int fd : held) {
        ::close(fd);
    }
    ::close(listening);
}

} // namespace
