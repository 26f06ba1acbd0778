#pragma once
// A log sink for one scope: the one before comes back when the scope ends,
// also when a failed assertion leaves it early. Declared after what the
// sink captures, it never writes to what is gone.
#include "platform/Log.h"

namespace linktest {

class ScopedLogSink {
public:
    explicit ScopedLogSink(LogSink sink) : old_(setLogSink(std::move(sink))) {}
    ~ScopedLogSink() { setLogSink(old_); }
    ScopedLogSink(const ScopedLogSink&) = delete;
    ScopedLogSink& operator=(const ScopedLogSink&) = delete;

private:
    LogSink old_;
};

}  // namespace linktest
