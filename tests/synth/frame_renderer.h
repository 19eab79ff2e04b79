// The readable definition of renderStream's frames: one whole frame after
// another, each oscillator through its tick. The renderer must give the
// same bits; the tests hold it to that.
#pragma once

// Fills `frames` 16-bit stereo frames at out from the patch.
void renderFramesOneByOne(unsigned char* out, int frames) noexcept;
