// Where progress and outcome events go. The window shell's application handle
// implements this; tests use a recording sink.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace core {

struct EventSink {
    virtual ~EventSink() = default;
    // Sends an event with a compact JSON payload to every listener. Failures are
    // swallowed by the implementation: a sender never learns of them.
    virtual void emit(std::string_view name, std::string_view payload_json) noexcept = 0;
};

using EventSinkPtr = std::shared_ptr<EventSink>;

// Sends a progress event for the first report, then at most one per interval,
// and the last count on finish() if it was held back, so the page always sees
// where a step ended.
class ProgressThrottle {
public:
    using PayloadFn = std::string (*)(std::uint64_t done, std::uint64_t total);

    ProgressThrottle(EventSinkPtr sink, std::string_view event, PayloadFn payload,
                     std::chrono::milliseconds interval = std::chrono::milliseconds(100))
        : sink_(std::move(sink)), event_(event), payload_(payload), interval_(interval) {}

    void report(std::uint64_t done, std::uint64_t total) {
        auto now = std::chrono::steady_clock::now();
        done_ = done;
        total_ = total;
        if (!sent_any_ || now - last_ >= interval_) {
            send();
            last_ = now;
        } else {
            pending_ = true;
        }
    }

    void finish() {
        if (pending_) send();
    }

private:
    void send() {
        pending_ = false;
        sent_any_ = true;
        if (sink_) sink_->emit(event_, payload_(done_, total_));
    }

    EventSinkPtr sink_;
    std::string event_;
    PayloadFn payload_;
    std::chrono::milliseconds interval_;
    std::chrono::steady_clock::time_point last_{};
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
    bool sent_any_ = false;
    bool pending_ = false;
};

}  // namespace core
