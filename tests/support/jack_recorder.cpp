// A JACK client that records its two input ports, in_1 and in_2, as raw
// 16-bit stereo frames on stdout (each sample x 32768, which gives back the
// 16-bit value a float of s / 32768 came from), from its first process
// cycle on.
//   jack_recorder CLIENT_NAME
// Prints "ready" on stderr once its ports exist and it runs; SIGINT or
// SIGTERM ends it after the last frame taken is written. The process callback only
// copies into a ring buffer; this thread writes the file. A ring buffer
// that overflows is reported on stderr and fails the exit status.
#include <jack/jack.h>
#include <jack/ringbuffer.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

jack_port_t* ports[2];
jack_ringbuffer_t* ring;
sem_t filled;
std::atomic<long> overflows{0};
std::atomic<bool> shutDown{false};
volatile std::sig_atomic_t stopped = 0;

std::int16_t toSample(float x) {
    const long s = std::lrintf(x * 32768.0f);
    return static_cast<std::int16_t>(s < -32768 ? -32768 : s > 32767 ? 32767 : s);
}

int process(jack_nframes_t frames, void*) {
    const auto* left = static_cast<const float*>(jack_port_get_buffer(ports[0], frames));
    const auto* right = static_cast<const float*>(jack_port_get_buffer(ports[1], frames));
    if (jack_ringbuffer_write_space(ring) < frames * 4) {
        overflows.fetch_add(1);
    } else {
        for (jack_nframes_t i = 0; i < frames; ++i) {
            const std::int16_t frame[2] = {toSample(left[i]), toSample(right[i])};
            jack_ringbuffer_write(ring, reinterpret_cast<const char*>(frame), sizeof frame);
        }
    }
    sem_post(&filled);
    return 0;
}

void onShutdown(void*) {
    shutDown.store(true);
    sem_post(&filled);
}

void onSignal(int) {
    stopped = 1;
    sem_post(&filled);
}

void drain() {
    std::vector<char> chunk(1 << 16);
    while (std::size_t n = jack_ringbuffer_read(ring, chunk.data(), chunk.size()))
        std::fwrite(chunk.data(), 1, n, stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: jack_recorder CLIENT_NAME\n");
        return 2;
    }
    sem_init(&filled, 0, 0);
    ring = jack_ringbuffer_create(4 * 44100 * 8);  // 8 s of frames at 44.1 kHz
    jack_ringbuffer_mlock(ring);
    jack_status_t status;
    jack_client_t* client = jack_client_open(argv[1], JackNoStartServer, &status);
    if (!client) {
        std::fprintf(stderr, "jack_recorder: no JACK server\n");
        return 1;
    }
    const char* names[2] = {"in_1", "in_2"};
    for (int i = 0; i < 2; ++i)
        ports[i] = jack_port_register(client, names[i], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client, process, nullptr);
    jack_on_shutdown(client, onShutdown, nullptr);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    if (!ports[0] || !ports[1] || jack_activate(client) != 0) {
        std::fprintf(stderr, "jack_recorder: cannot start\n");
        return 1;
    }
    std::fprintf(stderr, "ready\n");
    while (!stopped && !shutDown.load()) {
        while (sem_wait(&filled) != 0 && errno == EINTR && !stopped) {
        }
        drain();
    }
    if (!shutDown.load()) jack_deactivate(client);
    drain();
    jack_client_close(client);
    const long lost = overflows.load();
    if (lost) std::fprintf(stderr, "jack_recorder: %ld periods lost to a full ring buffer\n", lost);
    return lost ? 1 : 0;
}
