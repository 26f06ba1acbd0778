#pragma once
// The second device's pictures as its link's watch judges them, for tests
// that move the link's clock: the states reported since the first picture,
// pictures stopped with none left on their way, and the clock moved on until
// the stream shows as waiting.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

#include "LinkClock.h"
#include "LinkTestUtil.h"
#include "device/TestDevice.h"

namespace linktest {

class DevicePictureWatch {
public:
    // taken counts the pictures taken from the link's queue.
    DevicePictureWatch(Reports& reports, const std::atomic<int>& taken, const LinkClock& clock,
                       std::function<testdev::TestDevice*()> device)
        : reports_(reports), taken_(taken), clock_(clock), device_(std::move(device))
    {
    }

    std::vector<int> sinceStreaming() const
    {
        std::vector<int> all = reports_.statusList();
        return std::vector<int>(std::find(all.begin(), all.end(), int(NET_STREAMING)), all.end());
    }
    bool reportedSince(const std::vector<int>& want) const
    {
        return waitFor([&] { return sinceStreaming() == want; }, LinkClock::kPatience);
    }
    // The device sends no more pictures; the link has taken all it sent but
    // the last, which ends only when the next one begins.
    bool picturesStop() const
    {
        testdev::TestDevice& dev = *device_();
        dev.setStreaming(false);
        const uint64_t sent = dev.status().pictures;
        return waitFor([&] { return uint64_t(taken_.load()) + 1 >= sent; }, LinkClock::kPatience) && clock_.judged();
    }
    // Moves the clock on in steps until the stream shows as waiting once
    // more; answers how far, or -1 ms.
    std::chrono::milliseconds untilWaiting(std::chrono::milliseconds step, std::chrono::milliseconds most) const
    {
        const size_t seen = sinceStreaming().size();
        return clock_.moveOnUntil(
            [&] {
                std::vector<int> now = sinceStreaming();
                return now.size() > seen && now.back() == NET_WAIT_DATA;
            },
            step, most);
    }

private:
    Reports& reports_;
    const std::atomic<int>& taken_;
    const LinkClock& clock_;
    std::function<testdev::TestDevice*()> device_;
};

}  // namespace linktest
