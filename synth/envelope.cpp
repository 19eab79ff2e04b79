// Envelope construction and the two gate events of the main thread.
#include "envelope.h"

Envelope::Envelope() noexcept {
    level = 0.0f;
    active = 0;
    segment = SEGMENT_ATTACK;
    elapsed = 0.0f;  // so a tick racing the first trigger still counts from zero
}

void Envelope::trigger() {
    sayInOrder("\nTRIG\n");
    segment = SEGMENT_ATTACK;
    active = 1;
    elapsed = 0.0f;
}

void Envelope::release() {
    sayInOrder("UNTRIG\n");
    segment = SEGMENT_RELEASED;
    elapsed = 0.0f;
    level = 0.0f;
}

void Envelope::Run::endSegment(std::int32_t k) noexcept {
    env_.endSegment(k);
    elapsed_ = 0.0f;
    level_ = env_.level;
}
