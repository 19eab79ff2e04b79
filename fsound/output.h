// The one interface every output of the audio system implements: a session
// with its drivers, and the streams it opens on the chosen one. Each returns
// our error codes; no backend code reaches the audio system.
#pragma once

#include <memory>

class StreamFeed;

// One output's stream, fed from a StreamFeed, closed at the end of the scope.
class OutputStream {
public:
    OutputStream() = default;
    virtual ~OutputStream() = default;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // Our error code, 0 on success; a second start does nothing.
    virtual int start() noexcept = 0;
    // Returns when no callback runs any more and none follows; `drain`
    // first lets the device play what it holds, for at most its latency.
    virtual void stop(bool drain) noexcept = 0;
    // Seconds of sound the device holds now; 0 when nothing plays.
    virtual double latency() noexcept = 0;
};

// An output in effect from its choice until the audio system closes: the
// library or server connection it needs, its drivers (the devices or sinks
// it can play on, counted from 0), and the driver its streams play on.
class AudioOutput {
public:
    AudioOutput() = default;
    virtual ~AudioOutput() = default;
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // The output code this output answers to.
    virtual int code() const noexcept = 0;
    // Whether this output, already in effect, can serve `code` as it is
    // (and answers to it from now on); false makes a new one.
    virtual bool serves(int code) noexcept = 0;
    virtual int driverCount() noexcept = 0;
    // For 0 <= driver < driverCount().
    virtual const char* driverName(int driver) noexcept = 0;
    // The driver played on when none is chosen; -1 when there is none.
    virtual int defaultDriver() noexcept = 0;
    // Our error code: makes `driver` the one streams open on, once it is
    // known to play 16-bit stereo at `rate` frames/s.
    virtual int init(int driver, int rate) noexcept = 0;
    // Our error code; on success `stream` plays `feed` on the driver init()
    // chose.
    virtual int open(StreamFeed& feed, std::unique_ptr<OutputStream>& stream) noexcept = 0;
};
