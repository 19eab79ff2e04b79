// PortAudio, loaded when an output first needs it rather than linked: a run
// that plays through the sound server, or plays nothing, then never maps it,
// nor the JACK and Berkeley DB libraries that it brings (1 MB resident).
#pragma once

#include <portaudio.h>

// clang-format off
#define KEYSYNTH_PORTAUDIO_FUNCTIONS(X) \
    X(Pa_Initialize) X(Pa_Terminate) \
    X(Pa_HostApiTypeIdToHostApiIndex) X(Pa_GetDefaultHostApi) X(Pa_GetHostApiInfo) \
    X(Pa_HostApiDeviceIndexToDeviceIndex) X(Pa_GetDeviceInfo) X(Pa_IsFormatSupported) \
    X(Pa_OpenStream) X(Pa_SetStreamFinishedCallback) X(Pa_IsStreamStopped) X(Pa_IsStreamActive) \
    X(Pa_StartStream) X(Pa_AbortStream) X(Pa_CloseStream) X(Pa_GetStreamInfo)
// clang-format on

// The functions the audio system calls, each under its own name.
struct PortAudioApi {
#define KEYSYNTH_PORTAUDIO_POINTER(name) decltype(&::name) name = nullptr;
    KEYSYNTH_PORTAUDIO_FUNCTIONS(KEYSYNTH_PORTAUDIO_POINTER)
#undef KEYSYNTH_PORTAUDIO_POINTER
};

// False when the library or one of its functions is missing. The library
// stays loaded for the rest of the run.
bool loadPortAudio() noexcept;

// Filled once by loadPortAudio(); nothing calls through it before that has
// succeeded.
extern PortAudioApi portAudio;
