// libjack, loaded when output 7 is first asked for rather than linked: a run
// that never plays into a JACK graph never maps it.
#pragma once

#include <jack/jack.h>

// clang-format off
#define KEYSYNTH_JACK_FUNCTIONS(X) \
    X(jack_client_open) X(jack_client_close) X(jack_activate) X(jack_deactivate) \
    X(jack_get_sample_rate) X(jack_get_buffer_size) \
    X(jack_set_process_callback) X(jack_set_xrun_callback) X(jack_on_info_shutdown) \
    X(jack_set_error_function) X(jack_set_info_function) \
    X(jack_port_register) X(jack_port_get_buffer) X(jack_port_name) X(jack_port_get_latency_range) \
    X(jack_port_connected) \
    X(jack_get_ports) X(jack_connect) X(jack_free)
// clang-format on

// The functions the audio system calls, each under its own name.
struct JackApi {
#define KEYSYNTH_JACK_POINTER(name) decltype(&::name) name = nullptr;
    KEYSYNTH_JACK_FUNCTIONS(KEYSYNTH_JACK_POINTER)
#undef KEYSYNTH_JACK_POINTER
};

// False when the library or one of its functions is missing. The library
// stays loaded for the rest of the run, and what it would print on its own
// (a server that is not running, a port that will not connect) goes nowhere:
// the user reads our one line instead.
bool loadJack() noexcept;

// Filled once by loadJack(); nothing calls through it before that has
// succeeded.
extern JackApi jackApi;
