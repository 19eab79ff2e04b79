// Changes to ALSA's loaded configuration (never its files) that let
// PortAudio's device scan finish: a placeholder where PortAudio would abort,
// and placeholders for the devices that would wait on a silent sound server.
#pragma once

// PortAudio 19.6 lists the cards' hardware devices and every entry of the
// ALSA configuration's pcm node, probes them all but "default" and "dmix",
// then asserts that fewer were usable than listed: it aborts the process
// whenever neither name is listed and every other device opens, even when
// nothing is listed at all. A "default" entry without a type is listed but
// never opens, so with one in place the scan always survives; a
// configuration that defines neither name gets one ("default" could not be
// opened there anyway).
void guardAlsaScan() noexcept;

// ALSA's pulse and jack plugins wait for their server without a bound, and
// PortAudio opens every PCM it finds: with a server that takes connections
// but never answers, the scan would hang. Each PCM that would reach such a
// server (`pulse`: the sound server, `jack`: JACK's) gets a placeholder
// without a type, which fails to open at once and so stays out of the list.
void hideServerPcms(bool pulse, bool jack) noexcept;
