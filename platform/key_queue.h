// Decoded key values waiting to be read, first in, first out: each system's
// console fills one from its reads and hands them out one by one.
#pragma once

template <int Capacity>
class KeyQueue {
public:
    bool empty() const { return length_ == 0; }
    // A value beyond the capacity is dropped.
    void push(int value) {
        if (length_ < Capacity) values_[(head_ + length_++) % Capacity] = value;
    }
    // The oldest value, or -1 when there is none.
    int pop() {
        if (length_ == 0) return -1;
        const int value = values_[head_];
        head_ = (head_ + 1) % Capacity;
        --length_;
        return value;
    }

private:
    int values_[Capacity];
    int head_ = 0;
    int length_ = 0;
};
